// The faults every fault test injects, through strace, into a run of a real program: each call
// the program makes on files and descriptors failing in turn, once and from then on, and the
// process killed at each of its calls. A test makes one clean traced run, and the sweep runs the
// program once per fault of that run's calls, each in a fresh directory, checking what each left.
// The calls come from the clean run itself, so that a call the programs start to make is failed
// too without any test naming it.
#pragma once

#include "support/program.hpp"
#include "support/workdir.hpp"

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// The calls of a run whose failure is not the program's to survive: the loader's and the
// runtime's mapping of memory, threads, signals and the process's own state, and the look-ups of
// the user database. Every other call a program makes is watched.
const std::set<std::string> &unwatchedcalls();

// strace's fault expressions (for `-e inject=`) that make each watched call of a clean run fail
// with ENOSPC in turn: its nth call alone (`when=N`), and its nth and every later one
// (`when=N+`), for every n up to the times the clean run made it. Under the sanitizers `write` and
// `pipe2` are left out: their runtime writes to probe memory and to report, and checks for leaks
// at the end through a pipe, and aborts when either fails, so such a failure there would test
// the runtime, not the program.
std::vector<std::string> failures(const std::vector<std::string> &cleancalls);

// The expressions that kill the process by SIGKILL at each call of the clean run, in its order.
std::vector<std::string> kills(const std::vector<std::string> &cleancalls);

// strace's options that write the trace of a run into the directory's file "trace", injecting
// the fault where one is given.
std::vector<std::string> tracing(const workdir &directory, std::string_view fault = "");

// Runs the program in the directory with the fault injected ("" for none).
using faultrun = std::function<outcome(const workdir &directory, std::string_view fault)>;
// Tests what a run with the fault left in its directory.
using faultcheck =
    std::function<void(const workdir &directory, const outcome &ran, const std::string &fault)>;

// Runs once per fault, each in a fresh directory, and checks each run; how many runs there were.
std::size_t sweep(const std::vector<std::string> &faults, const faultrun &run,
                  const faultcheck &check);

} // namespace testsupport
