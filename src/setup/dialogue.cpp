// The dialogues of prisonrec-setup: the questions each asks, the refusals that end them, and
// the one change each writes.
#include "setup/dialogue.hpp"

#include "audit/attempts.hpp"
#include "audit/change.hpp"
#include "audit/trail.hpp"
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "files/error.hpp"
#include "records/datafile.hpp"
#include "settings/settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <exception>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

namespace setup {
namespace {

using console::print;

// On a terminal a wrong answer may be given again, as often as this in all.
constexpr int terminaltries = 3;

// Why the login was not set: said on standard error, `standing` added only once the refusal
// stands, since on a terminal the operator may yet answer again.
struct refusal {
    std::string reason;
    std::string standing{};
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

// The settings file's logins, or nothing where there is no file; a refusal where it cannot be
// read or is malformed.
std::variant<std::optional<settings::logins>, refusal> currentlogins() {
    std::variant<bool, refusal> exists = settingsfileexists();
    if (const refusal *why = std::get_if<refusal>(&exists)) {
        return *why;
    }
    if (!std::get<bool>(exists)) {
        return std::optional<settings::logins>();
    }
    files::result<settings::logins> read = settings::readfile();
    if (!read) {
        return refusal{files::describe(read.why()) + "; remove it to set the login afresh"};
    }
    return std::optional<settings::logins>(*read);
}

// Where the officers' options are needed in place of the plain dialogue.
refusal severallogins(std::size_t count) {
    return refusal{std::string(settings::settingsfilename) + " holds " + std::to_string(count) +
                   " logins; give --password, --add, --remove or --list"};
}

// Waits before the answer to an attempt at an officer's password where that name's attempts are
// slowed (see audit/attempts.hpp), a refused one noted in the trail first, naming the user name
// typed where it is an officer's and UNKNOWN where not.
void noteattempt(const settings::logins &officers, const std::string &typed, bool accepted,
                 std::string_view what) {
    std::string named =
        settings::find(officers, typed) != nullptr ? typed : std::string(audit::unknownname);
    std::int64_t wait = 0;
    if (accepted) {
        std::time_t now = std::time(nullptr);
        wait = audit::waitbefore(audit::recentattempts(named, now), now);
    } else {
        wait = audit::noteattempt({"", "prisonrec-setup"}, audit::setuprefusedevent(named, what),
                                  named)
                   .wait;
    }
    if (wait > 0) {
        print("\nTOO MANY WRONG PASSWORDS FOR THIS NAME: THE ANSWER COMES IN " +
              std::to_string(wait) + " SECONDS");
        console::waitfor(std::chrono::seconds(wait));
    }
}

// Changing the one login needs its current password; `current` is the logins the change is
// allowed against, as the file holds them once the password is typed.
refused checkcurrentpassword(std::optional<settings::logins> &current) {
    files::result<settings::logins> read = settings::readfile();
    if (read && read->size() > 1) {
        return severallogins(read->size());
    }
    if (read) {
        refused wrong = withtries([&read]() -> refused {
            print("\nCURRENT PASSWORD:");
            console::secret typed;
            readsecret(typed);
            read = settings::readfile();
            if (read && read->size() == 1) {
                bool right = settings::matches(typed.text(), read->front().password);
                noteattempt(*read, read->front().username, right, "current");
                if (!right) {
                    return refusal{"the current password is wrong", "; the login is unchanged"};
                }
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
    if (read->size() > 1) {
        return severallogins(read->size());
    }
    current = *read;
    return std::nullopt;
}

// A new password asked twice and hashed, for the user name: into `made`.
refused asknewpassword(const std::string &username, std::optional<settings::login> &made) {
    refused why = withtries([&username, &made]() -> refused {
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
    if (!why && !made) {
        return refusal{"the password cannot be hashed"};
    }
    return why;
}

// A user name for a new login, one word; `taken` gives the refusal of a name that may not be
// used, or nothing.
template <class check>
refused asknewname(std::string_view prompt, std::string &username, check taken) {
    return withtries([&]() -> refused {
        print(prompt);
        username = console::readline();
        if (std::optional<std::string_view> problem = settings::usernameproblem(username)) {
            return refusal{std::string(*problem)};
        }
        return taken(username);
    });
}

// Writes the logins in place of `replacing` under the directory's lock, the change's line in the
// trail first, as `officer` (empty where no one's password allowed it): kept once the file is
// written, undone where it is not. No line, no change. `unchanged` ends every refusal.
refused writechange(const settings::logins &officers,
                    const std::optional<settings::logins> &replacing, const std::string &officer,
                    const audit::event &what, std::string_view unchanged) {
    audit::change change({officer, "prisonrec-setup"});
    if (!change) {
        return refusal{files::describe(change.failure()) + std::string(unchanged)};
    }
    bool noted = false;
    files::result<> written = change.make(what, [&] {
        noted = true;
        return settings::writefile(officers, replacing, change.lock());
    });
    if (!written) {
        return refusal{files::describe(written.why()) + (noted ? "" : std::string(unchanged))};
    }
    return std::nullopt;
}

// The plain dialogue: the first login, or a new user name and password for the one login.
refused setlogin() {
    print("\n\tSETTING THE LOGIN OF PRISONREC\n");
    std::optional<settings::logins> replacing;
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
    refused why = asknewname("\nUSER NAME (ONE WORD):", username,
                             [](const std::string &) -> refused { return std::nullopt; });
    if (why) {
        return why;
    }
    std::optional<settings::login> made;
    if (why = asknewpassword(username, made); why) {
        return why;
    }
    std::string was = replacing ? replacing->front().username : std::string();
    audit::event what = !replacing        ? audit::setupevent("added", username)
                        : was == username ? audit::setupevent("password", username)
                                          : audit::setupevent("renamed", username);
    if (replacing && was != username) {
        what.details["was"] = audit::textvalue(was);
    }
    if (why = writechange({*made}, replacing, was, what, "; the login is unchanged"); why) {
        return why;
    }
    console::printline(std::string("\n\tTHE LOGIN IS SET IN ") + settings::settingsfilename);
    return std::nullopt;
}

// What the officers' options end with where the settings are left as they were.
constexpr std::string_view unchanged = "; the settings are unchanged";

// The settings file's logins, which the officers' options need; a refusal where there are none.
std::variant<settings::logins, refusal> existinglogins() {
    std::variant<std::optional<settings::logins>, refusal> read = currentlogins();
    if (const refusal *why = std::get_if<refusal>(&read)) {
        return *why;
    }
    const std::optional<settings::logins> &officers = std::get<0>(read);
    if (!officers) {
        return refusal{std::string(settings::settingsfilename) +
                       " is missing; prisonrec-setup without an option sets the first login"};
    }
    return *officers;
}

// The user name and password of an officer of the file, asked with the prompts; `officer` is who
// they are and `current` the logins the change is allowed against, as the file holds them once the
// password is typed. The refusal does not tell whether the name or the password was wrong.
refused checkofficer(std::string_view nameprompt, std::string_view passwordprompt,
                     std::string &officer, settings::logins &current) {
    return withtries([&]() -> refused {
        print(nameprompt);
        officer = console::readline();
        print(passwordprompt);
        console::secret typed;
        readsecret(typed);
        files::result<settings::logins> read = settings::readfile();
        if (!read) {
            return refusal{files::describe(read.why()) + std::string(unchanged)};
        }
        bool right = settings::accepts(*read, officer, typed.text());
        noteattempt(*read, officer, right, "officer");
        if (!right) {
            return refusal{"the user name or the password is wrong", std::string(unchanged)};
        }
        current = *read;
        return std::nullopt;
    });
}

// Why the officer cannot be removed from the logins, or nothing.
refused removalproblem(const settings::logins &officers, const std::string &name) {
    if (settings::find(officers, name) == nullptr) {
        return refusal{name + " has no login in " + settings::settingsfilename +
                       std::string(unchanged)};
    }
    if (officers.size() == 1) {
        return refusal{name + " has the last login, which cannot be removed" +
                       std::string(unchanged)};
    }
    return std::nullopt;
}

refused addofficer() {
    print("\n\tADDING AN OFFICER TO PRISONREC\n");
    std::variant<settings::logins, refusal> existing = existinglogins();
    if (const refusal *why = std::get_if<refusal>(&existing)) {
        return *why;
    }
    std::string officer;
    settings::logins current;
    if (refused why = checkofficer("\nYOUR USER NAME:", "\nYOUR PASSWORD:", officer, current)) {
        return why;
    }
    std::string username;
    refused why = asknewname("\nNEW OFFICER'S USER NAME (ONE WORD):", username,
                             [&current](const std::string &name) -> refused {
                                 if (settings::find(current, name) != nullptr) {
                                     return refusal{name + " has a login already"};
                                 }
                                 return std::nullopt;
                             });
    if (why) {
        return why;
    }
    std::optional<settings::login> made;
    if (why = asknewpassword(username, made); why) {
        return why;
    }
    settings::logins changed = current;
    changed.push_back(*made);
    if (why =
            writechange(changed, current, officer, audit::setupevent("added", username), unchanged);
        why) {
        return why;
    }
    console::printline("\n\tTHE LOGIN OF " + username + " IS ADDED TO " +
                       settings::settingsfilename);
    return std::nullopt;
}

refused changepassword() {
    print("\n\tCHANGING THE PASSWORD OF AN OFFICER OF PRISONREC\n");
    std::variant<settings::logins, refusal> existing = existinglogins();
    if (const refusal *why = std::get_if<refusal>(&existing)) {
        return *why;
    }
    std::string officer;
    settings::logins current;
    if (refused why = checkofficer("\nUSER NAME:", "\nCURRENT PASSWORD:", officer, current)) {
        return why;
    }
    std::optional<settings::login> made;
    if (refused why = asknewpassword(officer, made)) {
        return why;
    }
    settings::logins changed = current;
    for (settings::login &each : changed) {
        if (each.username == officer) {
            each = *made;
        }
    }
    if (refused why = writechange(changed, current, officer, audit::setupevent("password", officer),
                                  unchanged)) {
        return why;
    }
    console::printline("\n\tTHE PASSWORD OF " + officer + " IS CHANGED IN " +
                       settings::settingsfilename);
    return std::nullopt;
}

refused removeofficer(const std::string &name) {
    print("\n\tREMOVING AN OFFICER FROM PRISONREC\n");
    std::variant<settings::logins, refusal> existing = existinglogins();
    if (const refusal *why = std::get_if<refusal>(&existing)) {
        return *why;
    }
    if (refused why = removalproblem(std::get<settings::logins>(existing), name)) {
        return why;
    }
    std::string officer;
    settings::logins current;
    if (refused why = checkofficer("\nYOUR USER NAME:", "\nYOUR PASSWORD:", officer, current)) {
        return why;
    }
    // The file may have changed before the password was typed.
    if (refused why = removalproblem(current, name)) {
        return why;
    }
    settings::logins changed;
    for (const settings::login &each : current) {
        if (each.username != name) {
            changed.push_back(each);
        }
    }
    if (refused why =
            writechange(changed, current, officer, audit::setupevent("removed", name), unchanged)) {
        return why;
    }
    console::printline("\n\tTHE LOGIN OF " + name + " IS REMOVED FROM " +
                       settings::settingsfilename);
    return std::nullopt;
}

} // namespace

// --list: the user names, one a line, on standard output; nothing is asked.
int listofficers() {
    files::result<settings::logins> read = settings::readfile();
    if (!read) {
        std::fputs(("prisonrec-setup: " + files::describe(read.why()) + "\n").c_str(), stderr);
        return commandline::exitrefused;
    }
    std::string text;
    for (const settings::login &each : *read) {
        text += each.username + "\n";
    }
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fputs("prisonrec-setup: the list cannot be written\n", stderr);
        return commandline::exitfailed;
    }
    return commandline::exitdone;
}

int converse(std::string_view chosen, std::string_view removed) {
    // The terminal's character set, for the columns that line editing erases; nothing else
    // of the locale, so that every text written stays as it is whatever the environment.
    std::setlocale(LC_CTYPE, "");
    console::takecontrol();
    console::standardchannel standard;
    console::attach(standard);
    console::sessionend end{commandline::exitdone};
    std::optional<std::string> said;
    try {
        refused why = chosen == "add"        ? addofficer()
                      : chosen == "password" ? changepassword()
                      : chosen == "remove"   ? removeofficer(std::string(removed))
                                             : setlogin();
        if (why) {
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

} // namespace setup
