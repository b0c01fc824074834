// What the screens that read the data file say when it cannot be opened or read.
#pragma once

#include "files/error.hpp"

#include <optional>
#include <string_view>

namespace screens {

// Why the data file could not be opened, in the system's words, for a failure that leaves it
// in place (no permission, a read-only file system, a file marked unchangeable, a symbolic link);
// nothing for one where it is taken as missing.
std::optional<std::string_view> unopenedreason(const files::error &failed);

// Tells the operator the data file does not exist, or why it could not be opened, and waits for
// a key; the screen then returns to the menu.
void reportunopened(const files::error &failed);

// Tells the operator the data file could not be read to its end, so that what was shown or
// found is not taken for the whole file.
void reportreadfailure();

} // namespace screens
