// UTF-8, fields, the case fold and display widths.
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

bool isutf8(std::string_view text) {
    // The lowest code point of each length: anything below is an overlong form.
    constexpr std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    constexpr std::uint32_t leadbits[] = {0, 0, 0x1F, 0x0F, 0x07};
    std::size_t at = 0;
    while (at < text.size()) {
        auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            ++at;
            continue;
        }
        std::size_t length = sequencelength(byte);
        if (length == 1 || at + length > text.size()) {
            return false;
        }
        std::uint32_t code = byte & leadbits[length];
        for (std::size_t next = 1; next < length; ++next) {
            auto follow = static_cast<unsigned char>(text[at + next]);
            if (!iscontinuation(follow)) {
                return false;
            }
            code = code << 6 | (follow & 0x3Fu);
        }
        if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        at += length;
    }
    return true;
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

std::string caretnotation(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (char each : text) {
        auto byte = static_cast<unsigned char>(each);
        if (byte < 0x20 || byte == 0x7F) {
            shown.push_back('^');
            shown.push_back(static_cast<char>(byte ^ 0x40));
        } else {
            shown.push_back(each);
        }
    }
    return shown;
}

} // namespace text
