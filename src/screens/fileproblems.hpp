// What the screens that read the data file say when it cannot be opened or read, and what the
// screens that change it say when the change cannot be noted in the trail.
#pragma once

#include "files/error.hpp"

#include <optional>
#include <string>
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

// The words for a change whose line the trail could not take, and which is therefore not made:
// "THE CHANGE COULD NOT BE NOTED IN THE TRAIL..." and then what was not done, as the screen says
// it ("YOUR RECORD IS NOT ADDED.").
std::string unnotedwords(std::string_view notdone);

} // namespace screens
