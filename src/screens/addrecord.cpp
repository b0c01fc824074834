// Adds new records to the data file, one after another, refusing an ID that is taken.
#include "screens/addrecord.hpp"

namespace screens {

void addrecord() {}

} // namespace screens
