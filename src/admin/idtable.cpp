// The fixed-size table of IDs seen.
#include "admin/idtable.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace admin {

namespace {

constexpr std::size_t hugepage = std::size_t{2} << 20;

} // namespace

idtable::idtable(records::lettercase comparing) : compared(comparing) {
    // In huge pages where the system gives them: each look-up lands on a page of its own, and
    // 4 KiB pages would make most of them miss the address cache as well as the data cache.
    constexpr std::size_t bytes = slotcount * sizeof(std::uint64_t);
    slots.reset(static_cast<std::uint64_t *>(std::aligned_alloc(hugepage, bytes)));
    if (!slots) {
        throw std::bad_alloc();
    }
    madvise(slots.get(), bytes, MADV_HUGEPAGE);
    std::fill_n(slots.get(), slotcount, 0);
}

std::size_t idtable::passesfor(std::uint64_t count) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, (count + pershare - 1) / pershare));
}

void idtable::startpass(std::size_t which, std::size_t count) {
    pass = which;
    passes = count;
    if (!fresh) {
        std::fill_n(slots.get(), slotcount, 0);
    }
    fresh = false;
}

std::uint64_t idtable::hash(std::string_view id) const {
    // Eight bytes at a time, the letters of all eight folded at once where case is ignored,
    // then a final mix so that every part of the hash depends on every byte.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    std::uint64_t hashed = 0x9e3779b97f4a7c15ull ^ id.size();
    for (std::size_t at = 0; at < id.size(); at += 8) {
        std::uint64_t word = 0;
        if (id.size() - at >= 8) {
            std::memcpy(&word, id.data() + at, 8);
        } else {
            for (std::size_t byte = 0; at + byte < id.size(); ++byte) {
                word |= std::uint64_t{static_cast<unsigned char>(id[at + byte])} << (8 * byte);
            }
        }
        if (compared == records::lettercase::ignored) {
            // A byte from 'A' to 'Z' (high bit clear) gains the 0x20 that makes it small.
            std::uint64_t low = word & 0x7f * ones;
            std::uint64_t capital = (low + (0x80 - 'A') * ones) & ~(low + (0x80 - 'Z' - 1) * ones) &
                                    ~word & 0x80 * ones;
            word |= capital >> 2;
        }
        hashed = (hashed ^ word) * 0xff51afd7ed558ccdull;
        hashed ^= hashed >> 32;
    }
    hashed ^= hashed >> 33;
    hashed *= 0xc4ceb9fe1a85ec53ull;
    hashed ^= hashed >> 33;
    return hashed;
}

} // namespace admin
