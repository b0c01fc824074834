// The dialogues of prisonrec-setup, apart from its command line: each asks on the console what
// its change needs, refuses a wrong answer (again on a terminal, up to three tries), and writes
// its one change to the settings file, its line in the trail first, under the directory's lock.
#pragma once

#include <string_view>

namespace setup {

// --list: the user names, one a line, on standard output; nothing is asked. The exit status.
int listofficers();

// Takes the terminal and holds the dialogue `chosen`: "add", "password", "remove" (of the
// officer `removed`), or "" for the plain one, which sets the first login or changes the one
// login. Says on standard error why the settings were not written, where they were not, puts the
// terminal back, and gives the exit status (a signal that ended the dialogue ends the program by
// that signal).
int converse(std::string_view chosen, std::string_view removed);

} // namespace setup
