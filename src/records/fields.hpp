// The eighteen fields of a record, in the order they are stored: the one table of their names,
// offsets and widths. The tools name a field by it in their reports and in the header line of a
// CSV file; anything else that needs a field by name reads it here. The screens keep their own
// texts for the fields beside their prompts.
#pragma once

#include "records/prisoner.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace records {

struct fieldplace {
    std::string_view name;
    std::size_t offset;
    std::size_t width;

    // The field's bytes in the record.
    std::span<const char> in(const prisoner &record) const {
        return {reinterpret_cast<const char *>(&record) + offset, width};
    }
    std::span<char> in(prisoner &record) const {
        return {reinterpret_cast<char *>(&record) + offset, width};
    }
};

// The layout on disk, which never changes: every data file is read by it.
inline constexpr std::array<fieldplace, 18> fieldplaces = {{
    {"id", 0, 10},
    {"name", 10, 30},
    {"age", 40, 6},
    {"gender", 46, 10},
    {"weight", 56, 20},
    {"height", 76, 20},
    {"haircolor", 96, 20},
    {"eyecolor", 116, 20},
    {"crime", 136, 40},
    {"place", 176, 20},
    {"court", 196, 20},
    {"lawyer", 216, 20},
    {"conviction", 236, 50},
    {"startdate", 286, 20},
    {"enddate", 306, 20},
    {"contact", 326, 20},
    {"relation", 346, 20},
    {"phone", 366, 20},
}};

// The struct lays the record out as the table says, with nothing between its fields.
static_assert([] {
    constexpr std::array<std::size_t, fieldplaces.size()> offsets = {
        offsetof(prisoner, id),         offsetof(prisoner, name),      offsetof(prisoner, age),
        offsetof(prisoner, gender),     offsetof(prisoner, weight),    offsetof(prisoner, height),
        offsetof(prisoner, haircolor),  offsetof(prisoner, eyecolor),  offsetof(prisoner, crime),
        offsetof(prisoner, place),      offsetof(prisoner, court),     offsetof(prisoner, lawyer),
        offsetof(prisoner, conviction), offsetof(prisoner, startdate), offsetof(prisoner, enddate),
        offsetof(prisoner, contact),    offsetof(prisoner, relation),  offsetof(prisoner, phone),
    };
    std::size_t end = 0;
    for (std::size_t at = 0; at < fieldplaces.size(); ++at) {
        if (fieldplaces[at].offset != offsets[at] || fieldplaces[at].offset != end) {
            return false;
        }
        end += fieldplaces[at].width;
    }
    return end == recordsize;
}());

// The place in the table of the field so named, or nothing.
constexpr std::optional<std::size_t> fieldnamed(std::string_view name) {
    for (std::size_t at = 0; at < fieldplaces.size(); ++at) {
        if (fieldplaces[at].name == name) {
            return at;
        }
    }
    return std::nullopt;
}

} // namespace records
