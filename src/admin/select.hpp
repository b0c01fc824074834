// Choosing records by the text of their fields, as an officer looks for a prisoner: a field's
// whole text or a part of it, letters compared in any case. Case is folded by Unicode's rules
// through GNU libunistring, so that accented Latin, Greek and Cyrillic letters match in either case
// too
// ("JOSÉ" finds "José", "ΣΩΚΡΆΤΗΣ" finds "σωκράτης"), and the two texts are compared in one
// canonical form, so that a letter typed with a combining accent matches the same letter
// stored precomposed.
#pragma once

#include "records/prisoner.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace admin {

// The text case-folded and in one canonical form (NFC of the full case fold of its NFD): two
// texts a person reads as the same but for letter case give the same bytes. A byte that is not
// part of well-formed UTF-8 becomes U+FFFD, which no typed text holds by mistake.
std::string foldedtext(std::string_view text);

// One condition on a field: its whole text, or a part of it, folded as above.
struct condition {
    std::size_t field = 0; // in the table of fields
    bool whole = true;     // `=` the whole text; `~` a part of it
    std::string folded;    // the text looked for, folded
    std::string given;     // the condition as given, for messages

    bool holds(const records::prisoner &record) const;
};

// Reads "FIELD=TEXT" or "FIELD~TEXT": a field name of the table in any letter case, then the
// first `=` or `~`, then the text (which may itself hold either). Nothing when it is no such
// condition, and `problem` says why.
std::optional<condition> readcondition(std::string_view given, std::string &problem);

// Every condition at once: a record is chosen when each holds. None chooses every record.
struct selection {
    std::vector<condition> conditions;

    bool chooses(const records::prisoner &record) const {
        return std::ranges::all_of(conditions,
                                   [&record](const condition &each) { return each.holds(record); });
    }
};

} // namespace admin
