// Records as the operator sees them, and records made to show every field, for the tests of the
// screens that show them.
#pragma once

#include "records/prisoner.hpp"

#include <string>
#include <string_view>

namespace testsupport {

// The 17 lines of a record as the screens print them: every field but the ID, gender before
// age, each label followed by the separator and the field's text.
std::string fieldlines(const records::prisoner &record, std::string_view separator);
// The record display, where each label is followed by " IS: ".
std::string displayof(const records::prisoner &record);

// A record with a distinct non-empty text in every field, each text ending in the tag.
records::prisoner samplerecord(std::string_view id, char tag);

// The same record with meaningless bytes after the terminator of every field, as a record that
// has been rewritten may carry. Every field must hold a text.
records::prisoner withleftovers(const records::prisoner &record);

} // namespace testsupport
