// The start of a guarded run, and opening a file with the caller's rights.
#include "guard/guard.hpp"

#include "commandline/exitstatus.hpp"
#include "files/error.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

extern char **environ; // NOLINT(readability-redundant-declaration): POSIX declares it nowhere

#ifdef PRISONREC_SANITIZED
// The sanitized build's leak checker stops the threads by ptrace at the end, which the kernel
// refuses a process whose real and effective users differ: a guarded run is not checked for leaks.
extern "C" int __lsan_is_turned_off() { // NOLINT(bugprone-reserved-identifier)
    return geteuid() != getuid() ? 1 : 0;
}
#endif

namespace guard {

namespace {

// The longest value of a kept variable: a terminal's, a locale's or a zone's name is far shorter.
constexpr std::size_t longestvalue = 64;

// Whether the variable of the environment is one a guarded run keeps: TERM, LANG, LC_* and TZ.
bool keptname(std::string_view name) {
    return name == "TERM" || name == "LANG" || name == "TZ" || name.starts_with("LC_");
}

// Whether the value names nothing but itself: no path (a TZ of "/etc/...", a locale's
// directory), no way up, nothing that is not a letter, digit or one of a name's marks.
bool plainname(std::string_view value) {
    if (value.empty() || value.size() > longestvalue || value.find("..") != std::string::npos) {
        return false;
    }
    return std::ranges::all_of(value, [](char each) {
        bool letter = (each >= 'a' && each <= 'z') || (each >= 'A' && each <= 'Z');
        bool digit = each >= '0' && each <= '9';
        return letter || digit || std::strchr("._-+@,=:", each) != nullptr;
    });
}

// Says the line on standard error as the program, and gives the status of a refusal.
int refuse(std::string_view program, std::string_view why) {
    std::string line = std::string(program) + ": " + std::string(why) + "\n";
    std::fputs(line.c_str(), stderr);
    return commandline::exitrefused;
}

// Keeps of the environment only what `keptname` and `plainname` allow.
void cleanenvironment() {
    std::vector<std::pair<std::string, std::string>> kept;
    for (char **each = environ; each != nullptr && *each != nullptr; ++each) {
        std::string_view entry = *each;
        std::size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            continue;
        }
        std::string_view name = entry.substr(0, equals);
        std::string_view value = entry.substr(equals + 1);
        if (keptname(name) && plainname(value)) {
            kept.emplace_back(name, value);
        }
    }
    clearenv();
    for (const auto &[name, value] : kept) {
        setenv(name.c_str(), value.c_str(), 1);
    }
}

// Opens /dev/null onto each of descriptors 0, 1 and 2 that is closed.
void openstandard() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
            continue;
        }
        int opened = ::open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (opened < 0) {
            // A process that cannot even open /dev/null is not one to run guarded.
            std::_Exit(commandline::exitrefused);
        }
        if (opened != descriptor) {
            dup2(opened, descriptor);
            close(opened);
        }
    }
}

// No core dump and no ptrace by the caller: neither may show what the guard read.
void nodump() {
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace

bool guarded() { return geteuid() != getuid(); }

void begin() {
    if (!guarded()) {
        return;
    }
    openstandard();
    umask(077);
    nodump();
    cleanenvironment();
}

bool trusted(uid_t owner, mode_t mode) {
    return owner == geteuid() && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string guardname() {
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd *found = nullptr;
    uid_t uid = geteuid();
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
        return found->pw_name;
    }
    return std::to_string(uid);
}

std::optional<int> inoffice(std::string_view program) {
    if (!guarded()) {
        return std::nullopt;
    }
    struct stat status {};
    if (stat(".", &status) == 0 && S_ISDIR(status.st_mode) &&
        trusted(status.st_uid, status.st_mode)) {
        return std::nullopt;
    }
    return refuse(program, "the current directory is no office: a guarded run works only in a "
                           "directory owned by " +
                               guardname() + " and writable by no one else");
}

bool ascaller(const std::function<void()> &work) {
    if (!guarded()) {
        work();
        return true;
    }
    uid_t guarding = geteuid();
    if (seteuid(getuid()) != 0) {
        return false;
    }
    // Back to the guard however the work ends, its errno kept. The way back is the saved user,
    // which the kernel never refuses; a process that could not take it would go on with the
    // caller's rights alone, so it ends.
    struct back {
        uid_t to;
        explicit back(uid_t user) : to(user) {}
        back(const back &) = delete;
        back &operator=(const back &) = delete;
        ~back() {
            int kept = errno;
            if (seteuid(to) != 0) {
                std::_Exit(commandline::exitfailed);
            }
            // A change of the effective user makes the process dumpable again.
            nodump();
            errno = kept;
        }
    } restoring{guarding};
    work();
    return true;
}

int openascaller(const std::string &path, int flags) {
    int opened = -1;
    return ascaller([&] { opened = ::open(path.c_str(), flags | O_CLOEXEC); }) ? opened : -1;
}

std::optional<int> makeoffice(std::string_view program, const std::string &directory) {
    if (getuid() != 0) {
        return refuse(program, "only root makes an office, and gives it to its guard");
    }
    std::array<char, 4096> buffer{};
    passwd entry{};
    passwd *found = nullptr;
    int looked = guarded() ? getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)
                           : getpwnam_r(officeuser, &entry, buffer.data(), buffer.size(), &found);
    uid_t owner = geteuid();
    gid_t group = 0;
    struct stat running {};
    if (looked == 0 && found != nullptr) {
        owner = found->pw_uid;
        group = found->pw_gid;
    } else if (guarded() && stat("/proc/self/exe", &running) == 0) {
        // A guard without an account: the group its program is given.
        group = running.st_gid;
    } else {
        return refuse(program, std::string("there is no user ") + officeuser +
                                   " to guard the office; the package makes it");
    }
    // Root's rights for making the directory and giving it away; the guard's for the rest.
    if (seteuid(0) != 0) {
        return refuse(program,
                      files::describe(files::posixerror("root's rights cannot be taken", "", errno),
                                      files::wording::because));
    }
    if (mkdir(directory.c_str(), S_IRWXU) != 0 && errno != EEXIST) {
        return refuse(program,
                      files::describe(files::posixerror("cannot be made", directory, errno)));
    }
    int office = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    constexpr mode_t officemode = S_IRWXU | S_IXGRP | S_IXOTH;
    if (office < 0 || fchown(office, owner, group) != 0 || fchmod(office, officemode) != 0 ||
        fchdir(office) != 0) {
        int why = errno;
        if (office >= 0) {
            close(office);
        }
        return refuse(program, files::describe(
                                   files::posixerror("cannot be made an office", directory, why)));
    }
    close(office);
    if (setegid(group) != 0 || seteuid(owner) != 0) {
        std::_Exit(commandline::exitfailed);
    }
    umask(077);
    nodump();
    return std::nullopt;
}

} // namespace guard
