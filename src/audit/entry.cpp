// The entries of the trail: texts, records and events as JSON.
#include "audit/entry.hpp"

#include "records/fields.hpp"
#include "text/text.hpp"

#include <openssl/evp.h>

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <new>
#include <unordered_set>
#include <vector>

namespace audit {
namespace {

// Turns texts, records and events into the JSON of the trail's lines and back, and hashes bytes.
// Reading starts at parseline, which drives a strict builder over the line; kindof sorts the
// result, and textfrom, setfieldfrom and recordfrom take the values apart. Writing rests on
// textvalue and fieldvalue, which choose between a plain string and the escaped form, and goes up
// through recordvalue to the event makers. recordtext writes a record's JSON straight into a
// buffer, so it and fieldvalue must choose the same form for the same field.
json recordsvalue(std::span<const records::prisoner> list) {
    json values = json::array();
    for (const records::prisoner &record : list) {
        values.push_back(recordvalue(record));
    }
    return values;
}

// Builds the document of one line from the parser's events, refusing (false, which stops the
// parse) a key repeated in its object and nesting deeper than the format's. The parser itself
// keeps no recursion, so that a line of a hundred thousand brackets is refused at its fifth.
class strictbuilder {
public:
    // The document is filled in through this reference while the parse runs, so after a refusal it
    // may hold part of a line; parseline drops it then.
    explicit strictbuilder(json &into) : root(into) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(json::number_integer_t value) { return put(value); }
    bool number_unsigned(json::number_unsigned_t value) { return put(value); }
    bool number_float(json::number_float_t value, const std::string & /*text*/) {
        return put(value);
    }
    bool string(std::string &value) { return put(std::move(value)); }
    // Asked for by the parser's interface; JSON text has no binary values.
    static bool binary(json::binary_t & /*value*/) { return false; }
    bool start_object(std::size_t /*count*/) { return open(json::object()); }
    bool start_array(std::size_t /*count*/) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string &name) {
        level &now = levels.back();
        // The set takes its own copy of the name before the move below, so it still knows the key
        // once the value has carried now.key away: {"a":1,"a":2} stops at the second "a".
        if (!now.keys.insert(name).second) {
            return false;
        }
        now.key = std::move(name);
        return true;
    }
    // Returning false makes sax_parse give false for malformed text, where the library's plain
    // parse would throw.
    static bool parse_error(std::size_t /*at*/, const std::string & /*token*/,
                            const nlohmann::detail::exception & /*problem*/) {
        return false;
    }

private:
    // One object or array still open: its value in the document, the key waiting for its value,
    // and the keys seen so far. An array leaves the last two empty.
    struct level {
        // Points into the document. It stays good while the level is open, because the container
        // around it gets no new element until this one closes, so nothing moves.
        json *value;
        std::string key;
        std::unordered_set<std::string> keys;
    };

    // Puts the value where the parse stands; the place it took.
    json *place(json &&value) {
        // With nothing open, the value is the whole document. That may be a bare number or string,
        // which kindof sorts out as no entry.
        if (levels.empty()) {
            root = std::move(value);
            return &root;
        }
        level &now = levels.back();
        if (now.value->is_array()) {
            now.value->push_back(std::move(value));
            return &now.value->back();
        }
        // Past the key check, which saw it is new: appended without the object's own search.
        auto &pairs = now.value->get_ref<json::object_t &>();
        // The waiting key is moved out here; the next call of key() gives it a new value before it
        // is used again.
        pairs.Container::emplace_back(std::move(now.key), std::move(value));
        return &pairs.Container::back().second;
    }
    bool put(json &&value) {
        place(std::move(value));
        return true;
    }
    bool open(json &&value) {
        // The size is the number of containers open now, so [[[[ passes and a fifth bracket is
        // refused before anything is placed for it.
        if (levels.size() >= static_cast<std::size_t>(deepestnesting)) {
            return false;
        }
        // Placed before the new level is pushed, since place() puts the value into the level at
        // the back, which must still be the parent.
        json *made = place(std::move(value));
        levels.push_back({made, {}, {}});
        return true;
    }
    bool close() {
        levels.pop_back();
        return true;
    }

    json &root;
    std::vector<level> levels;
};

} // namespace

std::optional<json> parseline(std::string_view line) {
    json parsed;
    strictbuilder builder(parsed);
    // The last argument demands that the input end after the value, so that a line such as {} {}
    // is refused and not read as its first object.
    if (!json::sax_parse(line.begin(), line.end(), &builder, json::input_format_t::json, true)) {
        return std::nullopt;
    }
    return parsed;
}

// Sorts by shape alone. It never gives toolong, because a parsed value no longer shows the length
// of its line.
linekind kindof(const json &line) {
    if (!line.is_object()) {
        return linekind::noentry;
    }
    auto seq = line.find("seq");
    auto prev = line.find("prev");
    // The format is looked at only when seq or a string prev is missing. A line that has both is
    // an entry or a badseq even if it names the format too, and one with a seq but no prev is
    // never a head.
    if (seq == line.end() || prev == line.end() || !prev->is_string()) {
        auto format = line.find("format");
        return format != line.end() && *format == trailformat && !line.contains("seq")
                   ? linekind::head
                   : linekind::noentry;
    }
    // The parser gives an unsigned number only for whole numbers from 0 to 2^64-1. So -1, 1.0 and
    // anything larger fail the first test, and 0 fails the second.
    bool whole = seq->is_number_unsigned() && seq->get<std::uint64_t>() >= 1 &&
                 seq->get<std::uint64_t>() <= highestseq;
    return whole ? linekind::entry : linekind::badseq;
}

std::uint64_t seqof(const json &line) {
    // The kind is checked first because [] on a const object needs the key to be there.
    return kindof(line) == linekind::entry ? line["seq"].get<std::uint64_t>() : 0;
}

std::string_view noentrywords(linekind kind) {
    switch (kind) {
    case linekind::badseq:
        return "not an entry of the trail (its seq is no whole number from 1 to 2^63)";
    case linekind::head:
        return "not an entry of the trail (a first line of the trail's format, here)";
    case linekind::toolong:
        return "not an entry of the trail (longer than the 1 MiB a line may be; not read)";
    default:
        return "not an entry of the trail (no JSON object with seq and prev)";
    }
}

// The JSON type keeps keys in the order given, so the bytes of this line, and with them its hash,
// depend on the order written here.
std::string headline(std::string_view identifier) {
    return json{{"format", trailformat}, {"version", trailversion}, {"trail", identifier}}.dump();
}

std::string newidentifier() {
    std::array<unsigned char, 16> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may give fewer bytes than asked for, so each round asks for the rest, after
        // those already filled.
        ssize_t some = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (some <= 0) {
            break;
        }
        got += static_cast<std::size_t>(some);
    }
    if (got < bytes.size()) {
        // No random source: what differs from run to run, hashed.
        std::string seed = std::to_string(std::time(nullptr)) + "/" + std::to_string(getpid()) +
                           "/" + std::to_string(reinterpret_cast<std::uintptr_t>(&got));
        // Half of the 64 digits, to give the same length as the 16 random bytes written as two
        // digits each.
        return sha256hex(seed).substr(0, 32);
    }
    std::string hex;
    for (unsigned char byte : bytes) {
        // High half first: the byte 0xa7 becomes "a7".
        hex += "0123456789abcdef"[byte >> 4];
        hex += "0123456789abcdef"[byte & 0xf];
    }
    return hex;
}

json textvalue(std::string_view text) {
    // A zero byte is valid UTF-8, yet it sends the text to the escaped form; setfieldfrom refuses
    // a plain string that holds one.
    if (text::isutf8(text) && text.find('\0') == std::string_view::npos) {
        return std::string(text);
    }
    return json{{"escaped", text::escape(text, text::escaping::kept)}};
}

std::optional<std::string> textfrom(const json &value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    // The object must have the one key "escaped" and nothing beside it.
    if (value.is_object() && value.size() == 1 && value.contains("escaped") &&
        value["escaped"].is_string()) {
        return text::unescape(value["escaped"].get_ref<const std::string &>());
    }
    return std::nullopt;
}

json fieldvalue(std::span<const char> field) {
    std::string_view bytes(field.data(), field.size());
    std::string_view text = records::fieldtext(field);
    std::size_t kept = bytes.find_last_not_of('\0');
    // The length up to the last non-zero byte, or 0 for a field of zeros. With the bytes "ab",
    // zero, "c", zero it is 4 while the text is 2 long, so the field is written escaped with 4
    // bytes; "ab" and zeros gives 2 and 2, a plain string.
    kept = kept == std::string_view::npos ? 0 : kept + 1;
    if (kept <= text.size() && text::isutf8(text)) {
        return std::string(text);
    }
    return json{{"escaped", text::escape(bytes.substr(0, kept), text::escaping::kept)}};
}

bool setfieldfrom(std::span<char> field, const json &value) {
    std::optional<std::string> bytes = textfrom(value);
    // Everything is checked before the first write, so a refused value leaves the field as it was.
    // A text as wide as the field fits, and then no zero byte follows it.
    if (!bytes || bytes->size() > field.size() ||
        (value.is_string() && bytes->find('\0') != std::string::npos)) {
        return false;
    }
    // Cleared first so that no byte of a longer old text stays behind a shorter new one.
    std::fill(field.begin(), field.end(), '\0');
    std::copy(bytes->begin(), bytes->end(), field.begin());
    return true;
}

json recordvalue(const records::prisoner &record) {
    json value = json::object();
    for (const records::fieldplace &place : records::fieldplaces) {
        value[std::string(place.name)] = fieldvalue(place.in(record));
    }
    return value;
}

namespace {

// Writes the text at `out` as a JSON string, as the JSON library writes it: a quote and a
// backslash escaped, the control bytes as \b, \t, \n, \f, \r or \u00xx, every other byte as it is;
// at most 6 bytes for each byte and 2 more. Gives the end of what was written.
char *jsonstring(std::string_view bytes, char *out) {
    *out++ = '"';
    for (char each : bytes) {
        // char may be signed, and then a byte from 0x80 up would compare as negative and be taken
        // for a control byte.
        auto byte = static_cast<unsigned char>(each);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            *out++ = each;
            continue;
        }
        *out++ = '\\';
        // The backslash is already written; each case adds only what follows it.
        switch (byte) {
        case '"':
        case '\\':
            *out++ = each;
            break;
        case '\b':
            *out++ = 'b';
            break;
        case '\t':
            *out++ = 't';
            break;
        case '\n':
            *out++ = 'n';
            break;
        case '\f':
            *out++ = 'f';
            break;
        case '\r':
            *out++ = 'r';
            break;
        default:
            out = std::copy_n("u00", 3, out);
            *out++ = text::hexdigits[byte >> 4];
            *out++ = text::hexdigits[byte & 0xf];
        }
    }
    *out++ = '"';
    return out;
}

// Gathers the bits of all the bytes, so the top bit of the result is set if any byte has it: 0x41
// and 0xc3 give 0xc3. An empty text passes.
bool onlyascii(std::string_view bytes) {
    unsigned char any = 0;
    for (char byte : bytes) {
        any |= static_cast<unsigned char>(byte);
    }
    return any < 0x80;
}

// The most `recordtext` writes: each field's name and punctuation, and each of its bytes escaped
// in 6 bytes of JSON at the most (5 as \\xHH where the field is written escaped).
constexpr std::size_t textbound() {
    std::size_t most = 2;
    for (const records::fieldplace &place : records::fieldplaces) {
        constexpr std::string_view punctuation = ",\"\":{\"escaped\":\"\"}";
        // Counts the longer, escaped form for each field. A field of width 10 with a name of two
        // letters adds 2 + 18 + 60 = 80.
        most += place.name.size() + punctuation.size() + 6 * place.width;
    }
    return most;
}
// recordtext doesn't check its room while writing, so this keeps it within the buffer: a field
// added or widened past the bound stops the build.
static_assert(textbound() <= recordtextmost);

} // namespace

char *recordtext(const records::prisoner &record, char *out) {
    // The first field is led by the opening brace and each later one by a comma.
    char separator = '{';
    for (const records::fieldplace &place : records::fieldplaces) {
        *out++ = separator;
        separator = ',';
        out = jsonstring(place.name, out);
        *out++ = ':';
        // As fieldvalue decides, without its copies.
        std::span<const char> field = place.in(record);
        std::string_view bytes(field.data(), field.size());
        std::string_view stored = records::fieldtext(field);
        std::size_t kept = bytes.find_last_not_of('\0');
        kept = kept == std::string_view::npos ? 0 : kept + 1;
        // The same choice as in fieldvalue, which must change along with it. The ASCII test comes
        // first only to spare most texts the full UTF-8 check; it can't change the answer.
        if (kept <= stored.size() && (onlyascii(stored) || text::isutf8(stored))) {
            out = jsonstring(stored, out);
        } else {
            constexpr std::string_view escaped = "{\"escaped\":";
            out = std::copy(escaped.begin(), escaped.end(), out);
            // The escaped text passes through jsonstring as well, which doubles its backslashes: a
            // zero byte is \x00 in the text and \\x00 in the line.
            out = jsonstring(text::escape(bytes.substr(0, kept), text::escaping::kept), out);
            *out++ = '}';
        }
    }
    *out++ = '}';
    return out;
}

std::string recordtext(const records::prisoner &record) {
    // Made at the full bound first, since the writer needs the room, then cut to what was written.
    std::string text(recordtextmost, '\0');
    text.resize(static_cast<std::size_t>(recordtext(record, text.data()) - text.data()));
    return text;
}

std::optional<records::prisoner> recordfrom(const json &value) {
    // With the count equal and each known name found below, no unknown key can be left over.
    if (!value.is_object() || value.size() != records::fieldplaces.size()) {
        return std::nullopt;
    }
    records::prisoner record{};
    for (const records::fieldplace &place : records::fieldplaces) {
        auto found = value.find(place.name);
        // A value that doesn't fit refuses the whole record; the fields filled before it go with
        // the local copy.
        if (found == value.end() || !setfieldfrom(place.in(record), *found)) {
            return std::nullopt;
        }
    }
    return record;
}

event loginevent(std::string_view officer) { return {"login", {{"user", textvalue(officer)}}}; }

event loginrefusedevent(std::string_view typed) {
    return {"loginrefused", {{"user", textvalue(typed)}}};
}

event loginlockedevent(std::string_view typed) {
    return {"loginlocked", {{"user", textvalue(typed)}}};
}

// `refused` goes in as it is, without textvalue, so it has to be valid UTF-8.
event setuprefusedevent(std::string_view typed, std::string_view refused) {
    return {"setuprefused", {{"user", textvalue(typed)}, {"refused", refused}}};
}

event deleterefusedevent(std::string_view id) { return {"deleterefused", {{"id", textvalue(id)}}}; }

event addevent(const records::prisoner &record) {
    return {"add",
            {{"id", textvalue(records::fieldtext(record.id))}, {"after", recordvalue(record)}}};
}

event editevent(const records::prisoner &before, const records::prisoner &after) {
    json was = json::object();
    json now = json::object();
    for (const records::fieldplace &place : records::fieldplaces) {
        std::span<const char> old = place.in(before);
        std::span<const char> changed = place.in(after);
        // Compares every byte of the field, also those after the text, so a change that doesn't
        // show in the text is still recorded.
        if (!std::equal(old.begin(), old.end(), changed.begin())) {
            was[std::string(place.name)] = fieldvalue(old);
            now[std::string(place.name)] = fieldvalue(changed);
        }
    }
    // The ID is the one before the change, so an edit of the ID itself stands under the old one.
    // Two equal records give empty "before" and "after".
    return {"edit",
            {{"id", textvalue(records::fieldtext(before.id))}, {"before", was}, {"after", now}}};
}

event deleteevent(std::string_view id, std::span<const records::prisoner> removed) {
    return {"delete", {{"id", textvalue(id)}, {"removed", recordsvalue(removed)}}};
}

event importevent(std::string_view input, std::span<const records::prisoner> added) {
    // Built on importhead so that both forms begin with the same keys in the same order, with
    // "added" last.
    event made = importhead(input, added.size());
    made.details["added"] = recordsvalue(added);
    return made;
}

event importhead(std::string_view input, std::uint64_t count) {
    return {"import", {{"input", textvalue(input)}, {"count", count}}};
}

event repairevent(const json &changed) { return {"repair", {{"changed", changed}}}; }

event setupevent(std::string_view action, std::string_view officer) {
    return {"setup", {{"action", std::string(action)}, {"user", textvalue(officer)}}};
}

event restoreevent(std::uint64_t deleted, std::span<const records::prisoner> restored) {
    // The ID is taken from the first record put back; an empty list gives an empty ID.
    std::string_view id = restored.empty() ? "" : records::fieldtext(restored.front().id);
    return {"restore",
            {{"id", textvalue(id)}, {"of", deleted}, {"restored", recordsvalue(restored)}}};
}

void sha256hex(std::string_view bytes, std::span<char, 64> hex) {
    // The digest fetched once and a context per thread: the implicit fetch of EVP_sha256() takes
    // a lock shared by every thread on each line.
    static EVP_MD *const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    struct context {
        EVP_MD_CTX *made = EVP_MD_CTX_new();
        ~context() { EVP_MD_CTX_free(made); }
    };
    // Each thread keeps one context until it ends. The init call below starts it afresh, so
    // nothing of an earlier hash carries over.
    thread_local context reused;
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    // If any step here fails, the one-shot call below hashes all the bytes again from the start,
    // without the kept context.
    if (sha256 == nullptr || reused.made == nullptr ||
        EVP_DigestInit_ex2(reused.made, sha256, nullptr) != 1 ||
        EVP_DigestUpdate(reused.made, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(reused.made, digest.data(), &length) != 1) {
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    }
    text::writehex(digest, hex);
}

std::string sha256hex(std::string_view bytes) {
    std::string hex(64, '0');
    sha256hex(bytes, std::span<char, 64>(hex.data(), 64));
    return hex;
}

sha256sum::sha256sum() : context(EVP_MD_CTX_new()) {
    if (context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
        throw std::bad_alloc();
    }
}

sha256sum::~sha256sum() { EVP_MD_CTX_free(context); }

// Where the pieces are divided makes no difference: "ab" then "c" gives the hash of "abc".
void sha256sum::add(std::string_view bytes) {
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
}

// Finishing ends the hash in the context, so call this once, after the last add.
std::string sha256sum::hex() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return text::hexof(digest);
}

} // namespace audit
