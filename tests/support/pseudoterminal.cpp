// Pseudo-terminal sessions for tests.
#include "support/pseudoterminal.hpp"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// Each constructor forks a child onto the slave side of a new pseudo-terminal, while the parent
// keeps the master descriptor and the child's pid. Keys go in through `type`, and output comes
// back through `collect`, which appends to `collected`, so `waitfor` counts a text over the whole
// session so far. `waitforraw` polls the terminal's modes instead of its output. `finish` reaps
// the child and sets `child` to -1, which tells the destructor that nothing is left to kill.
pid_t startonterminal(int &master) {
    pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child < 0) {
        throw std::runtime_error("forkpty");
    }
    return child;
}

} // namespace

pseudoterminal::pseudoterminal(const workdir &directory, const std::vector<std::string> &command) {
    child = startonterminal(master);
    // forkpty returns in both processes, with 0 in the child. `execin` does not return, so the
    // child never carries on as a second copy of the test.
    if (child == 0) {
        execin(directory, command);
    }
}

pseudoterminal::pseudoterminal(const std::function<int()> &body) {
    child = startonterminal(master);
    if (child == 0) {
        // `_exit` skips the exit handlers and buffered streams the child inherited from the test
        // process, which would otherwise run and flush twice.
        _exit(body());
    }
}

pseudoterminal::~pseudoterminal() {
    // After a time-out in `finish` the child is still set and is killed here. The check matters:
    // kill with -1 would signal every process this user may signal.
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    if (master >= 0) {
        ::close(master);
    }
}

void pseudoterminal::type(std::string_view keys) {
    while (!keys.empty()) {
        // A write may take only part of the keys; the rest stays in `keys` for the next round, as
        // does everything after an interrupted write.
        ssize_t count = ::write(master, keys.data(), keys.size());
        if (count < 0 && errno != EINTR) {
            throw std::runtime_error("cannot type on the terminal");
        }
        if (count > 0) {
            keys.remove_prefix(static_cast<std::size_t>(count));
        }
    }
}

bool pseudoterminal::collect(std::chrono::milliseconds limit) {
    pollfd watched{master, POLLIN, 0};
    if (poll(&watched, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char bytes[4096];
    ssize_t count = ::read(master, bytes, sizeof bytes);
    if (count <= 0) {
        return false; // the child has closed the terminal
    }
    collected.append(bytes, static_cast<std::size_t>(count));
    return true;
}

bool pseudoterminal::waitfor(std::string_view text, std::size_t times,
                             std::chrono::milliseconds limit) {
    return collectuntil(collected, text, times, limit,
                        [this](std::chrono::milliseconds left) { return collect(left); });
}

bool pseudoterminal::waitforraw(bool raw, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (((settings().c_lflag & ICANON) == 0) == raw) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

termios pseudoterminal::settings() const {
    termios now{};
    if (tcgetattr(master, &now) != 0) {
        throw std::runtime_error("tcgetattr");
    }
    return now;
}

pid_t pseudoterminal::foreground() const {
    pid_t group = tcgetpgrp(master);
    if (group < 0) {
        throw std::runtime_error("tcgetpgrp");
    }
    return group;
}

outcome pseudoterminal::finish(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    outcome result;
    for (;;) {
        int status = 0;
        pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            // What the child wrote just before it ended can still wait in the terminal, so it is
            // read until 50 ms bring nothing or the read fails.
            while (collect(std::chrono::milliseconds(50))) {
            }
            child = -1;
            setending(result, status);
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            result.timedout = true;
            break;
        }
        // Reading between the checks keeps a child with much to print from blocking on a full
        // terminal and so never ending.
        collect(std::chrono::milliseconds(20));
    }
    result.output = collected;
    return result;
}

bool logintomenu(pseudoterminal &terminal) {
    if (!terminal.waitfor("ENTER USERNAME:-")) {
        return false;
    }
    terminal.type(std::string(testusername) + "\n");
    // Waiting for the prompt alone is not enough: until the terminal leaves line mode, keys could
    // be echoed and Enter's 13 turned into a line break.
    if (!terminal.waitfor("ENTER PASSWORD:-") || !terminal.waitforraw(true)) {
        return false;
    }
    terminal.type(std::string(testpassword) + "\r");
    if (!terminal.waitfor("Press any key to continue...") || !terminal.waitforraw(true)) {
        return false;
    }
    terminal.type("x");
    return terminal.waitfor("ENTER YOUR CHOICE:");
}

} // namespace testsupport
