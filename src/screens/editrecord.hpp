// The menu's editrecord screen. Changes one field of a record, or all but its ID, in place in the
// data file.
#pragma once

namespace screens {

void editrecord();

} // namespace screens
