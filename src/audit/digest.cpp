// The digest of a line: read quickly where the line is laid out as the trail writes it (no space,
// no escape in any string, whole numbers), fully through JSON otherwise.
#include "audit/digest.hpp"

#include "records/fields.hpp"

#include <charconv>
#include <cstring>

namespace audit {
namespace {

using records::prisoner;

constexpr std::uint32_t allfields = (1u << records::fieldplaces.size()) - 1;
constexpr int deepest = 64; // nesting the quick reading follows; deeper lines take the full one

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
        for (; at != end; ++at) {
            auto byte = static_cast<unsigned char>(*at);
            if (byte == '"') {
                out = std::string_view(from, static_cast<std::size_t>(at - from));
                ++at;
                return !wide || isutf8text(out);
            }
            if (byte < 0x20 || byte == '\\') {
                return false;
            }
            wide = wide || byte >= 0x80;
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
        do {
            if (object && !(text(ignored) && take(':'))) {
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
    const char *at;
    const char *end;
};

// A string value alone, as its text.
bool textalone(std::string_view value, std::string_view &out) {
    plainjson reading(value);
    return reading.text(out) && reading.ended();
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
            std::string_view name, text;
            if (!reading.text(name) || !reading.take(':')) {
                return false;
            }
            std::optional<std::size_t> at = records::fieldnamed(name);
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
    enum key { seq, prev, event, id, after, before, removed, added, restored, keys };
    static constexpr std::array<std::string_view, keys> names = {
        "seq", "prev", "event", "id", "after", "before", "removed", "added", "restored"};
    std::array<std::string_view, keys> values{};
    std::array<bool, keys> seen{};
    plainjson reading(line);
    if (!reading.take('{')) {
        return false;
    }
    if (!reading.take('}')) {
        do {
            std::string_view name, value;
            if (!reading.text(name) || !reading.take(':') || !reading.span(value)) {
                return false;
            }
            for (std::size_t at = 0; at < keys; ++at) {
                if (names[at] == name) {
                    if (seen[at]) {
                        return false;
                    }
                    seen[at] = true;
                    values[at] = value;
                    break;
                }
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
        return true; // an object, but no entry
    }
    std::string_view number = values[seq];
    auto [stop, problem] = std::from_chars(number.data(), number.data() + number.size(), made.seq);
    if (problem != std::errc() || stop != number.data() + number.size() ||
        !textalone(values[prev], made.prev)) {
        return false;
    }
    std::string_view text;
    if (seen[event] && !textalone(values[event], text)) {
        return false;
    }
    made.event.assign(text);
    if (seen[id]) {
        if (!textalone(values[id], text)) {
            return false;
        }
        made.id.emplace(text);
    }
    made.entry = true;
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
        json parsed = json::parse(line, nullptr, false);
        if (!parsed.is_object()) {
            return;
        }
        auto seq = parsed.find("seq");
        auto prev = parsed.find("prev");
        if (seq == parsed.end() || !seq->is_number_unsigned() || prev == parsed.end() ||
            !prev->is_string()) {
            return;
        }
        made.entry = true;
        made.seq = seq->get<std::uint64_t>();
        made.decoded = prev->get<std::string>();
        made.prev = made.decoded;
        auto event = parsed.find("event");
        made.event = event != parsed.end() && event->is_string() ? event->get<std::string>() : "";
        made.id = textof(parsed, "id");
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
    made.seq = 0;
    made.prev = {};
    made.decoded.clear();
    made.event.clear();
    made.id.reset();
    made.whole.clear();
    made.unreadable = false;
    made.beforefields = made.afterfields = 0;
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

} // namespace audit
