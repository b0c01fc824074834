// prisonrec-setup: sets the logins of prisonrec, one per officer, in the settings file of the
// working directory. Without an option it sets the first login of a directory that has no
// settings file, or changes the one login of a file that holds one, after its current password.
// --add adds an officer and --remove NAME removes one, each after the user name and password of
// an officer already in the file; --password changes an officer's password after that officer's
// current one; --list prints the user names. On a terminal the passwords are typed masked, key by
// key, ended by Enter, and a wrong answer may be given again, three tries in all; anywhere else
// each answer is one line, and the first wrong answer ends the dialogue.
//
// Every change is written to the trail (the officer added, removed or given a new password, never
// a hash) under the directory's lock, and is made only where its line could be written.
//
// Exit status: 0 the settings are written (or listed); 1 refused, with one line on standard error
// saying why; 2 input ended, or the program failed (memory that ran out), before the settings
// were written, or a wrong argument. Whatever ends it, the settings file is either the old one or
// the new one, whole.
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"
#include "setup/dialogue.hpp"
#include "signin/signin.hpp"

#include <optional>
#include <string>

int main(int argc, char **argv) {
    static constexpr commandline::option options[] = {
        {"add", false}, {"password", false}, {"remove", true}, {"list", false}, {"office", true}};
    constexpr commandline::program described = {
        "prisonrec-setup", "[--add | --password | --remove NAME | --list | --office DIR]",
        "Sets the logins of prisonrec, one per officer, in prisonrec.conf in the current\n"
        "directory. Without an option: sets the first login, or changes the one login\n"
        "after its current password (the user name, then the password twice).\n"
        "  --add          add an officer, after the name and password of one in the file\n"
        "  --password     change an officer's password, after that officer's current one\n"
        "  --remove NAME  remove NAME's login, after the name and password of an officer\n"
        "                 in the file; the last login stays\n"
        "  --list         print the user names, one a line\n"
        "  --office DIR   (root) make DIR an office of the guard prisonrec, and set its\n"
        "                 first login there\n"
        "  --help         show this help\n"
        "  --version      show the version\n",
        options};
    guard::begin();
    commandline::arguments given;
    if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
        return *ended;
    }
    if (given.options.size() > 1) {
        return commandline::refuse(described, "takes one option at a time");
    }
    std::string chosen = given.options.empty() ? std::string() : given.options.front().first;
    if (std::optional<int> refused =
            chosen == "office" ? guard::makeoffice("prisonrec-setup", given.value("office", ""))
                               : guard::inoffice("prisonrec-setup")) {
        return *refused;
    }
    if (chosen == "list") {
        if (std::optional<int> refused = signin::officer("prisonrec-setup")) {
            return *refused;
        }
        return setup::listofficers();
    }
    return setup::converse(chosen, given.value("remove", ""));
}
