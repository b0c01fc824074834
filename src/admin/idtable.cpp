// The fixed-size table of IDs seen.
#include "admin/idtable.hpp"

#include <sys/mman.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace admin {

namespace {

constexpr std::size_t hugepage = std::size_t{2} << 20;
constexpr std::size_t slotbytes = idtable::slotcount * sizeof(std::uint64_t);

// Where the slots are mapped: a whole number of huge pages from a huge page's start, the mapping
// holding a huge page more than the slots so that they can start at one.
std::uint64_t *mapslots() {
    void *mapped = mmap(nullptr, slotbytes + hugepage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        throw std::bad_alloc();
    }
    auto *start = static_cast<char *>(mapped);
    std::size_t before = (hugepage - reinterpret_cast<std::uintptr_t>(start) % hugepage) % hugepage;
    if (before > 0) {
        munmap(start, before);
    }
    if (std::size_t after = hugepage - before; after > 0) {
        munmap(start + before + slotbytes, after);
    }
    return reinterpret_cast<std::uint64_t *>(start + before);
}

} // namespace

void idtable::freeing::operator()(std::uint64_t *memory) const { munmap(memory, slotbytes); }

idtable::idtable(records::lettercase comparing) : compared(comparing) {
    // A key of this table's own, from the system's random source; where that cannot be had
    // (a kernel without getrandom), from what differs from run to run.
    std::size_t got = 0;
    while (got < sizeof key) {
        ssize_t some = getrandom(reinterpret_cast<char *>(key.data()) + got, sizeof key - got, 0);
        if (some < 0 && errno == EINTR) {
            continue;
        }
        if (some <= 0) {
            break;
        }
        got += static_cast<std::size_t>(some);
    }
    if (got < sizeof key) {
        auto now =
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key = {now ^ reinterpret_cast<std::uintptr_t>(this),
               static_cast<std::uint64_t>(getpid()) * std::uint64_t{0x9e3779b97f4a7c15} ^ now};
    }
    slots.reset(mapslots());
}

std::size_t idtable::expect(std::uint64_t count) {
    // In huge pages where the system gives them, once the IDs are many: each look-up lands on a
    // page of its own, and 4 KiB pages would make most of them miss the address cache as well as
    // the data cache. A few IDs touch a few small pages instead of as many huge ones.
    if (count >= slotcount / 64) {
        madvise(slots.get(), slotbytes, MADV_HUGEPAGE);
    }
    return passesfor(count);
}

std::size_t idtable::passesfor(std::uint64_t count) {
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, (count + pershare - 1) / pershare));
}

void idtable::startpass(std::size_t which, std::size_t count) {
    pass = which;
    passes = count;
    if (!fresh) {
        // Pages given back read as zeros again when next touched.
        if (madvise(slots.get(), slotbytes, MADV_DONTNEED) != 0) {
            std::fill_n(slots.get(), slotcount, 0);
        }
    }
    fresh = false;
}

std::uint64_t idtable::hash(std::string_view id) const {
    // SipHash-1-3 of the ID, its letters folded where case is ignored, eight bytes at a time:
    // keyed, so that no one who does not know the key can choose IDs that fall together.
    constexpr std::uint64_t ones = 0x0101010101010101ull;
    std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ull;
    std::uint64_t v1 = key[1] ^ 0x646f72616e646f6dull;
    std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ull;
    std::uint64_t v3 = key[1] ^ 0x7465646279746573ull;
    auto round = [&] {
        v0 += v1;
        v1 = std::rotl(v1, 13) ^ v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16) ^ v2;
        v0 += v3;
        v3 = std::rotl(v3, 21) ^ v0;
        v2 += v1;
        v1 = std::rotl(v1, 17) ^ v2;
        v2 = std::rotl(v2, 32);
    };
    auto fold = [this](std::uint64_t word) {
        if (compared == records::lettercase::ignored) {
            // A byte from 'A' to 'Z' (high bit clear) gains the 0x20 that makes it small.
            std::uint64_t low = word & 0x7f * ones;
            std::uint64_t capital = (low + (0x80 - 'A') * ones) & ~(low + (0x80 - 'Z' - 1) * ones) &
                                    ~word & 0x80 * ones;
            word |= capital >> 2;
        }
        return word;
    };
    std::size_t whole = id.size() / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, id.data() + at, 8);
        word = fold(word);
        v3 ^= word;
        round();
        v0 ^= word;
    }
    std::uint64_t last = std::uint64_t{id.size() & 0xff} << 56;
    std::uint64_t rest = 0;
    for (std::size_t byte = 0; whole + byte < id.size(); ++byte) {
        rest |= std::uint64_t{static_cast<unsigned char>(id[whole + byte])} << (8 * byte);
    }
    last |= fold(rest);
    v3 ^= last;
    round();
    v0 ^= last;
    v2 ^= 0xff;
    round();
    round();
    round();
    return v0 ^ v1 ^ v2 ^ v3;
}

} // namespace admin
