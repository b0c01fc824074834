// Changes one field of a record, or all but its ID, in place in the data file.
#include "screens/editrecord.hpp"

namespace screens {

void editrecord() {}

} // namespace screens
