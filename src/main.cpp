// prisonrec: keeps the records of prisoners in the data file of the working directory. The
// entry point: the banner and the main menu, from which each choice runs one screen.
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "screens/addrecord.hpp"
#include "screens/deleterecord.hpp"
#include "screens/editrecord.hpp"
#include "screens/searchrecord.hpp"
#include "screens/viewrecord.hpp"

#include <array>

namespace {

using console::print;
using console::printline;

constexpr const char *publisher = "https://prisonrec.example.org";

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
    console::endsession(console::exitfinished);
}

// The screens by their menu choices 1 to 5; 6 ends the program.
constexpr std::array<void (*)(), 5> screensbychoice = {
    screens::addrecord,  screens::searchrecord, screens::editrecord,
    screens::viewrecord, screens::deleterecord,
};

[[noreturn]] void menu() {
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

} // namespace

int main() {
    console::takecontrol();
    console::standardchannel standard;
    console::attach(standard);
    console::sessionend end{console::exitfinished};
    try {
        showbanner();
        menu();
    } catch (const console::sessionend &ended) {
        end = ended;
    }
    console::detach();
    console::restoreterminal();
    if (end.signal != 0) {
        console::endbysignal(end.signal);
    }
    return end.status;
}
