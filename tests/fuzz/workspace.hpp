// What every fuzz target shares: a private working directory of its own for the whole process
// (removed when it ends), the files in it read and written whole, a tool's work run with its
// printing kept off the fuzzer's own output, and a broken rule turned into an abort that a fuzzer
// or a test that replays inputs reports.
#pragma once

#include "settings/settings.hpp"

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace fuzzing {

// Aborts, naming the rule, unless it holds.
void require(bool holds, const char *rule);

// Enters the target's directory, making it on the target's first call and running `prepare` in
// it that once.
void enterworkspace(const std::string &target, const std::function<void()> &prepare = {});

// The file of the working directory whole, or "" when there is none.
std::string readfile(const char *name);
void writefile(const char *name, std::string_view bytes);
bool present(const char *name);

// A login as the programs make it, its hashes at the least cost a login takes, so that a run that
// checks the password costs little.
settings::login cheaplogin(std::string_view username, std::string_view password);

// Runs the work with standard output sent to the file (replaced each run, so that what a run
// printed can be checked) and standard error thrown away; its result.
int quietly(const char *output, const std::function<int()> &work);

} // namespace fuzzing
