// The tools' view of the fields: the table of records/fields.hpp, the list of their names, and
// the rule for IDs.
#pragma once

#include "records/fields.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace admin {

using records::fieldnamed;
using records::fieldplace;
using records::fieldplaces;

// The names of the fields in the order they are stored, "id, name, ..., phone", for messages
// that say which are known.
std::string fieldnamelist();

// Whether the ID is one the add screen would take: not empty, at most 9 bytes, no blank, tab or
// line break in it; nothing when it is, otherwise what is wrong with it.
std::optional<std::string_view> idproblem(std::string_view id);

} // namespace admin
