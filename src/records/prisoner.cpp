// Reading, writing and comparing the text of a record's fields.
#include "records/prisoner.hpp"

#include "console/console.hpp"

#include <algorithm>

namespace records {

prisoner a{};

std::string_view fieldtext(std::span<const char> field) {
    auto end = std::find(field.begin(), field.end(), '\0');
    return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

void setfield(std::span<char> field, std::string_view text) {
    // A zero byte typed in the text ends it, as it would for every reader.
    text = text.substr(0, text.find('\0'));
    // A longer text is cut at a character boundary, never inside a UTF-8 character.
    std::string_view kept = console::cutatcharacter(text, field.empty() ? 0 : field.size() - 1);
    std::fill(std::ranges::copy(kept, field.begin()).out, field.end(), '\0');
}

} // namespace records
