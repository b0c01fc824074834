// The fields by name, and the rule for IDs.
#include "admin/fields.hpp"

namespace admin {

std::span<const char> fieldof(const records::prisoner &record, const fieldplace &place) {
    return {reinterpret_cast<const char *>(&record) + place.offset, place.width};
}

std::span<char> fieldof(records::prisoner &record, const fieldplace &place) {
    return {reinterpret_cast<char *>(&record) + place.offset, place.width};
}

std::optional<std::size_t> fieldnamed(std::string_view name) {
    for (std::size_t at = 0; at < fieldplaces.size(); ++at) {
        if (fieldplaces[at].name == name) {
            return at;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> idproblem(std::string_view id) {
    if (id.empty()) {
        return "the ID is empty";
    }
    if (id.size() >= sizeof records::prisoner::id) {
        return "the ID is longer than 9 bytes";
    }
    // The add screen reads the ID as one word: these end it.
    for (char c : id) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            return "the ID holds a blank";
        }
    }
    return std::nullopt;
}

} // namespace admin
