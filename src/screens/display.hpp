// What the screens show of the data file beside their own texts: the 17-line form in which the
// search, edit and list screens show a whole record, and the progress line of a long scan.
#pragma once

#include "console/console.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"

namespace screens {

// Prints every field but the ID, each after its label and a line break of its own, gender
// before age. A field's text is printed as it stands (on a terminal, its control characters in
// caret notation: `console::printstored`), at most the field's width; nothing is printed after
// the last field.
void showrecord(const records::prisoner &record);

// Passed to every scan a screen makes, so that a long one shows how far it has come, and one that
// only reads ends at once at a termination signal.
inline constexpr records::progress progressline = {console::progressdue, console::showprogress,
                                                   console::endifsignalled};

} // namespace screens
