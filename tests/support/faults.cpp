// The faults the fault tests inject.
#include "support/faults.hpp"

#include <map>

namespace testsupport {

// Turns the calls of one clean traced run into strace fault expressions and runs a program once
// for each. failures leaves out the names in this set, so a call not listed here is failed by
// default; kills takes every call, listed or not. tracing then wraps one expression in strace's
// options, and sweep hands each to the run and the check.
const std::set<std::string> &unwatchedcalls() {
    static const std::set<std::string> calls = {
        // the process: its start, its end, what it asks of itself
        "execve", "arch_prctl", "set_tid_address", "set_robust_list", "rseq", "prlimit64", "exit",
        "exit_group", "getpid", "gettid", "getuid", "geteuid", "getgid", "getegid", "uname",
        "sched_getaffinity", "sched_yield", "getrusage", "personality",
        // memory
        "brk", "mmap", "munmap", "mprotect", "mremap", "madvise",
        // threads and signals
        "clone", "clone3", "futex", "rt_sigaction", "rt_sigprocmask", "rt_sigreturn", "sigaltstack",
        "tgkill",
        // the loader's look for a preload list, and the C library's look-ups of the user
        // database through nscd
        "access", "socket", "connect"};
    return calls;
}

// Sorted by call name, since the counts sit in a map. For openat, write, openat the counts are 2
// and 1, giving openat with when=1, 1+, 2 and 2+, then write with 1 and 1+: six faults.
std::vector<std::string> failures(const std::vector<std::string> &cleancalls) {
    std::map<std::string, int> times;
    for (const std::string &call : cleancalls) {
        if (!unwatchedcalls().contains(call)) {
            ++times[call];
        }
    }
#ifdef PRISONREC_SANITIZED
    times.erase("write");
    times.erase("pipe2");
#endif
    std::vector<std::string> faults;
    for (const auto &[call, count] : times) {
        for (int nth = 1; nth <= count; ++nth) {
            for (const char *from : {"", "+"}) {
                faults.push_back(call + ":error=ENOSPC:when=" + std::to_string(nth) + from);
            }
        }
    }
    return faults;
}

std::vector<std::string> kills(const std::vector<std::string> &cleancalls) {
    std::map<std::string, int> seen;
    std::vector<std::string> faults;
    for (const std::string &call : cleancalls) {
        // strace counts each call name by itself, so the number is per name and starts at 1:
        // openat, write, openat gives openat 1, write 1, openat 2.
        faults.push_back(call + ":signal=SIGKILL:when=" + std::to_string(++seen[call]));
    }
    return faults;
}

std::vector<std::string> tracing(const workdir &directory, std::string_view fault) {
    std::vector<std::string> options = {"-qq", "-o", directory.pathof("trace")};
    if (!fault.empty()) {
        options.push_back("-e");
        options.push_back("inject=" + std::string(fault));
    }
    return options;
}

std::size_t sweep(const std::vector<std::string> &faults, const faultrun &run,
                  const faultcheck &check) {
    for (const std::string &fault : faults) {
        workdir directory;
        // The run ends before the check begins, and the directory lasts until the check returns.
        check(directory, run(directory, fault), fault);
    }
    return faults.size();
}

} // namespace testsupport
