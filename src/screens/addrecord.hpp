// The menu's addrecord screen. Adds new records to the data file, one after another, refusing an ID
// that is taken.
#pragma once

namespace screens {

void addrecord();

} // namespace screens
