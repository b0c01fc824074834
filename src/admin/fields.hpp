// The tools' view of the fields: the table of records/fields.hpp, and the rule for IDs.
#pragma once

#include "records/fields.hpp"

#include <optional>
#include <string_view>

namespace admin {

using records::fieldnamed;
using records::fieldplace;
using records::fieldplaces;

// Whether the ID is one the add screen would take: not empty, at most 9 bytes, no blank, tab or
// line break in it; nothing when it is, otherwise what is wrong with it.
std::optional<std::string_view> idproblem(std::string_view id);

} // namespace admin
