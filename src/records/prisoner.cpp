// Reading, writing and comparing the text of a record's fields.
#include "records/prisoner.hpp"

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
    std::size_t kept = field.empty() ? 0 : std::min(text.size(), field.size() - 1);
    std::fill(std::copy_n(text.begin(), kept, field.begin()), field.end(), '\0');
}

} // namespace records
