// Step-by-step sessions with the real program over pipes.
#include "support/conversation.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

// Takes over the pid and the three pipe ends from startprogram; each goes back to -1 once reaped
// or closed, and the other methods test for that. Waiting goes through collect, which polls both
// output pipes and adds to the collected texts. finish closes the input, gathers the rest and
// reaps the child; the destructor kills a child that was not finished.
conversation::conversation(const workdir &directory, const std::vector<std::string> &command) {
    startedprogram started = startprogram(directory, command);
    child = started.pid;
    toinput = started.input;
    fromoutput = started.output;
    fromerrors = started.errors;
}

conversation::~conversation() {
    // After finish the pid is -1, and kill on -1 would signal every process it may.
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    for (int descriptor : {toinput, fromoutput, fromerrors}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

void conversation::type(std::string_view text) {
    while (!text.empty() && toinput >= 0) {
        ssize_t count = ::write(toinput, text.data(), text.size());
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // startprogram ignores SIGPIPE, so a closed pipe comes back here as an error.
        if (count < 0) {
            throw std::runtime_error("the program no longer reads its input");
        }
        text.remove_prefix(static_cast<std::size_t>(count));
    }
}

bool conversation::collect(std::chrono::milliseconds limit) {
    pollfd watched[2] = {{fromoutput, POLLIN, 0}, {fromerrors, POLLIN, 0}};
    if (fromoutput < 0 && fromerrors < 0) {
        return false;
    }
    if (poll(watched, 2, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    // Any event counts, not POLLIN alone: a hang-up must reach drain too, which then sets the
    // descriptor to -1.
    if (watched[0].revents != 0) {
        drain(fromoutput, collected);
    }
    if (watched[1].revents != 0) {
        drain(fromerrors, collectederrors);
    }
    return true;
}

bool conversation::waitfor(std::string_view text, std::size_t times,
                           std::chrono::milliseconds limit) {
    // Counted from the start of the conversation: the second showing of a prompt needs times = 2.
    return collectuntil(collected, text, times, limit,
                        [this](std::chrono::milliseconds left) { return collect(left); });
}

outcome conversation::finish(std::chrono::milliseconds limit) {
    if (toinput >= 0) {
        ::close(toinput);
        toinput = -1;
    }
    outcome result;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while ((fromoutput >= 0 || fromerrors >= 0) && std::chrono::steady_clock::now() < deadline) {
        collect(std::chrono::milliseconds(100));
    }
    if (fromoutput >= 0 || fromerrors >= 0) {
        kill(child, SIGKILL);
        result.timedout = true;
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A reaped pid may be reused, so the destructor must not kill it.
    child = -1;
    setending(result, status);
    result.output = collected;
    result.errors = collectederrors;
    return result;
}

} // namespace testsupport
