// Pages through every record of the data file, one key press each.
#include "screens/viewrecord.hpp"

namespace screens {

void viewrecord() {}

} // namespace screens
