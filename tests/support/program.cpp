// Running the program under test on pipes.
#include "support/program.hpp"

#include "settings/settings.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <utility>

namespace testsupport {
namespace {

// Starts programs on pipes, feeds and reads them, and supplies the texts and record bytes that
// tests expect back. startprogram forks and execin replaces the child; the parent then holds the
// pid and three pipe ends, which the caller must close and reap. A descriptor of -1 means closed
// throughout: drain sets it, and the reading loops end on it. runasis does a whole run within this
// limit, while collectuntil serves callers that go step by step with a limit of their own.
constexpr auto timelimit = std::chrono::seconds(30);

} // namespace

// Makes one read of at most 64 KiB. End of file, or an error other than EINTR, closes the
// descriptor and sets the caller's variable to -1; errno is looked at only after a failed read, as
// a read of 0 bytes does not set it.
void drain(int &descriptor, std::string &into) {
    char bytes[65536];
    ssize_t count = ::read(descriptor, bytes, sizeof bytes);
    if (count > 0) {
        into.append(bytes, static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
        ::close(descriptor);
        descriptor = -1;
    }
}

// Both are drained on each round, even when one is already closed: a read on -1 fails and leaves
// it at -1.
void drainall(startedprogram &started, std::string &output, std::string &errors) {
    while (started.output >= 0 || started.errors >= 0) {
        drain(started.output, output);
        drain(started.errors, errors);
    }
}

void execin(const workdir &directory, const std::vector<std::string> &command) {
    execin(directory.path(), command);
}

// Runs in the forked child and does not return. Failures leave by _exit, so that the child neither
// flushes the stdio buffers copied from the test process nor runs its exit handlers: 126 when the
// directory cannot be entered, 127 when the program cannot be started.
void execin(const std::filesystem::path &directory, const std::vector<std::string> &command) {
    if (chdir(directory.c_str()) != 0) {
        _exit(126);
    }
    std::vector<char *> arguments;
    for (const std::string &word : command) {
        // Only pointers are gathered, so command must stay alive until execv; the cast is there
        // because execv takes char pointers without const.
        arguments.push_back(const_cast<char *>(word.c_str()));
    }
    arguments.push_back(nullptr);
    // execv does not search PATH, so the first word must be a path; a relative one is resolved
    // after the chdir above.
    execv(arguments[0], arguments.data());
    _exit(127);
}

// Gives the first child listed for the parent's main thread. For a traced run the parent is strace
// and the child the tool itself. With no child, or no such process, nothing is extracted and -1 is
// returned.
pid_t childof(pid_t parent) {
    std::ifstream children("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) +
                           "/children");
    pid_t child = -1;
    children >> child;
    return child;
}

// Sets either the exit status or the signal and leaves the other as it was.
void setending(outcome &result, int status) {
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Hashing is slow by design: the test login is made once per test process.
const std::string &testsettingstext() {
    // If the lambda throws, the static stays unset and the next call tries again.
    static const std::string text = [] {
        std::optional<settings::login> made = settings::makelogin(testusername, testpassword);
        if (!made) {
            throw std::runtime_error("cannot hash the test password");
        }
        return settings::format(*made);
    }();
    return text;
}

void writetestsettings(const workdir &directory) {
    directory.write(settings::settingsfilename, testsettingstext());
    if (chmod(directory.pathof(settings::settingsfilename).c_str(), 0600) != 0) {
        throw std::runtime_error("cannot chmod the test settings");
    }
}

startedprogram startprogram(const workdir &directory, const std::vector<std::string> &command) {
    int in[2];
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of the started program. If it held the write
    // end of its own input, it would never see end of file there.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    // Lets a write to a program that has ended fail with EPIPE instead of killing the test
    // process. The setting outlasts this call and is inherited by the child.
    signal(SIGPIPE, SIG_IGN);
    pid_t child = fork();
    if (child < 0) {
        throw std::runtime_error("fork");
    }
    if (child == 0) {
        // The copies made by dup2 do not carry close-on-exec, so these three survive the exec.
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execin(directory, command);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // The child's ends had to be closed here first: an output pipe reaches end of file only when
    // its last write end is gone.
    return {child, in[1], out[0], err[0]};
}

// Counts without overlap: "aa" is found twice in "aaaa" and once in "aaa". The part must not be
// empty, since the search moves on by its length.
std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (std::size_t at = text.find(part); at != std::string_view::npos;
         at = text.find(part, at + part.size())) {
        ++found;
    }
    return found;
}

// collect is expected to add to the very string that collected refers to. The whole string is
// searched again each time, so a text split between two reads is still found.
bool collectuntil(const std::string &collected, std::string_view text, std::size_t times,
                  std::chrono::milliseconds limit,
                  const std::function<bool(std::chrono::milliseconds)> &collect) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (occurrences(collected, text) < times) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !collect(left)) {
            // Counted once more, as the last collect may have added text before it returned false.
            return occurrences(collected, text) >= times;
        }
    }
    return true;
}

std::string programpath(std::string_view name) {
    return std::string(PRISONREC_BUILD_DIR) + "/" + std::string(name);
}

// Settings already in the directory are kept, so a test can put its own there or run twice with
// the same login. runasis leaves out this step.
outcome runwithlogin(const workdir &directory, std::string_view script,
                     const std::vector<std::string> &command) {
    if (!directory.exists(settings::settingsfilename)) {
        writetestsettings(directory);
    }
    return runasis(directory, script, command);
}

// Writes the script and reads both streams in one poll loop. Feeding it all first could lock both
// sides: the program blocked on a full output pipe, the test on a full input pipe.
outcome runasis(const workdir &directory, std::string_view script,
                const std::vector<std::string> &command) {
    startedprogram started = startprogram(directory, command);
    pid_t child = started.pid;
    outcome result;
    int feed = started.input;
    int output = started.output;
    int errors = started.errors;
    std::size_t fed = 0;
    if (script.empty()) {
        ::close(feed);
        feed = -1;
    } else {
        // Without this, a write larger than the room left in the pipe would block even after poll
        // reports it writable, and the outputs would go unread meanwhile.
        fcntl(feed, F_SETFL, O_NONBLOCK);
    }
    auto deadline = std::chrono::steady_clock::now() + timelimit;
    while (output >= 0 || errors >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            result.timedout = true;
            break;
        }
        // poll skips negative descriptors and reports no events for them, so closed streams can
        // keep their place in the array.
        pollfd watched[3] = {{output, POLLIN, 0}, {errors, POLLIN, 0}, {feed, POLLOUT, 0}};
        if (poll(watched, 3, static_cast<int>(left.count())) < 0) {
            continue;
        }
        if (watched[0].revents != 0) {
            drain(output, result.output);
        }
        if (watched[1].revents != 0) {
            drain(errors, result.errors);
        }
        if (feed >= 0 && watched[2].revents != 0) {
            ssize_t count = ::write(feed, script.data() + fed, script.size() - fed);
            if (count > 0) {
                fed += static_cast<std::size_t>(count);
            }
            // Closing gives the program end of input once the script is through. A failed write,
            // as when the program ended early, stops the feeding only; its output is still read.
            if (count < 0 || fed == script.size()) {
                ::close(feed);
                feed = -1;
            }
        }
    }
    for (int descriptor : {feed, output, errors}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    int status = 0;
    waitpid(child, &status, 0);
    setending(result, status);
    return result;
}

// One star is expected for each character typed, so startscreen passes the length of the password.
std::string loginattempt(std::size_t stars) {
    return "\n  **************************  LOGIN FORM  **************************  "
           " \n                       ENTER USERNAME:-"
           " \n                       ENTER PASSWORD:-" +
           std::string(stars, '*');
}

// The program comes last, so callers can append its own arguments to the result. env replaces
// itself with strace and keeps the pid, which is why childof on the started pid finds the program.
std::vector<std::string> traced(const std::vector<std::string> &options, std::string_view program) {
    // LeakSanitizer cannot work under a tracer; the sanitized build would otherwise fail every
    // traced run at its exit.
    std::vector<std::string> command = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0",
                                        "/usr/bin/strace"};
    command.insert(command.end(), options.begin(), options.end());
    command.push_back(programpath(program));
    return command;
}

std::vector<tracedcall> tracedlines(const std::string &tracefile) {
    std::ifstream trace(tracefile);
    std::vector<tracedcall> calls;
    for (std::string line; std::getline(trace, line);) {
        std::size_t bracket = line.find('(');
        // A line such as "openat(AT_FDCWD, ..." gives the name openat. Lines beginning with + or -
        // are strace's notes on exits and signals, not calls, and may hold a bracket too.
        if (bracket != std::string::npos && bracket > 0 && line[0] != '+' && line[0] != '-') {
            calls.push_back({line.substr(0, bracket), line});
        }
    }
    return calls;
}

// Keeps the order and the repeats, which failures and kills count.
std::vector<std::string> tracedcalls(const std::string &tracefile) {
    std::vector<std::string> names;
    for (tracedcall &call : tracedlines(tracefile)) {
        names.push_back(std::move(call.name));
    }
    return names;
}

// prlimit sets the limit on itself and then becomes the program, which therefore cannot grow a
// file past that many bytes.
std::vector<std::string> filesizelimited(std::size_t bytes) {
    return {"/usr/bin/prlimit", "--fsize=" + std::to_string(bytes), programpath()};
}

std::string startscreen() {
    return loginattempt(testpassword.size()) +
           "  \n\n\n       WELCOME TO TORVANEX !! YOUR LOGIN IS SUCCESSFUL"
           "\n\n\n\t\t\t\tPress any key to continue..." +
           std::string(clear) +
           "\n\n\t***********************************\n"
           "\t\t*PRISONER RECORD*\n"
           "\t***********************************" +
           menutext();
}

std::string menutext() {
    return "\n\n\t\tMAIN MENU:"
           "\n\n\tADD RECORD\t[1]"
           "\n\tSEARCH RECORD\t[2]"
           "\n\tEDIT RECORD\t[3]"
           "\n\tVIEW RECORD\t[4]"
           "\n\tDELETE RECORD\t[5]"
           "\n\tEXIT\t\t[6]"
           "\n\n\tENTER YOUR CHOICE:";
}

std::string menuagain() { return std::string(clear) + menutext(); }

std::string farewelltext() {
    // Appended, not added: the sum prints the same, but under link-time optimisation GCC 12
    // warns, wrongly, that it reads past the temporary string's 16-byte buffer
    // (-Wstringop-overread).
    std::string text(clear);
    text += "\n\n\t\tTHANK YOU FOR USING THIS SOFTWARE \n\t\t THIS PROJECT IS BROUGHT TO YOU BY "
            "https://prisonrec.example.org ";
    return text;
}

// The braces matter: fields not set here would otherwise hold indeterminate bytes, and bytesof
// would carry them into the expected data.
records::prisoner makerecord(std::string_view id, std::string_view name) {
    records::prisoner record{};
    records::setfield(record.id, id);
    records::setfield(record.name, name);
    return record;
}

std::string bytesof(const records::prisoner &record) {
    // Built from pointer and length, so zero bytes are kept and the result is exactly one record
    // long.
    return {reinterpret_cast<const char *>(&record), sizeof record};
}

// Records follow one another with nothing between them; an empty list gives an empty string.
std::string bytesof(const std::vector<records::prisoner> &list) {
    std::string bytes;
    for (const records::prisoner &record : list) {
        bytes += bytesof(record);
    }
    return bytes;
}

} // namespace testsupport
