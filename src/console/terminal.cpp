// Terminal modes, the stop and continue of a session, and the termination signals.
#include "console/terminal.hpp"

#include "console/state.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace console {
namespace {

terminalstate &held = state.terminal;

constexpr int terminationsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remembersignal(int signal) { held.caught = signal; }

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// The termination signals taken into `caught`, without SA_RESTART: the wait must return.
void rememberterminations() {
    struct sigaction remember {};
    remember.sa_handler = remembersignal;
    sigemptyset(&remember.sa_mask);
    for (int signal : terminationsignals) {
        sigaction(signal, &remember, nullptr);
    }
}

sigset_t terminationset() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : terminationsignals) {
        sigaddset(&set, signal);
    }
    return set;
}

void writenow(const char *bytes, std::size_t count) {
    ssize_t ignored = write(STDOUT_FILENO, bytes, count);
    static_cast<void>(ignored);
}

// Rubs out the progress text, if one shows, and goes to a fresh line: the screen as the shell
// is to have it. Only async-signal-safe calls; the progress stays noted, since a continue
// shows the line again, the progress with it.
void leavescreen() {
    constexpr std::size_t most = 64;
    char erase[3 * most];
    auto width = static_cast<std::size_t>(state.session.progresswidth);
    width = width < most ? width : most;
    for (std::size_t at = 0; at < width; ++at) {
        erase[at] = '\b';
        erase[width + at] = ' ';
        erase[2 * width + at] = '\b';
    }
    writenow(erase, 3 * width);
    writenow("\r\n", 2);
}

// A stop: the operator's shell gets the terminal as it was, the progress erased, on a fresh
// line, and the process stops as it would without this handler. Only async-signal-safe calls.
extern "C" void stopsession(int) {
    int kept = errno;
    if (held.modeon != 0) {
        leavescreen();
        tcsetattr(STDIN_FILENO, TCSANOW, &held.saved);
        held.modeon = 0;
        held.modetaken = 1;
    }
    install(SIGTSTP, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(SIGTSTP);
    // Continued.
    install(SIGTSTP, stopsession);
    errno = kept;
}

// Continued, as the shell's fg, bg and kill continue a stopped job. Only in the foreground does
// the program take its mode again: in the background, a change of the terminal's settings would
// only stop it again (SIGTTOU), where a termination signal could not end it; the terminal stays
// the shell's until a continue brings the program to the foreground.
extern "C" void continuesession(int) {
    int kept = errno;
    if (held.modetaken != 0 && tcgetpgrp(STDIN_FILENO) == getpgrp() &&
        tcsetattr(STDIN_FILENO, TCSANOW, &held.programmode) == 0) {
        held.modeon = 1;
        held.modetaken = 0;
    }
    held.wascontinued = 1;
    errno = kept;
}

// A failure that ends the process at once, such as an exception thrown where none may be, still
// gives the operator's shell its terminal back.
[[noreturn]] void restorethenabort() {
    if (held.modeon != 0) {
        leavescreen();
        tcsetattr(STDIN_FILENO, TCSANOW, &held.saved);
        held.modeon = 0;
    }
    std::abort();
}

} // namespace

void takecontrol() {
    std::set_terminate(restorethenabort);
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &held.saved) == 0) {
        held.havesaved = true;
        held.programmode = held.saved;
        held.programmode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        held.programmode.c_lflag |= ISIG;
        // No IXON: Ctrl-S would stop the output, and the program at its next write, until Ctrl-Q.
        held.programmode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
        held.programmode.c_oflag |= OPOST;
        held.programmode.c_cc[VMIN] = 1;
        held.programmode.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &held.programmode) == 0) {
            held.modeon = 1;
        }
        install(SIGTSTP, stopsession);
        install(SIGCONT, continuesession);
    }

    install(SIGPIPE, SIG_IGN);
    install(SIGXFSZ, SIG_IGN);

    rememberterminations();
    const sigset_t blocked = terminationset();
    sigprocmask(SIG_BLOCK, &blocked, &held.waitmask);
    for (int signal : terminationsignals) {
        sigdelset(&held.waitmask, signal);
    }
}

bool isterminal() { return held.havesaved; }

void restoreterminal() {
    // A stop and continue while the settings are put back and the handlers reset would put the
    // program's mode on again; held off, a stop comes after, to the default action.
    sigset_t jobcontrol;
    sigset_t before;
    sigemptyset(&jobcontrol);
    sigaddset(&jobcontrol, SIGTSTP);
    sigaddset(&jobcontrol, SIGCONT);
    sigprocmask(SIG_BLOCK, &jobcontrol, &before);
    if (held.modeon != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &held.saved);
        held.modeon = 0;
    }
    held.modetaken = 0;
    if (held.havesaved) {
        // Stopped from here on, the process stops with the settings restored as they are.
        install(SIGTSTP, SIG_DFL);
        install(SIGCONT, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int receivedsignal() { return held.caught; }

void endbysignal(int signal) {
    restoreterminal();
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
    _exit(128 + signal);
}

namespace {

// Takes a termination signal that is pending, blocked, into `caught`. ppoll lets a pending
// signal through only when it has to block: with the descriptor already ready, as with input
// typed ahead or output that a pipe takes at once, the signal would stay pending for good.
void takepending() {
    const sigset_t termination = terminationset();
    const timespec now{0, 0};
    int signal = sigtimedwait(&termination, nullptr, &now);
    if (signal > 0 && held.caught == 0) {
        held.caught = signal;
    }
}

waitresult waitfor(int descriptor, short event, int milliseconds) {
    pollfd watched{descriptor, event, 0};
    timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        takepending();
        if (held.caught != 0) {
            return waitresult::interrupted;
        }
        if (held.wascontinued != 0) {
            held.wascontinued = 0;
            return waitresult::continued;
        }
        int ready = ppoll(&watched, 1, milliseconds < 0 ? nullptr : &limit, &held.waitmask);
        if (ready > 0) {
            return waitresult::ready;
        }
        if (ready == 0) {
            return waitresult::timedout;
        }
        if (errno != EINTR) {
            return waitresult::ready; // let the read or write itself report the failure
        }
    }
}

} // namespace

int takensignal() {
    if (held.caught == 0) {
        takepending();
    }
    return held.caught;
}

waitresult waitforinput(int descriptor, int milliseconds) {
    return waitfor(descriptor, POLLIN, milliseconds);
}

waitresult waitforoutput(int descriptor) { return waitfor(descriptor, POLLOUT, -1); }

} // namespace console
