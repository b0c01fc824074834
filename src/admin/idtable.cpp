// The fixed-size table of IDs seen.
#include "admin/idtable.hpp"

#include <algorithm>

namespace admin {

idtable::idtable(records::lettercase comparing) : compared(comparing), slots(slotcount, 0) {}

std::size_t idtable::passesfor(std::uint64_t count) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, (count + pershare - 1) / pershare));
}

void idtable::startpass(std::size_t which, std::size_t count) {
    pass = which;
    passes = count;
    std::fill(slots.begin(), slots.end(), 0);
}

std::uint64_t idtable::hash(std::string_view id) const {
    // FNV-1a, then a final mix so that the low bits (the slot) depend on every byte.
    std::uint64_t hashed = 14695981039346656037ull;
    for (char c : id) {
        char taken = compared == records::lettercase::ignored ? records::comparing::folded(c) : c;
        hashed = (hashed ^ static_cast<unsigned char>(taken)) * 1099511628211ull;
    }
    hashed ^= hashed >> 33;
    hashed *= 0xff51afd7ed558ccdull;
    hashed ^= hashed >> 33;
    return hashed;
}

} // namespace admin
