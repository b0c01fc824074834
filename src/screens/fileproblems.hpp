// What the screens that read the data file say when it cannot be read.
#pragma once

namespace screens {

// Tells the operator the data file does not exist and waits for a key; the screen then returns
// to the menu.
void reportfilemissing();

// Tells the operator the data file could not be read to its end, so that what was shown or
// found is not taken for the whole file.
void reportreadfailure();

} // namespace screens
