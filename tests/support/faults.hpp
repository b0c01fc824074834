// The faults every fault test injects, through strace, into a run of a real program: each of the
// watched system calls failing in turn, once and from then on, and the process killed at each of
// its calls. A test makes one clean traced run, hands its calls here, and runs once per fault.
#pragma once

#include "support/workdir.hpp"

#include <initializer_list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The system calls whose failure a test watches. Under the sanitizers `write` is left out: their
// runtime writes to probe memory and to report, and aborts when such a write fails, so a failing
// write there would test the runtime, not the program.
std::set<std::string> watchedcalls(std::initializer_list<std::string> calls);

// strace's fault expressions (for `-e inject=`) that make each watched call of a clean run fail
// with ENOSPC in turn: its nth call alone (`when=N`), and its nth and every later one
// (`when=N+`), for every n up to the times the clean run made it.
std::vector<std::string> failures(const std::vector<std::string> &cleancalls,
                                  const std::set<std::string> &watched);

// The expressions that kill the process by SIGKILL at each call of the clean run, in its order.
std::vector<std::string> kills(const std::vector<std::string> &cleancalls);

// strace's options that write the trace of a run into the directory's file "trace", injecting
// the fault where one is given.
std::vector<std::string> tracing(const workdir &directory, std::string_view fault = "");

} // namespace testsupport
