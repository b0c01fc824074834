// Terminal modes and the termination signals.
#include "console/terminal.hpp"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace console {
namespace {

termios saved{};
bool havesaved = false;
bool raw = false;

volatile std::sig_atomic_t caught = 0;
sigset_t waitmask; // the mask in force while waiting: the termination signals let through

constexpr int terminationsignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void remembersignal(int signal) { caught = signal; }

} // namespace

void takecontrol() {
    if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0) {
        havesaved = true;
    }

    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);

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
    if (raw) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        raw = false;
    }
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

waitresult waitfor(int descriptor, short event, int milliseconds) {
    pollfd watched{descriptor, event, 0};
    timespec limit{milliseconds / 1000, (milliseconds % 1000) * 1000000L};
    for (;;) {
        if (caught != 0) {
            return waitresult::interrupted;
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

rawmode::rawmode() {
    if (!havesaved || raw) {
        return;
    }
    termios keys = saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0) {
        raw = true;
    }
}

rawmode::~rawmode() { restoreterminal(); }

} // namespace console
