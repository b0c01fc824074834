// The digest of a line: read quickly where the line is laid out as the trail writes it (no space,
// no escape in any string, whole numbers), fully through JSON otherwise.
#include "review/digest.hpp"

#include "records/fields.hpp"
#include "text/text.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>

namespace review {

using audit::deepestnesting;
using audit::highestseq;
using audit::kindof;
using audit::parseline;
using audit::recordfrom;
using audit::seqof;
using audit::setfieldfrom;
using audit::sha256hex;
using audit::textfrom;
namespace {

using records::prisoner;

constexpr std::uint32_t allfields = (1u << records::fieldplaces.size()) - 1;
// The nesting the quick reading follows, as the strict reading does; a deeper line takes that.
constexpr int deepest = deepestnesting;
// The keys of one object the quick reading tells apart; an object of more takes the full reading.
constexpr std::size_t mostkeys = 32;

// The keys of one object, told apart as the strict reading does.
class keyset {
public:
    // False for a key seen before in the object, or for more keys than the quick reading follows.
    bool add(std::string_view name) {
        auto last = static_cast<unsigned char>(name.empty() ? '\0' : name.back());
        std::uint64_t bit = std::uint64_t{1} << ((name.size() * 31 + last) % 64);
        if ((mask & bit) != 0) {
            for (std::size_t at = 0; at < count; ++at) {
                if (names[at] == name) {
                    return false;
                }
            }
        }
        if (count == names.size()) {
            return false;
        }
        mask |= bit;
        names[count++] = name;
        return true;
    }
    bool has(std::string_view name) const {
        return std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(count), name) !=
               names.begin() + static_cast<std::ptrdiff_t>(count);
    }

private:
    std::array<std::string_view, mostkeys> names{};
    std::size_t count = 0;
    std::uint64_t mask = 0;
};

// Reads the JSON of one line as the trail writes it, and nothing else: every token it accepts
// is one that the full parse reads the same, and every other is refused (false), whereupon the
// line takes the full parse.
class plainjson {
public:
    explicit plainjson(std::string_view line) : at(line.data()), end(line.data() + line.size()) {}

    bool ended() const { return at == end; }
    bool take(char c) {
        if (at == end || *at != c) {
            return false;
        }
        ++at;
        return true;
    }
    char peek() const { return at == end ? '\0' : *at; }

    // A string without escapes or control bytes, of valid UTF-8; its text, as the full parse
    // decodes it.
    bool text(std::string_view &out) {
        if (!take('"')) {
            return false;
        }
        const char *from = at;
        bool wide = false;
        while (at != end) {
            // Eight bytes at a time up to the first that is no plain one: a quote, a backslash, a
            // control or a wide byte. The lowest flag set is exact (the borrows run upwards).
            if (end - at >= 8) {
                constexpr std::uint64_t ones = 0x0101010101010101u;
                constexpr std::uint64_t highs = ones << 7;
                std::uint64_t word;
                std::memcpy(&word, at, sizeof word);
                std::uint64_t quotes = word ^ (ones * '"');
                std::uint64_t slashes = word ^ (ones * '\\');
                std::uint64_t special =
                    (((quotes - ones) & ~quotes) | ((slashes - ones) & ~slashes) |
                     ((word - ones * 0x20) & ~word) | word) &
                    highs;
                if (special == 0) {
                    at += 8;
                    continue;
                }
                at += std::countr_zero(special) / 8;
            }
            switch (kinds[static_cast<unsigned char>(*at)]) {
            case plain:
                ++at;
                break;
            case wide8:
                wide = true;
                ++at;
                break;
            case quote:
                out = std::string_view(from, static_cast<std::size_t>(at - from));
                ++at;
                return !wide || text::isutf8(out);
            default:
                return false;
            }
        }
        return false;
    }

    // A whole number of at most 19 digits (so that the full parse cannot overflow on it).
    bool whole(std::string_view &out) {
        const char *from = at;
        take('-');
        const char *digits = at;
        if (take('0')) {
        } else if (at != end && *at >= '1' && *at <= '9') {
            while (at != end && *at >= '0' && *at <= '9') {
                ++at;
            }
        } else {
            return false;
        }
        if (at - digits > 19 || peek() == '.' || peek() == 'e' || peek() == 'E') {
            return false;
        }
        out = std::string_view(from, static_cast<std::size_t>(at - from));
        return true;
    }

    bool word(std::string_view expected) {
        if (static_cast<std::size_t>(end - at) < expected.size() ||
            std::memcmp(at, expected.data(), expected.size()) != 0) {
            return false;
        }
        at += expected.size();
        return true;
    }

    // Passes over one value of any kind, nested up to `deepest`.
    bool skip(int depth = 0) {
        std::string_view ignored;
        switch (peek()) {
        case '"':
            return text(ignored);
        case 't':
            return word("true");
        case 'f':
            return word("false");
        case 'n':
            return word("null");
        case '{':
        case '[':
            break;
        default:
            return whole(ignored);
        }
        if (depth >= deepest) {
            return false;
        }
        bool object = *at == '{';
        char close = object ? '}' : ']';
        ++at;
        if (take(close)) {
            return true;
        }
        keyset named;
        do {
            if (object && !(text(ignored) && take(':') && named.add(ignored))) {
                return false;
            }
            if (!skip(depth + 1)) {
                return false;
            }
        } while (take(','));
        return take(close);
    }

    // The value that starts here, passed over: its bytes.
    bool span(std::string_view &out) {
        const char *from = at;
        if (!skip(1)) {
            return false;
        }
        out = std::string_view(from, static_cast<std::size_t>(at - from));
        return true;
    }

private:
    // What a byte is inside a string: itself, its end, a byte of a wider character, or one that
    // only an escape or the full parse may have there (a backslash, a control byte).
    enum kind : unsigned char { plain, quote, wide8, refused };
    static constexpr std::array<kind, 256> kinds = [] {
        std::array<kind, 256> made{};
        for (std::size_t byte = 0; byte < made.size(); ++byte) {
            made[byte] = byte < 0x20 || byte == '\\' ? refused
                         : byte == '"'               ? quote
                         : byte >= 0x80              ? wide8
                                                     : plain;
        }
        return made;
    }();

    const char *at;
    const char *end;
};

// The place of the field so named, as records::fieldnamed, sparing the comparison of most names
// by their length and first letter.
std::optional<std::size_t> fieldfor(std::string_view name) {
    for (std::size_t at = 0; at < records::fieldplaces.size(); ++at) {
        std::string_view field = records::fieldplaces[at].name;
        if (field.size() == name.size() && !name.empty() && field[0] == name[0] && field == name) {
            return at;
        }
    }
    return std::nullopt;
}

// An object of fields by name, each a plain string that fits its field, each named once; the
// fields named become known. With `whole`, every field must be named and nothing else.
bool fieldsfrom(std::string_view value, prisoner &record, std::uint32_t &known,
                bool whole = false) {
    plainjson reading(value);
    if (!reading.take('{')) {
        return false;
    }
    std::uint32_t named = 0;
    if (!reading.take('}')) {
        do {
            std::string_view name;
            std::string_view text;
            if (!reading.text(name) || !reading.take(':')) {
                return false;
            }
            std::optional<std::size_t> at = fieldfor(name);
            if (!at) {
                // A key that names no field is passed over by an edit, and makes no record.
                if (whole || !reading.skip(1)) {
                    return false;
                }
                continue;
            }
            std::span<char> field = records::fieldplaces[*at].in(record);
            if ((named >> *at & 1u) != 0 || !reading.text(text) || text.size() > field.size()) {
                return false;
            }
            named |= 1u << *at;
            std::fill(field.begin(), field.end(), '\0');
            std::copy(text.begin(), text.end(), field.begin());
        } while (reading.take(','));
        if (!reading.take('}')) {
            return false;
        }
    }
    known |= named;
    return reading.ended() && (!whole || named == allfields);
}

// A whole record.
bool recordalone(std::string_view value, prisoner &record) {
    std::uint32_t known = 0;
    return fieldsfrom(value, record, known, true);
}

// An array of whole records.
bool recordsalone(std::string_view value, std::vector<prisoner> &into) {
    plainjson reading(value);
    if (!reading.take('[')) {
        return false;
    }
    if (reading.take(']')) {
        return reading.ended();
    }
    do {
        std::string_view each;
        if (reading.peek() != '{' || !reading.span(each) ||
            !recordalone(each, into.emplace_back())) {
            return false;
        }
    } while (reading.take(','));
    return reading.take(']') && reading.ended();
}

} // namespace

const char *recordskey(std::string_view event) {
    if (event == "delete") {
        return "removed";
    }
    if (event == "import") {
        return "added";
    }
    if (event == "restore") {
        return "restored";
    }
    return nullptr;
}

const json &recordsof(const json &line) {
    static const json none = json::array();
    const char *key = recordskey(line.value("event", ""));
    auto found = key != nullptr ? line.find(key) : line.end();
    return found != line.end() && found->is_array() ? *found : none;
}

std::uint64_t countof(const json &line, const char *key) {
    auto found = line.find(key);
    return found != line.end() && found->is_number_unsigned() ? found->get<std::uint64_t>() : 0;
}

std::optional<std::string> textof(const json &line, const char *key) {
    auto found = line.find(key);
    return found == line.end() ? std::nullopt : textfrom(*found);
}

void applyedit(const json &after, prisoner &record, std::uint32_t &known) {
    if (!after.is_object()) {
        return;
    }
    for (const auto &[name, value] : after.items()) {
        if (std::optional<std::size_t> at = records::fieldnamed(name)) {
            if (setfieldfrom(records::fieldplaces[*at].in(record), value)) {
                known |= 1u << *at;
            }
        }
    }
}

bool quickdigest(std::string_view line, digest &made) {
    // The keys read, each of which must appear at most once: with two, the full parse keeps the
    // last.
    enum key { seq, prev, event, id, after, before, removed, added, restored, part, parts, keys };
    auto keyof = [](std::string_view name) -> std::size_t {
        // By length first, and literals, so that the comparisons take no call.
        using namespace std::string_view_literals;
        switch (name.size()) {
        case 2:
            return name == "id"sv ? id : keys;
        case 3:
            return name == "seq"sv ? seq : keys;
        case 4:
            return name == "prev"sv ? prev : name == "part"sv ? part : keys;
        case 5:
            return name == "event"sv   ? event
                   : name == "after"sv ? after
                   : name == "added"sv ? added
                   : name == "parts"sv ? parts
                                       : keys;
        case 6:
            return name == "before"sv ? before : keys;
        case 7:
            return name == "removed"sv ? removed : keys;
        case 8:
            return name == "restored"sv ? restored : keys;
        default:
            return keys;
        }
    };
    // The values' bytes; for prev, event and id where they are strings, their texts.
    std::array<std::string_view, keys> values{};
    std::array<bool, keys> seen{};
    std::array<bool, keys> text{};
    plainjson reading(line);
    if (!reading.take('{')) {
        return false;
    }
    keyset named;
    if (!reading.take('}')) {
        do {
            std::string_view name;
            std::string_view value;
            if (!reading.text(name) || !reading.take(':') || !named.add(name)) {
                return false;
            }
            std::size_t at = keyof(name);
            if (at != keys && seen[at]) {
                return false;
            }
            if ((at == prev || at == event || at == id) && reading.peek() == '"') {
                text[at] = true;
                if (!reading.text(value)) {
                    return false;
                }
            } else if (!reading.span(value)) {
                return false;
            }
            if (at != keys) {
                seen[at] = true;
                values[at] = value;
            }
        } while (reading.take(','));
        if (!reading.take('}')) {
            return false;
        }
    }
    if (!reading.ended()) {
        return false;
    }
    if (!seen[seq] || !seen[prev]) {
        // An object, but no entry; what a first line of the format is, the full reading tells.
        return !named.has("format");
    }
    std::string_view number = values[seq];
    auto [stop, problem] = std::from_chars(number.data(), number.data() + number.size(), made.seq);
    if (problem != std::errc() || stop != number.data() + number.size() || !text[prev] ||
        made.seq == 0 || made.seq > highestseq || (seen[event] && !text[event]) ||
        (seen[id] && !text[id])) {
        return false;
    }
    for (auto [at, into] : {std::pair{part, &made.part}, std::pair{parts, &made.parts}}) {
        std::string_view count = values[at];
        if (seen[at] && (std::from_chars(count.data(), count.data() + count.size(), *into).ptr !=
                             count.data() + count.size() ||
                         count.starts_with('-'))) {
            return false;
        }
    }
    made.prev = values[prev];
    made.event.assign(values[event]);
    if (made.event == "decided") {
        return false; // rare, and read whole
    }
    if (seen[id]) {
        made.id.emplace(values[id]);
    }
    made.entry = true;
    made.kind = linekind::entry;
    if (made.event == "add" && seen[after]) {
        return recordalone(values[after], made.whole.emplace_back());
    }
    if (made.event == "edit") {
        return (!seen[before] || fieldsfrom(values[before], made.before, made.beforefields)) &&
               (!seen[after] || fieldsfrom(values[after], made.after, made.afterfields));
    }
    const char *key = recordskey(made.event);
    if (key == nullptr) {
        return true;
    }
    std::size_t at = made.event == "delete" ? removed : made.event == "import" ? added : restored;
    return !seen[at] || recordsalone(values[at], made.whole);
}

void fulldigest(std::string_view line, digest &made) {
    try {
        std::optional<json> read = parseline(line);
        if (!read) {
            return;
        }
        const json &parsed = *read;
        made.kind = kindof(parsed);
        if (made.kind != linekind::entry) {
            return;
        }
        made.entry = true;
        made.seq = seqof(parsed);
        made.decoded = parsed["prev"].get<std::string>();
        made.part = countof(parsed, "part");
        made.parts = countof(parsed, "parts");
        made.prev = made.decoded;
        auto event = parsed.find("event");
        made.event = event != parsed.end() && event->is_string() ? event->get<std::string>() : "";
        made.id = textof(parsed, "id");
        auto of = parsed.find("of");
        if (made.event == "decided" && !parsed.value("made", true) && of != parsed.end() &&
            of->is_number_unsigned()) {
            made.notmade = of->get<std::uint64_t>();
        }
        if (made.event == "add" && parsed.contains("after")) {
            std::optional<prisoner> record = recordfrom(parsed["after"]);
            made.unreadable = !record;
            if (record) {
                made.whole.push_back(*record);
            }
        } else if (made.event == "edit") {
            if (parsed.contains("before")) {
                applyedit(parsed["before"], made.before, made.beforefields);
            }
            if (parsed.contains("after")) {
                applyedit(parsed["after"], made.after, made.afterfields);
            }
        }
        if (recordskey(made.event) != nullptr) {
            for (const json &each : recordsof(parsed)) {
                std::optional<prisoner> record = recordfrom(each);
                made.unreadable = made.unreadable || !record;
                if (record) {
                    made.whole.push_back(*record);
                }
            }
        }
    } catch (const json::exception &) {
        made.entry = false;
    }
}

namespace {

void clear(digest &made) {
    made.entry = false;
    made.kind = linekind::noentry;
    made.seq = 0;
    made.part = made.parts = 0;
    made.prev = {};
    made.decoded.clear();
    made.event.clear();
    made.id.reset();
    made.whole.clear();
    made.unreadable = false;
    made.beforefields = made.afterfields = 0;
    made.notmade = 0;
}

} // namespace

void digestline(std::uint64_t number, std::string_view line, digest &made) {
    made.number = number;
    sha256hex(line, made.own);
    clear(made);
    if (!quickdigest(line, made)) {
        clear(made);
        fulldigest(line, made);
    }
}

} // namespace review
