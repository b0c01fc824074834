// Pages through every record of the data file, one key press each.
//
// There is no way to leave early: each record waits for its key, and one more key follows the
// last, after the file is closed.
#include "screens/viewrecord.hpp"

#include "console/console.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "screens/display.hpp"
#include "screens/fileproblems.hpp"

namespace screens {

void viewrecord() {
    using console::print;
    using console::printline;
    using records::a;
    console::clearscreen();
    printline("\n\n\t\t***************************");
    print("\t\t   * LIST OF PRISONERS *");
    printline("\n\t\t***************************\n");
    records::datafile file(progressline);
    if (!file.openreading()) {
        reportunopened(file.openfailure());
        return;
    }
    while (file.readrecord(a)) {
        printline("||NOTE:-PRESS ENTER KEY TO LOAD OTHER RECORDS||");
        showrecord(a);
        console::getkey();
        printline("\n");
    }
    if (file.failed()) {
        reportreadfailure();
    }
    file.close();
    console::getkey();
}

} // namespace screens
