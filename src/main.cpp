// prisonrec: keeps the records of prisoners in the data file of the working directory. The
// entry point answers --help and --version, loads the login settings, takes the terminal and
// attaches the console, runs the session, and restores the terminal before it exits as the
// session ended.
#include "commandline/commandline.hpp"
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "files/error.hpp"
#include "guard/guard.hpp"
#include "session/session.hpp"
#include "settings/settings.hpp"

#include <clocale>
#include <cstdio>
#include <optional>
#include <string>

int main(int argc, char **argv) {
    guard::begin();
    constexpr commandline::program described = {
        "prisonrec",
        "",
        "Keeps the records of prisoners in filename in the current directory, through a login\n"
        "and a menu on the console; prisonrec-setup sets the login. Takes no arguments.\n"
        "  --help     show this help\n"
        "  --version  show the version\n",
        {}};
    if (commandline::arguments given;
        std::optional<int> ended = commandline::read(argc, argv, described, given)) {
        return *ended;
    }
    if (std::optional<int> refused = guard::inoffice("prisonrec")) {
        return *refused;
    }
    if (files::result<> loaded = settings::load(); !loaded) {
        std::string line = "prisonrec: " + files::describe(loaded.why()) +
                           "; run prisonrec-setup to set the login\n";
        std::fputs(line.c_str(), stderr);
        return commandline::exitrefused;
    }
    // The terminal's character set, for the columns that line editing erases; nothing else
    // of the locale, so that every text written stays as it is whatever the environment.
    std::setlocale(LC_CTYPE, "");
    console::takecontrol();
    console::standardchannel standard;
    console::attach(standard);
    console::sessionend end = session::run();
    console::detach();
    console::restoreterminal();
    if (!end.reason.empty()) {
        std::fputs(("prisonrec: " + end.reason + "; the session is over\n").c_str(), stderr);
    }
    if (end.signal != 0) {
        console::endbysignal(end.signal);
    }
    return end.status;
}
