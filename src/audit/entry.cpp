// The entries of the trail: texts, records and events as JSON.
#include "audit/entry.hpp"

#include "records/fields.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <new>

namespace audit {
namespace {

// The length of the valid UTF-8 character at the start of the bytes, or 0 where there is none.
std::size_t utf8length(std::string_view bytes) {
    auto byte = static_cast<unsigned char>(bytes[0]);
    if (byte < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    std::uint32_t least = 0;
    if ((byte & 0xe0) == 0xc0) {
        length = 2, code = byte & 0x1fu, least = 0x80;
    } else if ((byte & 0xf0) == 0xe0) {
        length = 3, code = byte & 0x0fu, least = 0x800;
    } else if ((byte & 0xf8) == 0xf0) {
        length = 4, code = byte & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (length > bytes.size()) {
        return 0;
    }
    for (std::size_t next = 1; next < length; ++next) {
        auto follow = static_cast<unsigned char>(bytes[next]);
        if ((follow & 0xc0) != 0x80) {
            return 0;
        }
        code = code << 6 | (follow & 0x3fu);
    }
    if (code < least || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
        return 0;
    }
    return length;
}

int hexdigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

std::string hexof(const std::array<unsigned char, 32> &digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(64);
    for (unsigned char byte : digest) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xf];
    }
    return hex;
}

json recordsvalue(std::span<const records::prisoner> list) {
    json values = json::array();
    for (const records::prisoner &record : list) {
        values.push_back(recordvalue(record));
    }
    return values;
}

} // namespace

bool isutf8text(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = utf8length(text.substr(at));
        if (length == 0) {
            return false;
        }
        at += length;
    }
    return true;
}

std::string escapebytes(std::string_view bytes, bool controls) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string escaped;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t length = utf8length(bytes.substr(at));
        auto byte = static_cast<unsigned char>(bytes[at]);
        if (length == 0 || byte == 0 || (controls && (byte < 0x20 || byte == 0x7f))) {
            escaped += "\\x";
            escaped += digits[byte >> 4];
            escaped += digits[byte & 0xf];
            ++at;
        } else if (byte == '\\') {
            escaped += "\\\\";
            ++at;
        } else {
            escaped.append(bytes.substr(at, length));
            at += length;
        }
    }
    return escaped;
}

std::optional<std::string> unescapebytes(std::string_view escaped) {
    std::string bytes;
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] != '\\') {
            bytes += escaped[at];
        } else if (at + 1 < escaped.size() && escaped[at + 1] == '\\') {
            bytes += '\\';
            ++at;
        } else if (at + 3 < escaped.size() && escaped[at + 1] == 'x' &&
                   hexdigit(escaped[at + 2]) >= 0 && hexdigit(escaped[at + 3]) >= 0) {
            bytes += static_cast<char>(hexdigit(escaped[at + 2]) * 16 + hexdigit(escaped[at + 3]));
            at += 3;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

json textvalue(std::string_view text) {
    if (isutf8text(text) && text.find('\0') == std::string_view::npos) {
        return std::string(text);
    }
    return json{{"escaped", escapebytes(text)}};
}

std::optional<std::string> textfrom(const json &value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_object() && value.size() == 1 && value.contains("escaped") &&
        value["escaped"].is_string()) {
        return unescapebytes(value["escaped"].get_ref<const std::string &>());
    }
    return std::nullopt;
}

json fieldvalue(std::span<const char> field) {
    std::string_view bytes(field.data(), field.size());
    std::string_view text = records::fieldtext(field);
    std::size_t kept = bytes.find_last_not_of('\0');
    kept = kept == std::string_view::npos ? 0 : kept + 1;
    if (kept <= text.size() && isutf8text(text)) {
        return std::string(text);
    }
    return json{{"escaped", escapebytes(bytes.substr(0, kept))}};
}

bool setfieldfrom(std::span<char> field, const json &value) {
    std::optional<std::string> bytes = textfrom(value);
    if (!bytes || bytes->size() > field.size() ||
        (value.is_string() && bytes->find('\0') != std::string::npos)) {
        return false;
    }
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

std::optional<records::prisoner> recordfrom(const json &value) {
    if (!value.is_object() || value.size() != records::fieldplaces.size()) {
        return std::nullopt;
    }
    records::prisoner record{};
    for (const records::fieldplace &place : records::fieldplaces) {
        auto found = value.find(place.name);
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
        if (!std::equal(old.begin(), old.end(), changed.begin())) {
            was[std::string(place.name)] = fieldvalue(old);
            now[std::string(place.name)] = fieldvalue(changed);
        }
    }
    return {"edit",
            {{"id", textvalue(records::fieldtext(before.id))}, {"before", was}, {"after", now}}};
}

event deleteevent(std::string_view id, std::span<const records::prisoner> removed) {
    return {"delete", {{"id", textvalue(id)}, {"removed", recordsvalue(removed)}}};
}

event importevent(std::string_view input, std::span<const records::prisoner> added) {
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
    thread_local context reused;
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    if (sha256 == nullptr || reused.made == nullptr ||
        EVP_DigestInit_ex2(reused.made, sha256, nullptr) != 1 ||
        EVP_DigestUpdate(reused.made, bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(reused.made, digest.data(), &length) != 1) {
        EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    }
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t at = 0; at < digest.size(); ++at) {
        hex[2 * at] = digits[digest[at] >> 4];
        hex[2 * at + 1] = digits[digest[at] & 0xf];
    }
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

void sha256sum::add(std::string_view bytes) {
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
}

std::string sha256sum::hex() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return hexof(digest);
}

} // namespace audit
