// Arbitrary text read as a settings file, with the parser's rules checked: a refusal says why
// on one line; an accepted file holds a user name the gate can take and two hashes it can check,
// and reads back the same once written out again. A broken rule aborts, so that a fuzzer or a
// test that replays inputs reports it.
#pragma once

#include <string_view>

namespace fuzzing {

void readsettings(std::string_view text);

} // namespace fuzzing
