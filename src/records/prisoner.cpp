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

namespace {

// Whether the field's text may equal a typed text of this length: a zero byte right after that
// many characters, or none at all when they fill the field. Most records of a scan already
// differ here or at their first byte.
bool haslength(std::span<const char> field, std::size_t length) {
    return length <= field.size() && (length == field.size() || field[length] == '\0');
}

// A typed text with a zero byte in it equals no field's text, which ends at its first zero.
bool haszero(std::string_view typed) { return typed.find('\0') != std::string_view::npos; }

char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

bool fieldequals(std::span<const char> field, std::string_view typed) {
    return haslength(field, typed.size()) &&
           std::equal(typed.begin(), typed.end(), field.begin()) && !haszero(typed);
}

bool fieldequalsignoringcase(std::span<const char> field, std::string_view typed) {
    return haslength(field, typed.size()) &&
           std::equal(typed.begin(), typed.end(), field.begin(),
                      [](char x, char y) { return folded(x) == folded(y); }) &&
           !haszero(typed);
}

} // namespace records
