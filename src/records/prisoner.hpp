// The prisoner record: 386 bytes of fixed-width text fields, stored on disk exactly as laid
// out here, with no header and nothing between records.
//
// A field holds a text of at most width-1 characters ended by a zero byte; the bytes after
// that zero carry no meaning. A field without a zero byte reads as text of its full width and
// no further.
#pragma once

#include "text/text.hpp"

#include <cstddef>
#include <span>
#include <string_view>

namespace records {

struct prisoner {
    char id[10];         // offset   0, width 10: the key of the record
    char name[30];       // offset  10, width 30
    char age[6];         // offset  40, width  6
    char gender[10];     // offset  46, width 10
    char weight[20];     // offset  56, width 20
    char height[20];     // offset  76, width 20
    char haircolor[20];  // offset  96, width 20
    char eyecolor[20];   // offset 116, width 20
    char crime[40];      // offset 136, width 40
    char place[20];      // offset 176, width 20: where the prisoner was convicted
    char court[20];      // offset 196, width 20
    char lawyer[20];     // offset 216, width 20
    char conviction[50]; // offset 236, width 50
    char startdate[20];  // offset 286, width 20: the day the punishment started
    char enddate[20];    // offset 306, width 20: the day the punishment ends
    char contact[20];    // offset 326, width 20: the emergency contact's name
    char relation[20];   // offset 346, width 20: the contact's relation to the prisoner
    char phone[20];      // offset 366, width 20: the contact's phone number
};

inline constexpr std::size_t recordsize = 386;

static_assert(sizeof(prisoner) == recordsize);
static_assert(alignof(prisoner) == 1);
// The offsets and widths are checked against the table of fields, records/fields.hpp.

// The working record: the one record that lives for the whole run.
extern prisoner a;

// One field named apart from any record, so that a table of fields says which field and the code
// that walks it says which record: `fieldof<&prisoner::name>.in(a)`.
struct recordfield {
    std::span<char> (*writable)(prisoner &record);
    std::span<const char> (*readable)(const prisoner &record);

    std::span<char> in(prisoner &record) const { return writable(record); }
    std::span<const char> in(const prisoner &record) const { return readable(record); }
};

template <auto member>
inline constexpr recordfield fieldof = {
    [](prisoner &record) -> std::span<char> { return record.*member; },
    [](const prisoner &record) -> std::span<const char> { return record.*member; },
};

// The field's text: up to its first zero byte, or its full width when it has none.
std::string_view fieldtext(std::span<const char> field);

// Stores at most width-1 bytes of the text (up to any zero byte in it, never cutting a UTF-8
// character), then zero bytes to the field's end: as a typed line is stored.
void setfield(std::span<char> field, std::string_view text);

// Whether the field's text equals the typed text, whole (the typed text is never cut). Defined
// here, since every scan makes one such comparison for each record of the file.
inline bool fieldequals(std::span<const char> field, std::string_view typed);
// The same, with both folded by `text::foldcase`.
inline bool fieldequalsfolded(std::span<const char> field, std::string_view typed);

namespace comparing {

// Whether the field's text may equal a typed text of this length: a zero byte right after that
// many characters, or none at all when they fill the field. Most records of a scan already
// differ here or at their first characters, so these come first.
inline bool haslength(std::span<const char> field, std::size_t length) {
    return length <= field.size() && (length == field.size() || field[length] == '\0');
}

// A typed text with a zero byte in it equals no field's text, which ends at its first zero.
inline bool haszero(std::string_view typed) { return typed.find('\0') != std::string_view::npos; }

template <class same>
bool textequals(std::span<const char> field, std::string_view typed, same equal) {
    if (!haslength(field, typed.size())) {
        return false;
    }
    for (std::size_t at = 0; at < typed.size(); ++at) {
        if (!equal(field[at], typed[at])) {
            return false;
        }
    }
    return !haszero(typed);
}

} // namespace comparing

bool fieldequals(std::span<const char> field, std::string_view typed) {
    return comparing::textequals(field, typed, [](char x, char y) { return x == y; });
}

bool fieldequalsfolded(std::span<const char> field, std::string_view typed) {
    return comparing::textequals(
        field, typed, [](char x, char y) { return text::foldcase(x) == text::foldcase(y); });
}

} // namespace records
