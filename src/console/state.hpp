// The console's state, all of it in one struct: the terminal's part, taken once a process by
// `takecontrol`, and the session's part, from `attach` to `detach`, reset as a whole in one
// place. The signal handlers touch only the members that are volatile std::sig_atomic_t.
// Private to src/console/.
#pragma once

#include "console/channel.hpp"

#include <termios.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <string>

namespace console {

struct terminalstate {
    termios saved{};
    termios programmode{};
    bool havesaved = false;
    volatile std::sig_atomic_t modeon = 0;
    // Whether a stop took the program's mode off, so that continuing in the foreground puts it
    // back: a continue while the mode is off for good, as the program ends, must leave the
    // terminal as restored, and one into the background must leave it to the shell.
    volatile std::sig_atomic_t modetaken = 0;
    volatile std::sig_atomic_t caught = 0;       // the termination signal taken, or 0
    volatile std::sig_atomic_t wascontinued = 0; // continued, the line not yet shown again
    sigset_t waitmask{}; // the mask in force while waiting: the termination signals let through
};

struct sessionstate {
    channel *current = nullptr;
    std::string line;          // the line that line input last took in
    std::size_t linetaken = 0; // how much of it has been read; the rest is pending
    std::string output;        // written but not yet flushed
    bool outputbroken = false;
    std::chrono::steady_clock::time_point operationstart{}; // the operator's last input
    std::chrono::steady_clock::time_point progressdrawn{};
    // The progress text's width on the screen, or 0; a stop erases it before the shell's turn.
    volatile std::sig_atomic_t progresswidth = 0;
};

struct consolestate {
    terminalstate terminal;
    sessionstate session;
};

extern consolestate state;

} // namespace console
