// Conditions on the fields' texts, folded through GNU libunistring.
#include "admin/select.hpp"

#include "admin/fields.hpp"
#include "admin/outside.hpp"
#include "text/text.hpp"

#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>

namespace admin {
namespace {

// A string that libunistring allocated, freed with it.
using unistring = std::unique_ptr<uint8_t, decltype(&std::free)>;

const uint8_t *bytes(std::string_view text) {
    return reinterpret_cast<const uint8_t *>(text.data());
}

// What a libunistring call gave back, or bad_alloc: with its input made well-formed first, it
// fails only for want of memory.
std::string_view given(const unistring &made, std::size_t length) {
    if (made == nullptr) {
        throw std::bad_alloc();
    }
    return {reinterpret_cast<const char *>(made.get()), length};
}

// The text with every byte that is not part of well-formed UTF-8 as U+FFFD.
std::string wellformed(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        ucs4_t character = 0;
        int length = u8_mbtouc(&character, bytes(text), text.size());
        if (character == 0xFFFD) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(text.substr(0, static_cast<std::size_t>(length)));
        }
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    return out;
}

bool isascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII text folded into `out`, which has room for it; Unicode's fold of ASCII is the same.
std::string_view foldascii(std::string_view text, char *out) {
    std::transform(text.begin(), text.end(), out, text::foldcase);
    return {out, text.size()};
}

} // namespace

std::string foldedtext(std::string_view text) {
    if (isascii(text)) {
        std::string folded(text);
        foldascii(text, folded.data());
        return folded;
    }
    std::string input = wellformed(text);
    std::size_t decomposedlength = 0;
    unistring decomposed(
        u8_normalize(UNINORM_NFD, bytes(input), input.size(), nullptr, &decomposedlength),
        &std::free);
    std::string_view nfd = given(decomposed, decomposedlength);
    std::size_t foldedlength = 0;
    unistring folded(
        u8_casefold(bytes(nfd), nfd.size(), nullptr, UNINORM_NFC, nullptr, &foldedlength),
        &std::free);
    return std::string(given(folded, foldedlength));
}

bool condition::holds(const records::prisoner &record) const {
    std::string_view text = records::fieldtext(fieldplaces[field].in(record));
    // Most texts are ASCII, and are folded here without a copy to the heap: a scan of a million
    // records costs little more than reading them.
    char buffer[64];
    std::string heap;
    std::string_view seen;
    if (isascii(text) && text.size() <= sizeof buffer) {
        seen = foldascii(text, buffer);
    } else {
        heap = foldedtext(text);
        seen = heap;
    }
    return whole ? seen == folded : seen.find(folded) != std::string_view::npos;
}

std::optional<condition> readcondition(std::string_view given, std::string &problem) {
    std::size_t sign = given.find_first_of("=~");
    if (sign == std::string_view::npos) {
        problem = "--where takes FIELD=TEXT (the whole text) or FIELD~TEXT (a part of it)";
        return std::nullopt;
    }
    std::string name(given.substr(0, sign));
    std::transform(name.begin(), name.end(), name.begin(), text::foldcase);
    std::optional<std::size_t> field = fieldnamed(name);
    if (!field) {
        problem = "--where: no field " + inquotes(given.substr(0, sign)) + " (the fields are " +
                  fieldnamelist() + ")";
        return std::nullopt;
    }
    return condition{*field, given[sign] == '=', foldedtext(given.substr(sign + 1)),
                     std::string(given)};
}

} // namespace admin
