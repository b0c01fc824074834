// Finds records by ID, ignoring letter case, and shows each in full.
#include "screens/searchrecord.hpp"

namespace screens {

void searchrecord() {}

} // namespace screens
