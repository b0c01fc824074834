// The 17-line form in which the search, edit and list screens show a whole record.
#pragma once

#include "records/prisoner.hpp"

namespace records {

// Prints every field but the ID, each after its label and a line break of its own, gender
// before age. A field's text is printed as it stands, at most the field's width; nothing is
// printed after the last field.
void showrecord(const prisoner &record);

} // namespace records
