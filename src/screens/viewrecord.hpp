// The menu's viewrecord screen. Pages through every record of the data file, one key press each.
#pragma once

namespace screens {

void viewrecord();

} // namespace screens
