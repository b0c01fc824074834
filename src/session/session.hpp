// The session at the console: the login gate, the banner and the main menu, from which each
// choice runs one screen. It talks through the attached console and uses the loaded settings;
// the entry point attaches the one and loads the other before, and restores the terminal after.
#pragma once

#include "console/console.hpp"

namespace session {

// Three attempts at the login, then the banner and the menu, until the session ends: by the
// operator's choice, a third refused login, a wrong password at the delete, or the console's
// loss, or a failure no screen handles (memory that runs out), which ends it with status
// `commandline::exitfailed` and a reason, open files closed as they unwind. Returns how it ended,
// for the entry point's exit.
console::sessionend run();

// The menu loop alone, as it stands after the login: runs screens until the session ends, which
// unwinds as `console::sessionend`.
[[noreturn]] void menu();

} // namespace session
