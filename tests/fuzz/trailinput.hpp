// Arbitrary bytes read as the trail by every reader there is, and written into a trail through
// the programs' own appender, with the trail's promises checked. Read as the trail: no reader
// breaks; the text view, for every selection, prints no control character; a change appended
// after them is refused, leaving every byte as it was, or adds one line after the old ones. And
// as a text typed at the login, written into a trail the programs made: the trail verifies with
// status 0 and its text view shows no control character; then one byte changed in a line before
// the last (which and how chosen by the input) is found, its line named. A broken rule aborts.
#pragma once

#include <string_view>

namespace fuzzing {

void readtrail(std::string_view input);

} // namespace fuzzing
