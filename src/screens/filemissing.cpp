// The words for a data file that is absent or cannot be opened, shared by every screen.
#include "screens/filemissing.hpp"

#include "console/console.hpp"

namespace screens {

void reportfilemissing() {
    console::print("\nTHE FILE DOES NOT EXIST");
    console::print("\nPRESS ANY KEY TO GO BACK.");
    console::getkey();
}

} // namespace screens
