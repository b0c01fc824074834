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
#include "files/error.hpp"
#include "settings/settings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <variant>

namespace {

using console::print;

// On a terminal a wrong answer may be given again, as often as this in all.
constexpr int terminaltries = 3;

// Why the login was not set: said on standard error, `standing` added only once the refusal
// stands, since on a terminal the operator may yet answer again.
struct refusal {
    std::string reason;
    std::string standing = "";
};

// What a step of the dialogue ends with: nothing when it went on, or the refusal that ends it.
using refused = std::optional<refusal>;

// A password as typed: masked keys up to Enter on a terminal, a line anywhere else.
void readsecret(console::secret &into) {
    if (console::isterminal()) {
        into.readmasked(console::secret::capacity, true);
    } else {
        into.readline();
    }
}

// Asks one question, which gives a refusal for a wrong answer. On a terminal the operator is
// told why and asked again, up to `terminaltries` times in all; anywhere else the first
// refusal stands.
template <class question> refused withtries(question ask) {
    for (int left = console::isterminal() ? terminaltries : 1;; --left) {
        refused why = ask();
        if (!why || left <= 1) {
            return why;
        }
        print("\n" + why->reason + "; try again");
    }
}

// Whether there is a settings file to replace; a refusal where that cannot be told.
std::variant<bool, refusal> settingsfileexists() {
    struct stat status {};
    if (lstat(settings::settingsfilename, &status) == 0) {
        return true;
    }
    if (errno != ENOENT) {
        std::string doing =
            std::string("cannot tell whether ") + settings::settingsfilename + " exists";
        return refusal{files::describe(files::posixerror(doing, "", errno))};
    }
    return false;
}

// Changing a login needs its current password; `current` is the login it allows to be replaced,
// as the file holds it once the password is typed.
refused checkcurrentpassword(std::optional<settings::login> &current) {
    files::result<settings::login> read = settings::readfile();
    if (read) {
        refused wrong = withtries([&read]() -> refused {
            print("\nCURRENT PASSWORD:");
            console::secret typed;
            readsecret(typed);
            read = settings::readfile();
            if (read && !settings::matches(typed.text(), read->password)) {
                return refusal{"the current password is wrong", "; the login is unchanged"};
            }
            return std::nullopt;
        });
        if (wrong) {
            return wrong;
        }
    }
    if (!read) {
        return refusal{files::describe(read.why()) + "; remove it to set the login afresh"};
    }
    current = *read;
    return std::nullopt;
}

refused setlogin() {
    print("\n\tSETTING THE LOGIN OF PRISONREC\n");
    std::optional<settings::login> replacing;
    std::variant<bool, refusal> exists = settingsfileexists();
    if (const refusal *why = std::get_if<refusal>(&exists)) {
        return *why;
    }
    if (std::get<bool>(exists)) {
        if (refused why = checkcurrentpassword(replacing)) {
            return why;
        }
    }
    std::string username;
    refused why = withtries([&username]() -> refused {
        print("\nUSER NAME (ONE WORD):");
        username = console::readline();
        if (std::optional<std::string_view> problem = settings::usernameproblem(username)) {
            return refusal{std::string(*problem)};
        }
        return std::nullopt;
    });
    if (why) {
        return why;
    }
    std::optional<settings::login> made;
    why = withtries([&username, &made]() -> refused {
        print("\nPASSWORD (FOUR CHARACTERS):");
        console::secret password;
        readsecret(password);
        if (std::optional<std::string_view> problem = settings::passwordproblem(password.text())) {
            return refusal{std::string(*problem)};
        }
        print("\nPASSWORD AGAIN:");
        console::secret again;
        readsecret(again);
        if (again.text() != password.text()) {
            return refusal{"the two passwords differ"};
        }
        made = settings::makelogin(username, password.text());
        return std::nullopt;
    });
    if (why) {
        return why;
    }
    if (!made) {
        return refusal{"the password cannot be hashed"};
    }
    if (files::result<> written = settings::writefile(*made, replacing); !written) {
        return refusal{files::describe(written.why())};
    }
    console::printline(std::string("\n\tTHE LOGIN IS SET IN ") + settings::settingsfilename);
    return std::nullopt;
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
    // The terminal's character set, for the columns that line editing erases; nothing else
    // of the locale, so that every text written stays as it is whatever the environment.
    std::setlocale(LC_CTYPE, "");
    console::takecontrol();
    console::standardchannel standard;
    console::attach(standard);
    console::sessionend end{commandline::exitdone};
    std::optional<std::string> said;
    try {
        if (refused why = setlogin()) {
            said = why->reason + why->standing;
            end.status = commandline::exitrefused;
            console::printline("");
        }
    } catch (const console::sessionend &ended) {
        end = ended;
        if (!said && ended.signal == 0) {
            said = (ended.reason.empty() ? std::string("the dialogue ended") : ended.reason) +
                   " before the login was set; the login is unchanged";
        }
    } catch (const std::exception &failure) {
        end.status = commandline::exitfailed;
        said = std::string(dynamic_cast<const std::bad_alloc *>(&failure) != nullptr
                               ? "the memory ran out"
                               : "the program failed") +
               " before the login was set; the login is unchanged";
    }
    console::detach();
    console::restoreterminal();
    if (said) {
        std::fputs(("prisonrec-setup: " + *said + "\n").c_str(), stderr);
    }
    if (end.signal != 0) {
        console::endbysignal(end.signal);
    }
    return end.status;
}
