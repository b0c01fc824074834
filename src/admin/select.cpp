// Conditions on the fields' texts, folded through ICU.
#include "admin/select.hpp"

#include "admin/fields.hpp"
#include "admin/outside.hpp"
#include "text/text.hpp"

#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <algorithm>
#include <climits>
#include <new>

namespace admin {
namespace {

// The normalizers of ICU's own data, or nothing where it cannot give them.
const UNormalizer2 *normalizer(bool composing) {
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2 *made =
        composing ? unorm2_getNFCInstance(&status) : unorm2_getNFDInstance(&status);
    return U_SUCCESS(status) ? made : nullptr;
}

// What an ICU call writes into a buffer of its choosing: the guess first, then the size it
// asked for. ICU fails here only for want of memory once its tables are loaded.
template <class unit, class call> std::basic_string<unit> made(std::size_t guess, call write) {
    std::basic_string<unit> out(std::max<std::size_t>(guess, 16), unit{});
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = write(out.data(), static_cast<int32_t>(out.size()), status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status)) {
            throw std::bad_alloc();
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    throw std::bad_alloc();
}

std::u16string normalized(const UNormalizer2 *form, const std::u16string &text) {
    return made<char16_t>(text.size() * 2, [&](char16_t *out, int32_t room, UErrorCode &status) {
        return unorm2_normalize(form, text.data(), static_cast<int32_t>(text.size()), out, room,
                                &status);
    });
}

bool isascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII text folded into `out`, which has room for it; ICU's fold of ASCII is the same.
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
    if (text.size() > INT32_MAX / 4) {
        throw std::bad_alloc();
    }
    std::u16string wide =
        made<char16_t>(text.size(), [&](char16_t *out, int32_t room, UErrorCode &status) {
            int32_t length = 0;
            u_strFromUTF8WithSub(out, room, &length, text.data(), static_cast<int32_t>(text.size()),
                                 0xFFFD, nullptr, &status);
            return length;
        });
    std::u16string decomposed = normalized(normalizer(false), wide);
    std::u16string folded = made<char16_t>(decomposed.size() + 8, [&](char16_t *out, int32_t room,
                                                                      UErrorCode &status) {
        return u_strFoldCase(out, room, decomposed.data(), static_cast<int32_t>(decomposed.size()),
                             U_FOLD_CASE_DEFAULT, &status);
    });
    std::u16string composed = normalized(normalizer(true), folded);
    return made<char>(composed.size() * 3, [&](char *out, int32_t room, UErrorCode &status) {
        int32_t length = 0;
        u_strToUTF8(out, room, &length, composed.data(), static_cast<int32_t>(composed.size()),
                    &status);
        return length;
    });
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
    std::string known;
    for (const fieldplace &place : fieldplaces) {
        known.append(known.empty() ? "" : ", ").append(place.name);
    }
    if (sign == std::string_view::npos) {
        problem = "--where takes FIELD=TEXT (the whole text) or FIELD~TEXT (a part of it)";
        return std::nullopt;
    }
    std::string name(given.substr(0, sign));
    std::transform(name.begin(), name.end(), name.begin(), text::foldcase);
    std::optional<std::size_t> field = fieldnamed(name);
    if (!field) {
        problem = "--where: no field " + inquotes(given.substr(0, sign)) + " (the fields are " +
                  known + ")";
        return std::nullopt;
    }
    if (normalizer(false) == nullptr || normalizer(true) == nullptr) {
        problem = "--where: the Unicode tables of ICU cannot be loaded";
        return std::nullopt;
    }
    return condition{*field, given[sign] == '=', foldedtext(given.substr(sign + 1)),
                     std::string(given)};
}

} // namespace admin
