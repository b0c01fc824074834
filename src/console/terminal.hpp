// The terminal's state, kept in one place: the settings it had when the program started, and
// the program's own mode, which it is in for the whole session when standard input is a
// terminal: no echo, no canonical line editing, no CR-to-LF translation (so Enter reads as 13
// or 10, as the terminal sends it), no flow control (Ctrl-S and Ctrl-Q are keys like any other
// control key), signals and output processing left on. The console does its
// own echo and line editing. Every way out restores the saved settings: the program's ends, the
// termination signals, and a stop (SIGTSTP), after which SIGCONT puts the program's mode back.
// Settings are changed with TCSANOW, never TCSAFLUSH, so keys typed ahead survive every switch.
//
// The termination signals SIGINT, SIGTERM, SIGHUP and SIGQUIT are blocked except while the
// program waits for input or for its output to be taken: a file operation always runs to its
// end, and a signal ends the session at the next wait, through the same path as every other end.
// A long scan that only reads asks between its blocks (`takensignal`), and ends there. A stop is
// taken at once, wherever the program is.
#pragma once

namespace console {

// Saves the terminal's settings and puts it in the program's mode (when standard input is one)
// and takes the termination signals; SIGPIPE and SIGXFSZ are ignored, so that a broken output
// or a full disk is a failed call that the program reports, not a kill; and makes
// std::terminate restore the terminal before the process aborts. Called once, at start.
void takecontrol();

// Whether standard input is a terminal whose settings were saved.
bool isterminal();

// Puts the saved settings back if the program's mode is on; safe to call any number of times.
void restoreterminal();

// The termination signal that arrived while the program waited, or 0.
int receivedsignal();

// The same, after taking in one that is pending now, blocked, without waiting: for a long scan
// that only reads, between its blocks.
int takensignal();

// Ends the process by the signal it received, with the terminal restored, so that the caller
// sees how it ended.
[[noreturn]] void endbysignal(int signal);

// `continued`: the program was stopped and has been continued since the last wait, its mode
// back on the terminal; what the operator saw is to be shown again.
enum class waitresult { ready, timedout, interrupted, continued };

// Waits until the descriptor has input, at most `milliseconds` (forever when negative), or
// until it takes output; the only places where the termination signals are delivered.
waitresult waitforinput(int descriptor, int milliseconds);
waitresult waitforoutput(int descriptor);

} // namespace console
