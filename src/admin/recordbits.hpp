// What the bytes of a record are, found for the whole record at once rather than byte by byte:
// a bit for each byte that is zero, and one for each byte that CSV must quote (a comma, a double
// quote, CR or LF). From them each field's text length, whether bytes follow its text, and
// whether it needs quotes are a few operations, which keeps a pass over a file of millions of
// records close to the time it takes to read it.
#pragma once

#include "admin/fields.hpp"
#include "records/prisoner.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <vector>

namespace admin {

struct recordbits {
    static constexpr std::size_t words = (records::recordsize + 63) / 64;
    std::array<std::uint64_t, words + 1> zero;   // bit i: byte i is zero
    std::array<std::uint64_t, words + 1> quoted; // bit i: byte i is , " CR or LF
    // bit i: byte i is a control character, 0x01 to 0x1f but a tab or line break, or 0x7f; or
    // 0xc2 or 0xe2, which begin the C1 and bidi controls (and other characters: a reader looks
    // at the text of a field where the bit is set)
    std::array<std::uint64_t, words + 1> control;
};

// The zero and quoted bits, for a writer of CSV: the control bits are not to be read.
recordbits bitsof(const records::prisoner &record);
// The zero and control bits, for a reader that quotes nothing: the quoted bits are not to be read.
recordbits zerobitsof(const records::prisoner &record);

// How the bits are found: byte by byte, or where the processor has the instructions 16 bytes at a
// time (SSE2) or 32 (AVX2). The calls above take the widest there is; each width must find what
// the bytes one by one give, which a test holds it to on whatever processor runs it.
enum class scanwidth { bytes, sixteen, thirtytwo };
// The widths this processor can take, the widest last.
std::vector<scanwidth> scanwidths();
// The same as above, found at the given width (one of `scanwidths()`).
recordbits bitsof(const records::prisoner &record, scanwidth width);
recordbits zerobitsof(const records::prisoner &record, scanwidth width);

// Whether every field holds a zero byte and nothing but zero bytes after its text: each zero
// byte, but a field's last, is followed by another, and every field's last byte is zero.
bool fieldsclean(const recordbits &bits);

// The field's bits of the mask, its first byte the lowest bit. Fields are at most 63 bytes wide.
inline std::uint64_t fieldbits(const std::array<std::uint64_t, recordbits::words + 1> &mask,
                               const fieldplace &place) {
    std::size_t word = place.offset / 64;
    std::size_t shift = place.offset % 64;
    std::uint64_t bits = mask[word] >> shift;
    if (shift != 0) {
        bits |= mask[word + 1] << (64 - shift);
    }
    return bits & ((std::uint64_t{1} << place.width) - 1);
}

// The length of the field's text, from its zero bits: up to its first zero, or the full width.
inline std::size_t textlength(std::uint64_t zerobits, const fieldplace &place) {
    return zerobits == 0 ? place.width : static_cast<std::size_t>(std::countr_zero(zerobits));
}

// Whether every byte after the field's text is zero (a field without a zero byte has none).
inline bool zeroafter(std::uint64_t zerobits, const fieldplace &place) {
    return zerobits == 0 || zerobits + (zerobits & (~zerobits + 1)) == std::uint64_t{1}
                                                                           << place.width;
}

} // namespace admin
