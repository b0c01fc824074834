// The login gate, the banner and the main menu.
#include "session/session.hpp"

#include "commandline/exitstatus.hpp"
#include "screens/addrecord.hpp"
#include "screens/deleterecord.hpp"
#include "screens/editrecord.hpp"
#include "screens/searchrecord.hpp"
#include "screens/signedin.hpp"
#include "screens/trailnote.hpp"
#include "screens/viewrecord.hpp"
#include "settings/settings.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <optional>
#include <string>

namespace session {
namespace {

using console::print;
using console::printline;

constexpr const char *publisher = "https://prisonrec.example.org";

constexpr int loginattempts = 3;
constexpr std::size_t longestpassword = 10;

// Where the attempts at a name's password are slowed, says so and waits before the answer.
void slowed(std::int64_t seconds) {
    if (seconds <= 0) {
        return;
    }
    print("\n        TOO MANY WRONG PASSWORDS FOR THIS NAME: THE ANSWER COMES IN " +
          std::to_string(seconds) + " SECONDS");
    console::waitfor(std::chrono::seconds(seconds));
}

// An accepted login stands once the trail holds it. Where its line cannot be written in a
// directory that can take it (a full disk, a lock held too long, a damaged trail), the operator is
// told in one line and the session ends, as a failure, with the reason. Where nothing can be
// written here by this user (a read-only medium, say), the login stands for a session that can
// change nothing, and goes to the system log alone.
void recordlogin(const std::string &officer) {
    screens::signin(officer);
    audit::notedattempt noted = screens::noteattempt(audit::loginevent(officer), officer);
    slowed(noted.wait);
    if (!noted.written && !screens::unwritablehere(noted.written.why())) {
        print("\nSYSTEM ERROR...THE LOGIN CANNOT BE RECORDED.");
        throw console::sessionend{commandline::exitfailed, 0,
                                  files::describe(noted.written.why()) +
                                      "; the login is not accepted"};
    }
}

// The gate before the menu: three attempts at the user name and password of any officer of the
// settings, each written to the trail (the user name typed where it is an officer's, UNKNOWN where
// not, never a key of the password). Once a name's password has been refused too often, by any
// run, each attempt waits before its answer (see audit/attempts.hpp). Returns after an accepted
// attempt, its officer signed in, with the screen cleared; ends the session after the third
// refused one.
void login() {
    for (int failed = 0; failed < loginattempts;) {
        print("\n  **************************  LOGIN FORM  **************************  ");
        print(" \n                       ENTER USERNAME:-");
        std::string username = console::readword();
        print(" \n                       ENTER PASSWORD:-");
        // Enter ends the entry; every other key, Backspace too, is part of the password.
        console::secret password;
        password.readmasked(longestpassword, true);
        bool accepted = settings::acceptslogin(username, password.text());
        if (accepted) {
            recordlogin(username);
            print("  \n\n\n       WELCOME TO TORVANEX !! YOUR LOGIN IS SUCCESSFUL");
            print("\n\n\n\t\t\t\tPress any key to continue...");
            console::getkey();
            console::clearscreen();
            return;
        }
        ++failed;
        // A name that is no officer's may be a password typed into the wrong field.
        std::string named =
            settings::isofficer(username) ? username : std::string(audit::unknownname);
        // A refusal stands whether or not its line could be written.
        slowed(screens::noteattempt(failed < loginattempts ? audit::loginrefusedevent(named)
                                                           : audit::loginlockedevent(named),
                                    named)
                   .wait);
        print("\n        SORRY !!!!  LOGIN IS UNSUCESSFUL");
        console::getkey();
    }
    print("\nSorry you have entered the wrong username and password for four times!!!");
    console::getkey();
    console::clearscreen();
    console::endsession(commandline::exitdone);
}

void showbanner() {
    printline("\n\n\t***********************************");
    printline("\t\t*PRISONER RECORD*");
    print("\t***********************************");
}

void showmenu() {
    print("\n\n\t\tMAIN MENU:");
    print("\n\n\tADD RECORD\t[1]");
    print("\n\tSEARCH RECORD\t[2]");
    print("\n\tEDIT RECORD\t[3]");
    print("\n\tVIEW RECORD\t[4]");
    print("\n\tDELETE RECORD\t[5]");
    print("\n\tEXIT\t\t[6]");
    print("\n\n\tENTER YOUR CHOICE:");
}

[[noreturn]] void farewell() {
    console::clearscreen();
    print("\n\n\t\tTHANK YOU FOR USING THIS SOFTWARE \n\t\t THIS PROJECT IS BROUGHT TO YOU BY ");
    print(publisher);
    print(" ");
    console::getkey();
    console::endsession(commandline::exitdone);
}

// The screens by their menu choices 1 to 5; 6 ends the program.
constexpr std::array<void (*)(), 5> screensbychoice = {
    screens::addrecord,  screens::searchrecord, screens::editrecord,
    screens::viewrecord, screens::deleterecord,
};

} // namespace

void menu() {
    for (;;) {
        showmenu();
        std::optional<int> choice = console::readnumber();
        if (choice && *choice >= 1 && *choice <= static_cast<int>(screensbychoice.size())) {
            screensbychoice[static_cast<std::size_t>(*choice - 1)]();
        } else if (choice == 6) {
            farewell();
        } else {
            print("\nYOU ENTERED WRONG CHOICE.");
            print("\nPRESS ANY KEY TO TRY AGAIN");
            console::getkey();
        }
        console::clearscreen();
    }
}

console::sessionend run() {
    try {
        login();
        showbanner();
        menu();
    } catch (const console::sessionend &ended) {
        return ended;
    } catch (const std::bad_alloc &) {
        return {commandline::exitfailed, 0, "the memory ran out"};
    } catch (const std::exception &failure) {
        return {commandline::exitfailed, 0,
                std::string("the program failed (") + failure.what() + ")"};
    }
}

} // namespace session
