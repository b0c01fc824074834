// The faults the fault tests inject.
#include "support/faults.hpp"

#include <map>

namespace testsupport {

std::set<std::string> watchedcalls(std::initializer_list<std::string> calls) {
    std::set<std::string> watched(calls);
#ifdef PRISONREC_SANITIZED
    watched.erase("write");
#endif
    return watched;
}

std::vector<std::string> failures(const std::vector<std::string> &cleancalls,
                                  const std::set<std::string> &watched) {
    std::map<std::string, int> times;
    for (const std::string &call : cleancalls) {
        if (watched.contains(call)) {
            ++times[call];
        }
    }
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

} // namespace testsupport
