// Terminal modes, the stop and continue of a session, and the termination signals.
#include "console/terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <exception>

namespace console {
namespace {

termios saved{};
termios programmode{};
bool havesaved = false;
volatile std::sig_atomic_t modeon = 0;
// Whether a stop took the program's mode off, so that continuing puts it back: a continue while
// the mode is off for good, as the program ends, must leave the terminal as restored.
volatile std::sig_atomic_t modetaken = 0;

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t wascontinued = 0;
sigset_t waitmask; // the mask in force while waiting: the termination signals let through

constexpr int terminationsignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void remembersignal(int signal) { caught = signal; }

void install(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
}

// A stop: the operator's shell gets the terminal as it was, on a fresh line, and the process
// stops as it would without this handler. Only async-signal-safe calls.
extern "C" void stopsession(int) {
    int kept = errno;
    if (modeon != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        modeon = 0;
        modetaken = 1;
        static constexpr char freshline[] = "\r\n";
        ssize_t ignored = write(STDOUT_FILENO, freshline, sizeof freshline - 1);
        static_cast<void>(ignored);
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

extern "C" void continuesession(int) {
    int kept = errno;
    if (modetaken != 0 && tcsetattr(STDIN_FILENO, TCSANOW, &programmode) == 0) {
        modeon = 1;
    }
    modetaken = 0;
    wascontinued = 1;
    errno = kept;
}

// A failure that ends the process at once, such as an exception thrown where none may be, still
// gives the operator's shell its terminal back.
[[noreturn]] void restorethenabort() {
    if (modeon != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        modeon = 0;
    }
    std::abort();
}

} // namespace

void takecontrol() {
    std::set_terminate(restorethenabort);
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0) {
        havesaved = true;
        programmode = saved;
        programmode.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL);
        programmode.c_lflag |= ISIG;
        // No IXON: Ctrl-S would stop the output, and the program at its next write, until Ctrl-Q.
        programmode.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
        programmode.c_oflag |= OPOST;
        programmode.c_cc[VMIN] = 1;
        programmode.c_cc[VTIME] = 0;
        if (tcsetattr(STDIN_FILENO, TCSANOW, &programmode) == 0) {
            modeon = 1;
        }
        install(SIGTSTP, stopsession);
        install(SIGCONT, continuesession);
    }

    install(SIGPIPE, SIG_IGN);
    install(SIGXFSZ, SIG_IGN);

    sigset_t blocked;
    sigemptyset(&blocked);
    struct sigaction remember {};
    remember.sa_handler = remembersignal; // no SA_RESTART: the wait must return
    sigemptyset(&remember.sa_mask);
    for (int signal : terminationsignals) {
        sigaddset(&blocked, signal);
        sigaction(signal, &remember, nullptr);
    }
    sigprocmask(SIG_BLOCK, &blocked, &waitmask);
    for (int signal : terminationsignals) {
        sigdelset(&waitmask, signal);
    }
}

bool isterminal() { return havesaved; }

void restoreterminal() {
    // A stop and continue while the settings are put back and the handlers reset would put the
    // program's mode on again; held off, a stop comes after, to the default action.
    sigset_t jobcontrol, before;
    sigemptyset(&jobcontrol);
    sigaddset(&jobcontrol, SIGTSTP);
    sigaddset(&jobcontrol, SIGCONT);
    sigprocmask(SIG_BLOCK, &jobcontrol, &before);
    if (modeon != 0) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        modeon = 0;
    }
    modetaken = 0;
    if (havesaved) {
        // Stopped from here on, the process stops with the settings restored as they are.
        install(SIGTSTP, SIG_DFL);
        install(SIGCONT, SIG_DFL);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

int receivedsignal() { return caught; }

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
    sigset_t termination;
    sigemptyset(&termination);
    for (int signal : terminationsignals) {
        sigaddset(&termination, signal);
    }
    const timespec now{0, 0};
    int signal = sigtimedwait(&termination, nullptr, &now);
    if (signal > 0 && caught == 0) {
        caught = signal;
    }
}

waitresult waitfor(int descriptor, short event, int milliseconds) {
    pollfd watched{descriptor, event, 0};
    timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        takepending();
        if (caught != 0) {
            return waitresult::interrupted;
        }
        if (wascontinued != 0) {
            wascontinued = 0;
            return waitresult::continued;
        }
        int ready = ppoll(&watched, 1, milliseconds < 0 ? nullptr : &limit, &waitmask);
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

waitresult waitforinput(int descriptor, int milliseconds) {
    return waitfor(descriptor, POLLIN, milliseconds);
}

waitresult waitforoutput(int descriptor) { return waitfor(descriptor, POLLOUT, -1); }

} // namespace console
