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
    std::size_t kept = field.empty() ? 0 : std::min(text.size(), field.size() - 1);
    std::fill(std::copy_n(text.begin(), kept, field.begin()), field.end(), '\0');
}

bool fieldequals(std::span<const char> field, std::string_view typed) {
    return fieldtext(field) == typed;
}

namespace {
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

bool fieldequalsignoringcase(std::span<const char> field, std::string_view typed) {
    std::string_view stored = fieldtext(field);
    return std::equal(stored.begin(), stored.end(), typed.begin(), typed.end(),
                      [](char x, char y) { return folded(x) == folded(y); });
}

} // namespace records
