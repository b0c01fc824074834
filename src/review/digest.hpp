// What the verification and the restore need of a line of the trail: its hash, its seq and prev,
// its event and ID, and the records or fields it carries. Made in several threads at once, a line
// in place, without a JSON document where the line is laid out as the trail writes it; any other
// line takes the full JSON parse, so that a line is judged the same however it is laid out.
#pragma once

#include "audit/entry.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace review {

using audit::json;
using audit::linekind;
using audit::zerohash;

struct digest {
    std::uint64_t number = 0;
    std::array<char, 64> own{}; // the line's hash
    bool entry = false;         // a JSON object with a seq from 1 to 2^63 and a string prev
    linekind kind = linekind::noentry;
    std::uint64_t seq = 0;
    std::uint64_t part = 0;  // of a part line, which of its change's lines it is, from 1
    std::uint64_t parts = 0; // of a change's own line, how many part lines came before it
    // Into the line's bytes, or into `decoded` where the line took the full parse; valid while
    // the line's bytes are and the digest stays where it was made.
    std::string_view prev;
    std::string decoded;
    std::string event;
    std::optional<std::string> id;
    std::vector<records::prisoner> whole; // an add's record; a delete's, import's or restore's
    bool unreadable = false;              // a record of it cannot be read back
    records::prisoner before, after;      // an edit's fields, those of the masks alone
    std::uint32_t beforefields = 0, afterfields = 0;
    // A `decided` line's: the seq of the change in doubt that it found not made (0 for none).
    std::uint64_t notmade = 0;
    // No entry follows it in its batch, so that it may be the trail's last: set as the batch goes
    // to the caller, in order.
    bool maybelast = true;

    std::string_view ownhash() const { return {own.data(), own.size()}; }
};

// Makes the digest of line `number` in place, keeping the capacity of its strings and vectors.
void digestline(std::uint64_t number, std::string_view line, digest &made);

// The two ways digestline reads a line (its hash aside): the quick one declines (false, the
// digest then half made) any line it cannot be sure of, which the full one then reads.
bool quickdigest(std::string_view line, digest &made);
void fulldigest(std::string_view line, digest &made);

// The records an event carries whole, under the key of its kind (nothing for other events), and
// those of a line.
const char *recordskey(std::string_view event);
const json &recordsof(const json &line);
std::optional<std::string> textof(const json &line, const char *key);
// A count the line carries under the key ("part", "parts"), 0 where it has none.
std::uint64_t countof(const json &line, const char *key);
// Applies an edit's `before` or `after` to the record; the fields it sets become known.
void applyedit(const json &after, records::prisoner &record, std::uint32_t &known);

} // namespace review
