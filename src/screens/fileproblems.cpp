// The words for a data file that is absent, cannot be opened or cannot be read, and for a change
// the trail could not take, shared by every screen.
#include "screens/fileproblems.hpp"

#include "console/console.hpp"

#include <cerrno>

namespace screens {

std::optional<std::string_view> unopenedreason(const files::error &failed) {
    switch (failed.errnum) {
    case EACCES:
        return "\nTHE FILE COULD NOT BE OPENED...PERMISSION DENIED.";
    case EROFS:
        return "\nTHE FILE COULD NOT BE OPENED...THE DISK IS READ-ONLY.";
    case EPERM: // immutable or append-only
        return "\nTHE FILE COULD NOT BE OPENED...IT IS MARKED UNCHANGEABLE.";
    case ELOOP:
        return "\nTHE FILE IS A SYMBOLIC LINK...IT IS NOT USED.";
    default:
        return std::nullopt;
    }
}

void reportunopened(const files::error &failed) {
    console::print(unopenedreason(failed).value_or("\nTHE FILE DOES NOT EXIST"));
    console::print("\nPRESS ANY KEY TO GO BACK.");
    console::getkey();
}

void reportreadfailure() {
    console::printline("\nSYSTEM ERROR...THE FILE COULD NOT BE READ TO ITS END.");
}

std::string unnotedwords(std::string_view notdone) {
    return "THE CHANGE COULD NOT BE NOTED IN THE TRAIL..." + std::string(notdone);
}

} // namespace screens
