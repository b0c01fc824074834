// The eighteen fields of a record by name, in the order they are stored: what the tools name a
// field by in their reports and in the header line of a CSV file.
#pragma once

#include "records/prisoner.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace admin {

struct fieldplace {
    std::string_view name;
    std::size_t offset;
    std::size_t width;
};

inline constexpr std::array<fieldplace, 18> fieldplaces = {{
    {"id", offsetof(records::prisoner, id), sizeof records::prisoner::id},
    {"name", offsetof(records::prisoner, name), sizeof records::prisoner::name},
    {"age", offsetof(records::prisoner, age), sizeof records::prisoner::age},
    {"gender", offsetof(records::prisoner, gender), sizeof records::prisoner::gender},
    {"weight", offsetof(records::prisoner, weight), sizeof records::prisoner::weight},
    {"height", offsetof(records::prisoner, height), sizeof records::prisoner::height},
    {"haircolor", offsetof(records::prisoner, haircolor), sizeof records::prisoner::haircolor},
    {"eyecolor", offsetof(records::prisoner, eyecolor), sizeof records::prisoner::eyecolor},
    {"crime", offsetof(records::prisoner, crime), sizeof records::prisoner::crime},
    {"place", offsetof(records::prisoner, place), sizeof records::prisoner::place},
    {"court", offsetof(records::prisoner, court), sizeof records::prisoner::court},
    {"lawyer", offsetof(records::prisoner, lawyer), sizeof records::prisoner::lawyer},
    {"conviction", offsetof(records::prisoner, conviction), sizeof records::prisoner::conviction},
    {"startdate", offsetof(records::prisoner, startdate), sizeof records::prisoner::startdate},
    {"enddate", offsetof(records::prisoner, enddate), sizeof records::prisoner::enddate},
    {"contact", offsetof(records::prisoner, contact), sizeof records::prisoner::contact},
    {"relation", offsetof(records::prisoner, relation), sizeof records::prisoner::relation},
    {"phone", offsetof(records::prisoner, phone), sizeof records::prisoner::phone},
}};

// The field's bytes in the record.
std::span<const char> fieldof(const records::prisoner &record, const fieldplace &place);
std::span<char> fieldof(records::prisoner &record, const fieldplace &place);

// The place of the field so named, or nothing.
std::optional<std::size_t> fieldnamed(std::string_view name);

// Whether the ID is one the add screen would take: not empty, at most 9 bytes, no blank, tab or
// line break in it; nothing when it is, otherwise what is wrong with it.
std::optional<std::string_view> idproblem(std::string_view id);

} // namespace admin
