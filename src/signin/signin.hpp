// Signing an officer in to a tool of a guarded office: there the tools (check, export, import,
// audit, and setup's list) are the officers' only door to the records, so each asks for an
// officer's user name and password before it touches them, as the program's login gate does,
// and the trail's lines of the run name that officer. The real user root is let through without
// one, and named by its account. Unguarded, nothing is asked and the tools work as ever.
#pragma once

#include <optional>
#include <string_view>

namespace signin {

// Asks, on standard error, for the user name and the password (the password unechoed on a
// terminal; anywhere else each is one line of standard input, read no further than its line
// break, so that what follows stays for the tool), checks them against the settings, notes the
// attempt in the trail, slowed where that name's attempts are (see audit/attempts.hpp), and signs
// the officer in for the trail's lines. Nothing when the tool may go on; otherwise the status to
// end with, one line on standard error saying why.
std::optional<int> officer(std::string_view program);

} // namespace signin
