// The bit masks of a record, sixteen bytes at a time where the processor has SSE2.
#include "admin/recordbits.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace admin {
namespace {

constexpr std::size_t wholewords = records::recordsize / 64;

bool quotable(unsigned char c) { return c == ',' || c == '"' || c == '\r' || c == '\n'; }

// The bits of the bytes from `from` to the end of the record, one at a time.
void bytebybyte(const unsigned char *bytes, std::size_t from, recordbits &bits) {
    for (std::size_t word = from / 64; word < bits.zero.size(); ++word) {
        bits.zero[word] = 0;
        bits.quoted[word] = 0;
    }
    for (std::size_t at = from; at < records::recordsize; ++at) {
        bits.zero[at / 64] |= std::uint64_t{bytes[at] == 0} << (at % 64);
        bits.quoted[at / 64] |= std::uint64_t{quotable(bytes[at])} << (at % 64);
    }
}

} // namespace

recordbits bitsof(const records::prisoner &record) {
    const auto *bytes = reinterpret_cast<const unsigned char *>(&record);
    recordbits bits;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i carriage = _mm_set1_epi8('\r');
    const __m128i linefeed = _mm_set1_epi8('\n');
    for (std::size_t word = 0; word < wholewords; ++word) {
        std::uint64_t zeros = 0;
        std::uint64_t specials = 0;
        for (std::size_t piece = 0; piece < 4; ++piece) {
            __m128i sixteen =
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes + word * 64 + piece * 16));
            __m128i special = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(sixteen, comma), _mm_cmpeq_epi8(sixteen, quote)),
                _mm_or_si128(_mm_cmpeq_epi8(sixteen, carriage), _mm_cmpeq_epi8(sixteen, linefeed)));
            zeros |= std::uint64_t{static_cast<std::uint16_t>(
                         _mm_movemask_epi8(_mm_cmpeq_epi8(sixteen, zero)))}
                     << (piece * 16);
            specials |= std::uint64_t{static_cast<std::uint16_t>(_mm_movemask_epi8(special))}
                        << (piece * 16);
        }
        bits.zero[word] = zeros;
        bits.quoted[word] = specials;
    }
    bytebybyte(bytes, wholewords * 64, bits);
#else
    bytebybyte(bytes, 0, bits);
#endif
    return bits;
}

} // namespace admin
