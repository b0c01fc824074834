// The bit masks of a record, 32 bytes at a time where the processor has AVX2, 16 where it has
// SSE2, byte by byte elsewhere; the choice is made once, when the program first asks.
#include "admin/recordbits.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define PRISONREC_VECTORS 1
#endif

namespace admin {
namespace {

// The 64-byte words that lie wholly inside the record; the vector scans load only these, so they
// never read past its end, and leave the rest to `bytebybyte`.
constexpr std::size_t wholewords = records::recordsize / 64;

inline bool quotable(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }
// Wider than the control characters themselves: 0xc2 and 0xe2 only may begin one. Zero is left
// out, having a mask of its own.
inline bool iscontrol(unsigned char c) {
    return (c != 0 && c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f || c == 0xc2 ||
           c == 0xe2;
}

// The bits of the bytes from `from` to the end of the record, one at a time.
inline void bytebybyte(const unsigned char *bytes, std::size_t from, recordbits &bits) {
    // The masks start uninitialised, so each word from here on is cleared, the spare one at the
    // end included, which `fieldbits` and `fieldsclean` may read. `from` must be a multiple of 64,
    // or the bits already found in its word would be lost.
    for (std::size_t word = from / 64; word < bits.zero.size(); ++word) {
        bits.zero[word] = 0;
        bits.quoted[word] = 0;
        bits.control[word] = 0;
    }
    for (std::size_t at = from; at < records::recordsize; ++at) {
        bits.zero[at / 64] |= std::uint64_t{bytes[at] == 0} << (at % 64);
        bits.quoted[at / 64] |= std::uint64_t{quotable(bytes[at])} << (at % 64);
        bits.control[at / 64] |= std::uint64_t{iscontrol(bytes[at])} << (at % 64);
    }
}

// The last byte of each field.
constexpr std::array<std::uint64_t, recordbits::words + 1> fieldends = [] {
    std::array<std::uint64_t, recordbits::words + 1> ends{};
    for (const fieldplace &place : fieldplaces) {
        // A field at offset 60 and 10 bytes wide ends at byte 69, which is bit 5 of word 1.
        std::size_t last = place.offset + place.width - 1;
        ends[last / 64] |= std::uint64_t{1} << (last % 64);
    }
    return ends;
}();

#if defined(PRISONREC_VECTORS)

// Each word of the masks is put together from four loads of 16 bytes, whose 16-bit results are
// shifted by 0, 16, 32 and 48. With `quoting` the control mask of these words stays zero, without
// it the quoted mask does, which spares the comparisons that the caller has no use for.
template <bool quoting> recordbits sixteens(const unsigned char *bytes) {
    recordbits bits;
    const __m128i zero = _mm_setzero_si128();
    for (std::size_t word = 0; word < wholewords; ++word) {
        std::uint64_t zeros = 0;
        std::uint64_t specials = 0;
        std::uint64_t controls = 0;
        for (std::size_t piece = 0; piece < 4; ++piece) {
            __m128i sixteen =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + word * 64 + piece * 16));
            zeros |= std::uint64_t{static_cast<std::uint16_t>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, zero)))}
                     << (piece * 16);
            if constexpr (quoting) {
                __m128i special =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(sixteen, _mm_set1_epi8(',')),
                                              _mm_cmpeq_epi8(sixteen, _mm_set1_epi8('"'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(sixteen, _mm_set1_epi8('\r')),
                                              _mm_cmpeq_epi8(sixteen, _mm_set1_epi8('\n'))));
                specials |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(special))}
                            << (piece * 16);
            } else {
                // Below 0x20 (zero too, taken out below) but a tab or line break, or 0x7f.
                __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(sixteen, _mm_set1_epi8(0x1f)), sixteen);
                __m128i text =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(sixteen, _mm_set1_epi8('\t')),
                                              _mm_cmpeq_epi8(sixteen, _mm_set1_epi8('\n'))),
                                 _mm_cmpeq_epi8(sixteen, _mm_set1_epi8('\r')));
                __m128i leads =
                    _mm_or_si128(_mm_cmpeq_epi8(sixteen, _mm_set1_epi8(static_cast<char>(0xc2))),
                                 _mm_cmpeq_epi8(sixteen, _mm_set1_epi8(static_cast<char>(0xe2))));
                // andnot inverts its first operand: this is `low` and not `text`, so the order of
                // the two matters.
                __m128i control =
                    _mm_or_si128(_mm_or_si128(_mm_andnot_si128(text, low),
                                              _mm_cmpeq_epi8(sixteen, _mm_set1_epi8(0x7f))),
                                 leads);
                controls |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(control))}
                            << (piece * 16);
            }
        }
        bits.zero[word] = zeros;
        bits.quoted[word] = specials;
        // A zero byte passes the test for below 0x20, so it is taken out here to agree with
        // `iscontrol`.
        bits.control[word] = controls & ~zeros;
    }
    bytebybyte(bytes, wholewords * 64, bits);
    return bits;
}

// Compiled for AVX2 whatever the rest of the program is built for, so it may run only where the
// processor has it; `scanwidths` offers this width on that condition. The steps are those of
// `sixteens`, with two loads to a word.
template <bool quoting>
__attribute__((target("avx2"))) recordbits thirtytwos(const unsigned char *bytes) {
    recordbits bits;
    const __m256i zero = _mm256_setzero_si256();
    for (std::size_t word = 0; word < wholewords; ++word) {
        std::uint64_t zeros = 0;
        std::uint64_t specials = 0;
        std::uint64_t controls = 0;
        for (std::size_t piece = 0; piece < 2; ++piece) {
            __m256i bytes32 = _mm256_loadu_si256(
                reinterpret_cast<const __m256i *>(bytes + word * 64 + piece * 32));
            // The mask comes back as a signed int, negative when the 32nd byte matches; taken as
            // unsigned first, it does not spread ones over the upper half of the word.
            zeros |= std::uint64_t{static_cast<std::uint32_t>(
                         _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes32, zero)))}
                     << (piece * 32);
            if constexpr (quoting) {
                __m256i special = _mm256_or_si256(
                    _mm256_or_si256(_mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8(',')),
                                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8('"'))),
                    _mm256_or_si256(_mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8('\r')),
                                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8('\n'))));
                specials |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(special))}
                            << (piece * 32);
            } else {
                // The minimum is taken on unsigned bytes, so a byte equals it only when it is at
                // most 0x1f: 0x09 stays 0x09 and matches, while 0x41 and 0xc2 both become 0x1f and
                // do not.
                __m256i low =
                    _mm256_cmpeq_epi8(_mm256_min_epu8(bytes32, _mm256_set1_epi8(0x1f)), bytes32);
                __m256i text = _mm256_or_si256(
                    _mm256_or_si256(_mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8('\t')),
                                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8('\n'))),
                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8('\r')));
                __m256i leads = _mm256_or_si256(
                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8(static_cast<char>(0xc2))),
                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8(static_cast<char>(0xe2))));
                __m256i control = _mm256_or_si256(
                    _mm256_or_si256(_mm256_andnot_si256(text, low),
                                    _mm256_cmpeq_epi8(bytes32, _mm256_set1_epi8(0x7f))),
                    leads);
                controls |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(control))}
                            << (piece * 32);
            }
        }
        bits.zero[word] = zeros;
        bits.quoted[word] = specials;
        bits.control[word] = controls & ~zeros;
    }
    bytebybyte(bytes, wholewords * 64, bits);
    return bits;
}

#endif

// Fills all three masks whichever is asked for; the parameter only gives it the same form as the
// vector scans, for `scanner` to choose among.
template <bool> recordbits onebyone(const unsigned char *bytes) {
    recordbits bits;
    bytebybyte(bytes, 0, bits);
    return bits;
}

using scanning = recordbits (*)(const unsigned char *);

template <bool quoting> scanning scanner(scanwidth width) {
    switch (width) {
#if defined(PRISONREC_VECTORS)
    case scanwidth::sixteen:
        return sixteens<quoting>;
    case scanwidth::thirtytwo:
        return thirtytwos<quoting>;
#endif
    default:
        return onebyone<quoting>;
    }
}

template <bool quoting> recordbits scan(const records::prisoner &record) {
    // Settled at the first call, once for each value of `quoting`; it relies on `scanwidths`
    // listing the widest last.
    static const scanning chosen = scanner<quoting>(scanwidths().back());
    return chosen(reinterpret_cast<const unsigned char *>(&record));
}

} // namespace

std::vector<scanwidth> scanwidths() {
    std::vector<scanwidth> widths = {scanwidth::bytes};
#if defined(PRISONREC_VECTORS)
    widths.push_back(scanwidth::sixteen); // every x86-64 processor has SSE2
    if (__builtin_cpu_supports("avx2")) {
        widths.push_back(scanwidth::thirtytwo);
    }
#endif
    return widths;
}

recordbits bitsof(const records::prisoner &record) { return scan<true>(record); }

recordbits zerobitsof(const records::prisoner &record) { return scan<false>(record); }

// The width is not checked against the processor: one that `scanwidths` does not list may run
// instructions it lacks.
recordbits bitsof(const records::prisoner &record, scanwidth width) {
    return scanner<true>(width)(reinterpret_cast<const unsigned char *>(&record));
}

recordbits zerobitsof(const records::prisoner &record, scanwidth width) {
    return scanner<false>(width)(reinterpret_cast<const unsigned char *>(&record));
}

// Gathers the offending bytes of all words without a branch: field ends that are not zero, and
// zeros inside a field followed by something else. In a field of four bytes, "ab" and two zeros
// passes, while "a", zero, "b", zero fails at its second byte.
bool fieldsclean(const recordbits &bits) {
    std::uint64_t wrong = 0;
    for (std::size_t word = 0; word < recordbits::words; ++word) {
        std::uint64_t zeros = bits.zero[word];
        // Bit i tells whether byte i + 1 is zero; for bit 63 that is the lowest bit of the next
        // word, and after the last word the spare one is read.
        std::uint64_t nextzero = zeros >> 1 | bits.zero[word + 1] << 63;
        wrong |= (fieldends[word] & ~zeros) | (zeros & ~fieldends[word] & ~nextzero);
    }
    return wrong == 0;
}

} // namespace admin
