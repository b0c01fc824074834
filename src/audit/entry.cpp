// The entries of the trail: texts, records and events as JSON.
#include "audit/entry.hpp"

#include "records/fields.hpp"
#include "text/text.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <new>

namespace audit {
namespace {

json recordsvalue(std::span<const records::prisoner> list) {
    json values = json::array();
    for (const records::prisoner &record : list) {
        values.push_back(recordvalue(record));
    }
    return values;
}

} // namespace

json textvalue(std::string_view text) {
    if (text::isutf8(text) && text.find('\0') == std::string_view::npos) {
        return std::string(text);
    }
    return json{{"escaped", text::escape(text, text::escaping::kept)}};
}

std::optional<std::string> textfrom(const json &value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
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
    kept = kept == std::string_view::npos ? 0 : kept + 1;
    if (kept <= text.size() && text::isutf8(text)) {
        return std::string(text);
    }
    return json{{"escaped", text::escape(bytes.substr(0, kept), text::escaping::kept)}};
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

namespace {

// Appends the text as a JSON string, as the JSON library writes it: a quote and a backslash
// escaped, the control bytes as \b, \t, \n, \f, \r or \u00xx, every other byte as it is.
void jsonstring(std::string_view bytes, std::string &into) {
    into += '"';
    std::size_t plain = 0; // the bytes from here on need no escape
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        auto byte = static_cast<unsigned char>(bytes[at]);
        if (byte >= 0x20 && byte != '"' && byte != '\\') {
            continue;
        }
        into.append(bytes.substr(plain, at - plain));
        plain = at + 1;
        switch (byte) {
        case '"':
            into += "\\\"";
            break;
        case '\\':
            into += "\\\\";
            break;
        case '\b':
            into += "\\b";
            break;
        case '\t':
            into += "\\t";
            break;
        case '\n':
            into += "\\n";
            break;
        case '\f':
            into += "\\f";
            break;
        case '\r':
            into += "\\r";
            break;
        default:
            into += "\\u00";
            into += text::hexdigits[byte >> 4];
            into += text::hexdigits[byte & 0xf];
        }
    }
    into.append(bytes.substr(plain));
    into += '"';
}

bool onlyascii(std::string_view bytes) {
    unsigned char any = 0;
    for (char byte : bytes) {
        any |= static_cast<unsigned char>(byte);
    }
    return any < 0x80;
}

} // namespace

void recordtext(const records::prisoner &record, std::string &into) {
    char separator = '{';
    for (const records::fieldplace &place : records::fieldplaces) {
        into += separator;
        separator = ',';
        jsonstring(place.name, into);
        into += ':';
        // As fieldvalue decides, without its copies.
        std::span<const char> field = place.in(record);
        std::string_view bytes(field.data(), field.size());
        std::string_view stored = records::fieldtext(field);
        std::size_t kept = bytes.find_last_not_of('\0');
        kept = kept == std::string_view::npos ? 0 : kept + 1;
        if (kept <= stored.size() && (onlyascii(stored) || text::isutf8(stored))) {
            jsonstring(stored, into);
        } else {
            into += "{\"escaped\":";
            jsonstring(text::escape(bytes.substr(0, kept), text::escaping::kept), into);
            into += '}';
        }
    }
    into += '}';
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

void sha256sum::add(std::string_view bytes) {
    EVP_DigestUpdate(context, bytes.data(), bytes.size());
}

std::string sha256sum::hex() {
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    EVP_DigestFinal_ex(context, digest.data(), &length);
    return text::hexof(digest);
}

} // namespace audit
