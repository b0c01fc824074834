// The menu's deleterecord screen. Removes every record of one ID, behind the password, by rewriting
// the data file.
#pragma once

namespace screens {

void deleterecord();

} // namespace screens
