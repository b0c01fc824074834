// Reading, writing and comparing the text of a record's fields.
#include "records/prisoner.hpp"

#include "records/fields.hpp"
#include "text/text.hpp"

#include <algorithm>

namespace records {

prisoner a{};

std::string_view fieldtext(std::span<const char> field) {
    auto end = std::find(field.begin(), field.end(), '\0');
    return {field.data(), static_cast<std::size_t>(end - field.begin())};
}

// As the console stores a typed line, so that a field set here and one typed in never differ.
void setfield(std::span<char> field, std::string_view text) { text::storetext(field, text); }

} // namespace records
