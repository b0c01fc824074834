// The login gate, the banner and the main menu.
#include "session/session.hpp"

#include "commandline/exitstatus.hpp"
#include "screens/addrecord.hpp"
#include "screens/deleterecord.hpp"
#include "screens/editrecord.hpp"
#include "screens/searchrecord.hpp"
#include "screens/signedin.hpp"
#include "screens/viewrecord.hpp"
#include "settings/settings.hpp"

#include <array>
#include <cstddef>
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

// The gate before the menu: three attempts at the user name and password of the settings. Returns
// after an accepted attempt with the screen cleared; ends the session after the third refused one.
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
            screens::signin(username);
            print("  \n\n\n       WELCOME TO TORVANEX !! YOUR LOGIN IS SUCCESSFUL");
            print("\n\n\n\t\t\t\tPress any key to continue...");
            console::getkey();
            console::clearscreen();
            return;
        }
        print("\n        SORRY !!!!  LOGIN IS UNSUCESSFUL");
        ++failed;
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
