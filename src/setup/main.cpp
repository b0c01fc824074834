// prisonrec-setup: sets the login of prisonrec, the user name and the password, in the settings
// file of the working directory. Where a settings file exists, the current password is asked
// first. On a terminal the passwords are typed masked, key by key, ended by Enter, and a wrong
// user name, current password, or password pair may be given again, three tries in all; anywhere
// else each answer is one line: the current password (when there is a settings file), the user
// name, the password, the password again, and the first wrong answer ends the dialogue.
//
// Exit status: 0 the login is set; 1 refused, with one line on standard error saying why; 2 input
// ended, or the program failed (memory that ran out), before the login was set. Whatever ends
// it, the settings file is either the old one or the new one, whole.
#include "commandline/commandline.hpp"
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "settings/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace {

using console::print;

// On a terminal a wrong answer may be given again, as often as this in all.
constexpr int terminaltries = 3;

struct refusal {
    std::string reason;
    std::string standing = ""; // added to the reason only once the refusal stands
};

// A password as typed: masked keys up to Enter on a terminal, a line anywhere else.
void readsecret(console::secret &into) {
    if (console::isterminal()) {
        into.readmasked(console::secret::capacity, true);
    } else {
        into.readline();
    }
}

// Asks one question, which throws a refusal for a wrong answer. On a terminal the operator is
// told why and asked again, up to `terminaltries` times in all; anywhere else the first
// refusal stands.
template <class question> void withtries(question ask) {
    for (int left = console::isterminal() ? terminaltries : 1;; --left) {
        try {
            ask();
            return;
        } catch (const refusal &why) {
            if (left <= 1) {
                throw;
            }
            print("\n" + why.reason + "; try again");
        }
    }
}

bool settingsfileexists() {
    struct stat status {};
    if (lstat(settings::settingsfilename, &status) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        throw refusal{std::string("cannot tell whether ") + settings::settingsfilename +
                      " exists (" + std::strerror(errno) + ")"};
    }
    return false;
}

// Changing a login needs its current password; the login it allows to be replaced, as the file
// holds it once the password is typed.
settings::login checkcurrentpassword() {
    std::string problem;
    std::optional<settings::login> current = settings::readfile(problem);
    if (current) {
        withtries([&current, &problem] {
            print("\nCURRENT PASSWORD:");
            console::secret typed;
            readsecret(typed);
            current = settings::readfile(problem);
            if (current && !settings::matches(typed.text(), current->password)) {
                throw refusal{"the current password is wrong", "; the login is unchanged"};
            }
        });
    }
    if (!current) {
        throw refusal{problem + "; remove it to set the login afresh"};
    }
    return *current;
}

void setlogin() {
    print("\n\tSETTING THE LOGIN OF PRISONREC\n");
    std::optional<settings::login> replacing;
    if (settingsfileexists()) {
        replacing = checkcurrentpassword();
    }
    std::string username;
    withtries([&username] {
        print("\nUSER NAME (ONE WORD):");
        username = console::readline();
        if (std::optional<std::string_view> problem = settings::usernameproblem(username)) {
            throw refusal{std::string(*problem)};
        }
    });
    std::optional<settings::login> made;
    withtries([&username, &made] {
        print("\nPASSWORD (FOUR CHARACTERS):");
        console::secret password;
        readsecret(password);
        if (std::optional<std::string_view> problem = settings::passwordproblem(password.text())) {
            throw refusal{std::string(*problem)};
        }
        print("\nPASSWORD AGAIN:");
        console::secret again;
        readsecret(again);
        if (again.text() != password.text()) {
            throw refusal{"the two passwords differ"};
        }
        made = settings::makelogin(username, password.text());
    });
    if (!made) {
        throw refusal{"the password cannot be hashed"};
    }
    std::string problem;
    if (!settings::writefile(*made, replacing, problem)) {
        throw refusal{problem};
    }
    console::printline(std::string("\n\tTHE LOGIN IS SET IN ") + settings::settingsfilename);
}

} // namespace

int main(int argc, char **argv) {
    constexpr commandline::program described = {
        "prisonrec-setup",
        "",
        "Sets or changes the login of prisonrec in prisonrec.conf in the current directory:\n"
        "asks for the current password (when the file exists), the user name and the password\n"
        "twice. Takes no arguments.\n"
        "  --help     show this help\n"
        "  --version  show the version\n",
        {}};
    if (commandline::arguments given;
        std::optional<int> ended = commandline::read(argc, argv, described, given)) {
        return *ended;
    }
    console::takecontrol();
    console::standardchannel standard;
    console::attach(standard);
    console::sessionend end{commandline::exitdone};
    std::optional<std::string> refused;
    try {
        try {
            setlogin();
        } catch (const refusal &why) {
            refused = why.reason + why.standing;
            end.status = commandline::exitrefused;
            console::printline("");
        }
    } catch (const console::sessionend &ended) {
        end = ended;
        if (!refused && ended.signal == 0) {
            refused = std::string(ended.reason != nullptr ? ended.reason : "the dialogue ended") +
                      " before the login was set; the login is unchanged";
        }
    } catch (const std::exception &failure) {
        end.status = commandline::exitfailed;
        refused = std::string(dynamic_cast<const std::bad_alloc *>(&failure) != nullptr
                                  ? "the memory ran out"
                                  : "the program failed") +
                  " before the login was set; the login is unchanged";
    }
    console::detach();
    console::restoreterminal();
    if (refused) {
        std::fputs(("prisonrec-setup: " + *refused + "\n").c_str(), stderr);
    }
    if (end.signal != 0) {
        console::endbysignal(end.signal);
    }
    return end.status;
}
