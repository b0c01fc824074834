// The entries of the trail "prisonrec.audit": what each event says, as JSON, and the texts and
// records in it. A text that is valid UTF-8 is a JSON string; any other is an object
// {"escaped": "..."} whose string holds the bytes with `\\` for a backslash and `\xNN` for each
// byte that is not part of a valid UTF-8 character, so that every byte comes back out as it went
// in. A record is an object of the eighteen fields by name, in the order they are stored; a
// field is its text as a string where only zero bytes follow the text, otherwise escaped, with
// every byte up to its last non-zero one (zero bytes as \x00), so that a record read back from
// the trail is the record that went in, byte for byte.
#pragma once

#include "records/prisoner.hpp"

#include <nlohmann/json.hpp>
#include <openssl/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace audit {

using json = nlohmann::ordered_json;

// The longest line of the trail, its line break included. A change whose records do not fit in
// one line is written as several (see trail.hpp); a longer line is no entry.
inline constexpr std::size_t linelimit = std::size_t{1} << 20;
// The deepest that a line nests: the line, an array of records, a record, a field's escaped text.
inline constexpr int deepestnesting = 4;
// The highest seq a line may carry.
inline constexpr std::uint64_t highestseq = std::uint64_t{1} << 63;

// One line of the trail as JSON, read strictly, the one way every reader of the trail reads a
// line: nothing for a line that is no JSON, that repeats a key in an object, or that nests deeper
// than `deepestnesting`. Its length is the reader's to bound (a trail of the old format has longer
// lines).
std::optional<json> parseline(std::string_view line);

// What a line is: the first line naming the trail's format, an entry (an object with a seq from 1
// to `highestseq` and a string prev), or neither, and why: no such object, a seq out of range, a
// line longer than `linelimit`.
enum class linekind { head, entry, noentry, badseq, toolong };
linekind kindof(const json &line);
// An entry's seq (0 for a line that is no entry).
std::uint64_t seqof(const json &line);
// The words for a line that is no entry, after "line N: ".
std::string_view noentrywords(linekind kind);

// The trail's first line: its format, its version, and the random identifier of this trail, 32
// small hexadecimal digits. The first entry's prev is this line's hash.
inline constexpr std::string_view trailformat = "prisonrec.audit";
inline constexpr std::uint64_t trailversion = 2;
std::string headline(std::string_view identifier);
std::string newidentifier();

// A text as the trail keeps it, and back: nothing where the value is neither form.
json textvalue(std::string_view text);
std::optional<std::string> textfrom(const json &value);

// A whole record as an object of its eighteen fields, and back: nothing where the object is not
// such a record (a field missing, unknown, malformed or wider than the record holds it).
json recordvalue(const records::prisoner &record);
std::optional<records::prisoner> recordfrom(const json &value);
// The text of `recordvalue(record).dump()`, byte for byte, made without building the value: a
// tenth of the time, for the records of a large import, which are made in threads. Written at
// `out`, which has room for `recordtextmost` bytes; gives the end of what was written.
inline constexpr std::size_t recordtextmost = 4096;
char *recordtext(const records::prisoner &record, char *out);
std::string recordtext(const records::prisoner &record);
// One field's value, and back into the record: false when it does not fit.
json fieldvalue(std::span<const char> field);
bool setfieldfrom(std::span<char> field, const json &value);

// What happened: the event's name and the keys of its own, which follow the keys every line has.
struct event {
    std::string name;
    json details = json::object();
};

// An accepted login, and a refused one: the user name typed (never any key of the password).
event loginevent(std::string_view officer);
event loginrefusedevent(std::string_view typed);
// The refusal that ends the session: the third.
event loginlockedevent(std::string_view typed);
// An officer's user name and password, or the current password, refused by setup: the user name
// typed (never any key of the password) and what was refused, "officer" or "current".
event setuprefusedevent(std::string_view typed, std::string_view refused);
// A wrong password at the delete screen, the ID asked for where known.
event deleterefusedevent(std::string_view id = {});
// A record added: the whole new record.
event addevent(const records::prisoner &record);
// A record changed in place: the changed fields alone, before and after.
event editevent(const records::prisoner &before, const records::prisoner &after);
// Every record of the ID removed, whole, in the order the file held them.
event deleteevent(std::string_view id, std::span<const records::prisoner> removed);
// Records imported from the named input: how many, and each record whole under "added".
event importevent(std::string_view input, std::span<const records::prisoner> added);
// The same without "added", for a line whose records are given one at a time (see
// `trail::appendstreamed`).
event importhead(std::string_view input, std::uint64_t count);
// The repair of the data file: what it changed, in its own words (no record text).
event repairevent(const json &changed);
// The login settings changed by setup: "added", "removed" or "password", and whose.
event setupevent(std::string_view action, std::string_view officer);
// The records of the delete at line `deleted` put back, after the records there.
event restoreevent(std::uint64_t deleted, std::span<const records::prisoner> restored);

// The SHA-256 of the bytes, in small hexadecimal digits, and the `prev` of the first line.
std::string sha256hex(std::string_view bytes);
// The same into 64 characters, without allocating: for the lines of a whole trail, in threads.
void sha256hex(std::string_view bytes, std::span<char, 64> hex);
inline const std::string zerohash(64, '0');

// The same of bytes that come in pieces: `hex` is the hash of all the pieces added before it.
class sha256sum {
public:
    sha256sum();
    ~sha256sum();
    sha256sum(const sha256sum &) = delete;
    sha256sum &operator=(const sha256sum &) = delete;
    void add(std::string_view bytes);
    std::string hex();

private:
    EVP_MD_CTX *context;
};

} // namespace audit
