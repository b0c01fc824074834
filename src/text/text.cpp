// UTF-8, fields, the case fold, display widths, hexadecimal digits and escaping.
#include "text/text.hpp"

#include <algorithm>
#include <cstdint>
#include <cwchar>

#include <wchar.h> // wcwidth

namespace text {

std::size_t sequencelength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    return 1;
}

std::size_t characterlength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    auto lead = static_cast<unsigned char>(text.front());
    if (lead < 0x80) {
        return 1;
    }
    // The lowest code point of each length: anything below is an overlong form.
    constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    constexpr std::uint32_t leadbits[] = {0, 0, 0x1F, 0x0F, 0x07};
    std::size_t length = sequencelength(lead);
    if (length == 1 || length > text.size()) {
        return 0;
    }
    std::uint32_t code = lead & leadbits[length];
    for (std::size_t next = 1; next < length; ++next) {
        auto follow = static_cast<unsigned char>(text[next]);
        if (!iscontinuation(follow)) {
            return 0;
        }
        code = code << 6 | (follow & 0x3Fu);
    }
    if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        return 0;
    }
    return length;
}

bool isutf8(std::string_view text) {
    while (!text.empty()) {
        // ASCII runs are the common case, taken a byte at a time without the decode.
        if (static_cast<unsigned char>(text.front()) < 0x80) {
            text.remove_prefix(1);
            continue;
        }
        std::size_t length = characterlength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

namespace {

// The code point of a whole, well-formed character of two or three bytes (those the C1 and
// bidi controls take).
std::uint32_t codepoint(std::string_view character) {
    auto byte = [character](std::size_t at) {
        return static_cast<std::uint32_t>(static_cast<unsigned char>(character[at]));
    };
    if (character.size() == 2) {
        return (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
    }
    return (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
}

bool isc0(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

} // namespace

bool iscontrol(std::string_view character) {
    if (character.size() == 1) {
        return isc0(static_cast<unsigned char>(character.front()));
    }
    // U+0080 to U+009F are C2 80 to C2 9F; the bidi controls E2 80 AA to E2 80 AE and
    // E2 81 A6 to E2 81 A9.
    if (character.size() != 2 && character.size() != 3) {
        return false;
    }
    std::uint32_t code = codepoint(character);
    return (code >= 0x80 && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
           (code >= 0x2066 && code <= 0x2069);
}

std::optional<std::string_view> firstcontrol(std::string_view text, std::string_view allowed) {
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            if (isc0(byte) && allowed.find(text[at]) == std::string_view::npos) {
                return text.substr(at, 1);
            }
            ++at;
            continue;
        }
        std::size_t length = characterlength(text.substr(at));
        if (length == 0) {
            ++at;
            continue;
        }
        if (iscontrol(text.substr(at, length))) {
            return text.substr(at, length);
        }
        at += length;
    }
    return std::nullopt;
}

std::size_t lastcharacter(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    std::size_t at = text.size() - 1;
    std::size_t followers = 0;
    while (at > 0 && followers < 3 && iscontinuation(static_cast<unsigned char>(text[at]))) {
        --at;
        ++followers;
    }
    if (followers > 0 && sequencelength(static_cast<unsigned char>(text[at])) == followers + 1) {
        return followers + 1;
    }
    return 1;
}

std::string_view cutatcharacter(std::string_view text, std::size_t most) {
    if (text.size() <= most) {
        return text;
    }
    auto follows = [text](std::size_t at) {
        return iscontinuation(static_cast<unsigned char>(text[at]));
    };
    // The lead byte before the cut, when the cut falls after it and inside its character.
    std::size_t lead = most;
    while (lead > 0 && most - lead < 3 && follows(lead)) {
        --lead;
    }
    if (lead == most || !follows(most)) {
        return text.substr(0, most);
    }
    std::size_t length = sequencelength(static_cast<unsigned char>(text[lead]));
    // A character that ends before the cut is whole; the bytes after it are strays.
    if (length == 1 || lead + length <= most || lead + length > text.size()) {
        return text.substr(0, most);
    }
    for (std::size_t at = lead + 1; at < lead + length; ++at) {
        if (!follows(at)) {
            return text.substr(0, most);
        }
    }
    return text.substr(0, lead);
}

void storetext(std::span<char> field, std::string_view text) {
    // A zero byte in the text ends the field's text, as it would for every reader.
    text = text.substr(0, text.find('\0'));
    std::string_view kept = cutatcharacter(text, field.empty() ? 0 : field.size() - 1);
    std::fill(std::ranges::copy(kept, field.begin()).out, field.end(), '\0');
}

namespace {

// How many bytes the character at the text's start has: a whole UTF-8 character, or else one
// byte.
std::size_t firstcharacter(std::string_view text) {
    std::size_t length = sequencelength(static_cast<unsigned char>(text.front()));
    if (length > text.size()) {
        return 1;
    }
    for (std::size_t at = 1; at < length; ++at) {
        if (!iscontinuation(static_cast<unsigned char>(text[at]))) {
            return 1;
        }
    }
    return length;
}

} // namespace

std::size_t columns(std::string_view text) {
    std::size_t total = 0;
    std::mbstate_t state{};
    while (!text.empty()) {
        wchar_t character = 0;
        std::size_t length = std::mbrtowc(&character, text.data(), text.size(), &state);
        int width = -1;
        if (length == 0) {
            length = 1; // a zero byte
        } else if (length > text.size()) {
            // Not a character of the locale: a terminal shows a UTF-8 character or a stray
            // byte as one glyph.
            length = firstcharacter(text);
            state = std::mbstate_t{};
        } else {
            width = ::wcwidth(character);
        }
        total += width < 0 ? 1U : static_cast<std::size_t>(width);
        text.remove_prefix(length);
    }
    return total;
}

std::optional<unsigned> hexvalue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return static_cast<unsigned>(digit - '0');
    }
    if (digit >= 'a' && digit <= 'f') {
        return static_cast<unsigned>(digit - 'a' + 10);
    }
    if (digit >= 'A' && digit <= 'F') {
        return static_cast<unsigned>(digit - 'A' + 10);
    }
    return std::nullopt;
}

void writehex(std::span<const unsigned char> bytes, std::span<char> out) {
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        out[2 * at] = hexdigits[bytes[at] >> 4];
        out[2 * at + 1] = hexdigits[bytes[at] & 0xFu];
    }
}

std::string hexof(std::span<const unsigned char> bytes) {
    std::string hex(2 * bytes.size(), '0');
    writehex(bytes, hex);
    return hex;
}

namespace {

// The capital form of a hexadecimal digit, as a code point is written.
char capitaldigit(unsigned value) {
    char digit = hexdigits[value & 0xFu];
    return digit >= 'a' ? static_cast<char>(digit - 'a' + 'A') : digit;
}

void escapedbyte(std::string &into, unsigned char byte) {
    into += "\\x";
    into += hexdigits[byte >> 4];
    into += hexdigits[byte & 0xFu];
}

// A control character as the operator's terminal is shown it.
void showncontrol(std::string &into, std::string_view character) {
    if (character.size() == 1) {
        into += '^';
        into += static_cast<char>(static_cast<unsigned char>(character.front()) ^ 0x40u);
        return;
    }
    std::uint32_t code = codepoint(character);
    into += "<U+";
    for (unsigned shift : {12U, 8U, 4U, 0U}) {
        into += capitaldigit(code >> shift);
    }
    into += '>';
}

} // namespace

std::string escape(std::string_view text, escaping how) {
    std::string escaped;
    escaped.reserve(text.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        std::size_t length = byte < 0x80 ? 1 : characterlength(text.substr(at));
        if (length == 0) {
            if (how != escaping::shown) {
                escapedbyte(escaped, byte);
            } else if (byte <= 0x9F) {
                escaped += '<';
                escaped += capitaldigit(byte >> 4u);
                escaped += capitaldigit(byte);
                escaped += '>';
            } else {
                escaped += text[at];
            }
            ++at;
            continue;
        }
        std::string_view character = text.substr(at, length);
        at += length;
        if (how == escaping::shown) {
            if (iscontrol(character)) {
                showncontrol(escaped, character);
            } else {
                escaped.append(character);
            }
        } else if (byte == '\\') {
            escaped += "\\\\";
        } else if (byte == 0 || (how == escaping::quoted && iscontrol(character))) {
            for (char each : character) {
                escapedbyte(escaped, static_cast<unsigned char>(each));
            }
        } else {
            escaped.append(character);
        }
    }
    return escaped;
}

std::optional<std::string> unescape(std::string_view escaped) {
    std::string bytes;
    bytes.reserve(escaped.size());
    for (std::size_t at = 0; at < escaped.size(); ++at) {
        if (escaped[at] != '\\') {
            bytes += escaped[at];
            continue;
        }
        if (at + 1 < escaped.size() && escaped[at + 1] == '\\') {
            bytes += '\\';
            ++at;
            continue;
        }
        if (at + 3 >= escaped.size() || escaped[at + 1] != 'x') {
            return std::nullopt;
        }
        std::optional<unsigned> high = hexvalue(escaped[at + 2]);
        std::optional<unsigned> low = hexvalue(escaped[at + 3]);
        if (!high || !low) {
            return std::nullopt;
        }
        bytes += static_cast<char>(*high << 4 | *low);
        at += 3;
    }
    return bytes;
}

} // namespace text
