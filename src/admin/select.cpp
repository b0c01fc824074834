// Conditions on the fields' texts, folded through ICU.
//
// ICU is loaded when a text that is not ASCII is first folded, not when the program starts: its
// tables take some 30 MB of address space, which an export that chooses no records, and a check
// or an import, never pays for. Its calls are looked up by the names its headers give them, the
// version in each.
#include "admin/select.hpp"

#include "admin/fields.hpp"
#include "admin/outside.hpp"
#include "text/text.hpp"

#include <dlfcn.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>
#include <unicode/uvernum.h>

#include <algorithm>
#include <climits>
#include <new>

namespace admin {
namespace {

// The calls of ICU the folding makes, and its normalizers; `problem` says why there are none.
struct icucalls {
    decltype(&u_strFromUTF8WithSub) fromutf8 = nullptr;
    decltype(&u_strToUTF8) toutf8 = nullptr;
    decltype(&u_strFoldCase) foldcase = nullptr;
    decltype(&unorm2_normalize) normalize = nullptr;
    const UNormalizer2 *decomposing = nullptr;
    const UNormalizer2 *composing = nullptr;
    std::string problem;
};

// The call's address in the library by its name as the headers rename it ("u_strFoldCase_72"),
// or null.
template <class call> call lookup(void *library, std::string_view name) {
    std::string renamed(name);
    if (U_DISABLE_RENAMING == 0) {
        renamed += "_" + std::to_string(U_ICU_VERSION_MAJOR_NUM);
    }
    return reinterpret_cast<call>(dlsym(library, renamed.c_str()));
}

icucalls loadicu() {
    icucalls calls;
    void *library = dlopen(PRISONREC_ICU_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        calls.problem = why != nullptr ? why : PRISONREC_ICU_LIBRARY;
        return calls;
    }
    calls.fromutf8 = lookup<decltype(calls.fromutf8)>(library, "u_strFromUTF8WithSub");
    calls.toutf8 = lookup<decltype(calls.toutf8)>(library, "u_strToUTF8");
    calls.foldcase = lookup<decltype(calls.foldcase)>(library, "u_strFoldCase");
    calls.normalize = lookup<decltype(calls.normalize)>(library, "unorm2_normalize");
    auto nfd = lookup<decltype(&unorm2_getNFDInstance)>(library, "unorm2_getNFDInstance");
    auto nfc = lookup<decltype(&unorm2_getNFCInstance)>(library, "unorm2_getNFCInstance");
    if (calls.fromutf8 == nullptr || calls.toutf8 == nullptr || calls.foldcase == nullptr ||
        calls.normalize == nullptr || nfd == nullptr || nfc == nullptr) {
        calls.problem = std::string(PRISONREC_ICU_LIBRARY) + " lacks a call it should have";
        return calls;
    }
    UErrorCode status = U_ZERO_ERROR;
    calls.decomposing = nfd(&status);
    calls.composing = U_SUCCESS(status) ? nfc(&status) : nullptr;
    if (U_FAILURE(status)) {
        calls.problem = "its normalization tables cannot be had";
    }
    return calls;
}

// Loaded once, by whichever thread asks first.
const icucalls &icu() {
    static const icucalls loaded = loadicu();
    return loaded;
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
        return icu().normalize(form, text.data(), static_cast<int32_t>(text.size()), out, room,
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

std::optional<std::string> foldingproblem() {
    if (icu().problem.empty()) {
        return std::nullopt;
    }
    return "ICU's Unicode tables cannot be loaded (" + icu().problem + ")";
}

std::string foldedtext(std::string_view text) {
    if (isascii(text) || !icu().problem.empty()) {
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
            icu().fromutf8(out, room, &length, text.data(), static_cast<int32_t>(text.size()),
                           0xFFFD, nullptr, &status);
            return length;
        });
    std::u16string decomposed = normalized(icu().decomposing, wide);
    std::u16string folded = made<char16_t>(decomposed.size() + 8, [&](char16_t *out, int32_t room,
                                                                      UErrorCode &status) {
        return icu().foldcase(out, room, decomposed.data(), static_cast<int32_t>(decomposed.size()),
                              U_FOLD_CASE_DEFAULT, &status);
    });
    std::u16string composed = normalized(icu().composing, folded);
    return made<char>(composed.size() * 3, [&](char *out, int32_t room, UErrorCode &status) {
        int32_t length = 0;
        icu().toutf8(out, room, &length, composed.data(), static_cast<int32_t>(composed.size()),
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
