// The terminal's state, kept in one place: the settings it had when the program started and a
// flag saying whether raw mode is on. Raw mode (no line editing, no echo, no CR-to-LF
// translation, so that Enter reads as 13) is held only around one key read, by a `rawmode`
// guard; every way out of the program restores the saved settings. Settings are changed with
// TCSANOW, never TCSAFLUSH, so keys typed ahead survive every switch.
//
// The termination signals SIGINT, SIGTERM and SIGHUP are blocked except while the program waits
// for input or for its output to be taken: a file operation always runs to its end, and a
// signal ends the session at the next wait, through the same path as every other end.
#pragma once

namespace console {

// Saves the terminal's settings (when standard input is one) and takes the termination
// signals; SIGPIPE and SIGXFSZ are ignored, so that a broken output or a full disk is a failed
// call that the program reports, not a kill. Called once, at start.
void takecontrol();

// Whether standard input is a terminal whose settings were saved.
bool isterminal();

// Puts the saved settings back if raw mode is on; safe to call any number of times.
void restoreterminal();

// The termination signal that arrived while the program waited, or 0.
int receivedsignal();

// Ends the process by the signal it received, with the terminal restored, so that the caller
// sees how it ended.
[[noreturn]] void endbysignal(int signal);

enum class waitresult { ready, timedout, interrupted };

// Waits until the descriptor has input, at most `milliseconds` (forever when negative), or
// until it takes output; the only places where the termination signals are delivered.
waitresult waitforinput(int descriptor, int milliseconds);
waitresult waitforoutput(int descriptor);

// Raw mode for the guard's lifetime.
class rawmode {
public:
    rawmode();
    ~rawmode();
    rawmode(const rawmode &) = delete;
    rawmode &operator=(const rawmode &) = delete;
};

} // namespace console
