// Step-by-step sessions with the real program over pipes.
#include "support/conversation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace testsupport {

conversation::conversation(const workdir &directory, const std::vector<std::string> &command) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    signal(SIGPIPE, SIG_IGN);
    child = fork();
    if (child < 0) {
        throw std::runtime_error("fork");
    }
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        if (chdir(directory.path().c_str()) != 0) {
            _exit(126);
        }
        std::vector<char *> arguments;
        for (const std::string &word : command) {
            arguments.push_back(const_cast<char *>(word.c_str()));
        }
        arguments.push_back(nullptr);
        execv(arguments[0], arguments.data());
        _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    toinput = in[1];
    fromoutput = out[0];
    fromerrors = err[0];
}

conversation::~conversation() {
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
    char bytes[65536];
    int *descriptors[2] = {&fromoutput, &fromerrors};
    std::string *into[2] = {&collected, &collectederrors};
    for (int each = 0; each < 2; ++each) {
        if (watched[each].revents == 0) {
            continue;
        }
        ssize_t count = ::read(*descriptors[each], bytes, sizeof bytes);
        if (count > 0) {
            into[each]->append(bytes, static_cast<std::size_t>(count));
        } else if (count == 0 || errno != EINTR) {
            ::close(*descriptors[each]);
            *descriptors[each] = -1;
        }
    }
    return true;
}

bool conversation::waitfor(std::string_view text, std::size_t times,
                           std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto count = [&] {
        std::size_t found = 0;
        for (std::size_t at = collected.find(text); at != std::string::npos;
             at = collected.find(text, at + text.size())) {
            ++found;
        }
        return found;
    };
    while (count() < times) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !collect(left)) {
            return count() >= times;
        }
    }
    return true;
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
    child = -1;
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.output = collected;
    result.errors = collectederrors;
    return result;
}

} // namespace testsupport
