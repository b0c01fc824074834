// The words for a data file that is absent, cannot be opened or cannot be read, shared by every
// screen.
#include "screens/fileproblems.hpp"

#include "console/console.hpp"

namespace screens {

void reportfilemissing() {
    console::print("\nTHE FILE DOES NOT EXIST");
    console::print("\nPRESS ANY KEY TO GO BACK.");
    console::getkey();
}

void reportreadfailure() {
    console::printline("\nSYSTEM ERROR...THE FILE COULD NOT BE READ TO ITS END.");
}

} // namespace screens
