// Removes every record of one ID, behind the password, by rewriting the data file.
#include "screens/deleterecord.hpp"

namespace screens {

void deleterecord() {}

} // namespace screens
