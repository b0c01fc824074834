// The menu's searchrecord screen. Finds records by ID, ignoring letter case, and shows each in
// full.
#pragma once

namespace screens {

void searchrecord();

} // namespace screens
