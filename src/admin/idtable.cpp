// The fixed-size table of IDs seen.
#include "admin/idtable.hpp"

#include <sys/mman.h>

#include <algorithm>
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
    // FNV-1a, then a final mix so that the low bits (the slot) depend on every byte.
    std::uint64_t hashed = 14695981039346656037ull;
    for (char c : id) {
        char taken = compared == records::lettercase::ignored ? records::foldcase(c) : c;
        hashed = (hashed ^ static_cast<unsigned char>(taken)) * 1099511628211ull;
    }
    hashed ^= hashed >> 33;
    hashed *= 0xff51afd7ed558ccdull;
    hashed ^= hashed >> 33;
    return hashed;
}

} // namespace admin
