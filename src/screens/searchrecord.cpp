// Finds records by ID, ignoring letter case, and shows each in full.
//
// Every pass opens the data file afresh and scans it from its first record; the file is closed
// before the operator is asked whether to go on.
#include "screens/searchrecord.hpp"

#include "console/console.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "screens/display.hpp"
#include "screens/fileproblems.hpp"

#include <string>

namespace screens {
namespace {

using console::print;
using console::printline;
using records::a;

void showtitle() {
    console::clearscreen();
    printline("\n\n\t\t*******************************");
    print("\t\t* HERE IS THE SEARCHING MENU *");
    printline("\n\t\t*******************************\n");
}

// One search; false when there is no data file to search.
bool searchonce() {
    print("\n\tENTER THE PRISONER NAME TO BE SEARCHED:");
    console::flushinput();
    console::readline();
    records::datafile file(progressline);
    if (!file.openreading()) {
        reportunopened(file.openfailure());
        return false;
    }
    print("\nENTER PRISONER ID:");
    std::string typed = console::readline();
    console::clearscreen();
    print("\nTHE WHOLE RECORD IS:");
    while (records::found match = file.nextwithid(typed, records::lettercase::ignored)) {
        a = *match.record;
        print("\n");
        showrecord(a);
        print("\n");
    }
    if (file.failed()) {
        reportreadfailure();
    }
    file.close();
    return true;
}

} // namespace

void searchrecord() {
    showtitle();
    int answer = 'Y';
    while (console::isyes(answer)) {
        if (!searchonce()) {
            return;
        }
        print("\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):");
        console::flushinput();
        answer = static_cast<unsigned char>(console::readchar());
    }
    console::getkey();
}

} // namespace screens
