// The list of the fields' names, and the rule for IDs.
#include "admin/fields.hpp"

namespace admin {

std::string fieldnamelist() {
    std::string names;
    for (const fieldplace &place : fieldplaces) {
        names.append(names.empty() ? "" : ", ").append(place.name);
    }
    return names;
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
