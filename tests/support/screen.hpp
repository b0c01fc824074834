// One harness for the screen tests: a case is the data file before, what is typed and printed
// after the login, the data file after and the exit status; one call writes the file, runs the
// program on a pipe and compares. And the whole record as the add and edit screens are typed it.
#pragma once

#include "records/prisoner.hpp"

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace testsupport {

// What the search, edit, list and delete screens say when there is no data file to read.
inline const std::string filemissing = "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK.";

struct screencase {
    const char *name;
    std::optional<std::string> before; // the data file at the start, if there is one
    std::string typed;                 // typed after `startscript()`
    std::string printed;               // printed after `startscreen()`
    std::optional<std::string> after;  // the data file at the end, if there is one
    int status = 0;                    // how the program ends: 2 when the input ran out
    std::size_t filesizelimit = 0;     // when not 0, writes past this size fail
    friend void PrintTo(const screencase &row, std::ostream *out) { *out << row.name; }
};

// The case as one visit to the screen of the menu's choice: the row's `typed` and `printed` are
// the screen's own, from the menu's line to the screen's last key; the visit opens the screen by
// its choice, and leaves by choice 6 at the menu the screen returns to.
screencase visit(int choice, screencase row);

// Runs the case with the test login and no umask, and checks what was printed, the status, the
// standard error and the data file; a data file the run made must be private, and no temp is
// left behind.
void checkscreen(const screencase &given);

// The 17 lines typed for a whole record, in the order the screens ask, and the record they make
// with the given ID.
std::string typedfields();
records::prisoner typedrecord(std::string_view id);

} // namespace testsupport
