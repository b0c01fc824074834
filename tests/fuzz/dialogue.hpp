// The whole dialogue of the program, from the main menu on, driven in memory by arbitrary input
// in a private working directory, with the data file checked afterwards: it must hold whole
// records only, and every record that the input did not name at an edit or a delete must still
// be there, byte for byte and in its place. A broken rule aborts, so that a fuzzer or a test
// that replays inputs reports it.
#pragma once

#include <string_view>

namespace fuzzing {

void rundialogue(std::string_view input);

} // namespace fuzzing
