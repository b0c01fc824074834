// What every screen that reads the data file says when there is none to read.
#pragma once

namespace screens {

// Tells the operator the data file does not exist and waits for a key; the screen then returns
// to the menu.
void reportfilemissing();

} // namespace screens
