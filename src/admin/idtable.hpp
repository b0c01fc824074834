// Finds the records whose ID an earlier record already has, in memory of one fixed size whatever
// the number of records: a hash table of a fixed number of slots, each holding a short part of
// an ID's hash and the index of its record. A sequence with more IDs than the table holds well is
// gone through in passes, each taking only the IDs of one share of the hashes; equal IDs have
// equal hashes, so they always fall into the same pass. The hash is keyed at random for each
// table, so that IDs chosen to crowd one part of the table crowd it only by chance.
#pragma once

#include "records/datafile.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace admin {

class idtable {
public:
    static constexpr std::size_t slotcount = std::size_t{1} << 21;
    // Half full at most, so that a look-up seldom probes more than a slot or two.
    static constexpr std::uint64_t pershare = slotcount / 2;

    explicit idtable(records::lettercase comparing);

    // How many passes a sequence of that many IDs needs.
    static std::size_t passesfor(std::uint64_t count);
    // Readies the table for a sequence of that many IDs: in huge pages where they are many enough
    // to touch most slots. How many passes it needs.
    std::size_t expect(std::uint64_t count);
    // Empties the table for pass `pass` (from 0) of `passes`.
    void startpass(std::size_t which, std::size_t count);

    // Offers the ID of the item at the index (items offered in increasing order). When the ID
    // falls into this pass's share, calls `earlier(index)` for the earlier items of the pass
    // whose ID may be the same (its hash part matches: the caller compares the IDs themselves),
    // which returns whether that ID is this one exactly. At the first that is, the look-up stops
    // and the ID is not kept: the table holds each distinct ID once, its first item standing for
    // every later copy, so that any number of equal IDs costs one probe each. Otherwise the ID is
    // kept.
    template <class visiting>
    void offer(std::string_view id, std::uint64_t index, visiting earlier) {
        offerhashed(hash(id), index, earlier);
    }

    // The same in two steps, for a caller that looks at several IDs at once: the hash of each
    // first, with `prefetch` to have its slot fetched from memory meanwhile, then the offers.
    std::uint64_t hash(std::string_view id) const;
    void prefetch(std::uint64_t hashed) const { __builtin_prefetch(&slots[slotof(hashed)]); }
    template <class visiting>
    void offerhashed(std::uint64_t hashed, std::uint64_t index, visiting earlier);

    // The pass (from 0) that the hash falls into.
    std::size_t shareof(std::uint64_t hashed) const {
        return static_cast<std::size_t>(((hashed & 0xffffffffu) * passes) >> 32);
    }

private:
    // A hash's three parts, apart so that the IDs of one pass spread over every slot: its low
    // 32 bits choose the pass (scaled by a multiplication, since a division would cost more than
    // the rest of a look-up), bits 8 to 31 are the tag kept in the slot, the high ones the slot.
    static std::uint64_t tagof(std::uint64_t hashed) { return (hashed >> 8) & 0xffffffu; }
    static std::size_t slotof(std::uint64_t hashed) {
        return static_cast<std::size_t>(hashed >> 32) & (slotcount - 1);
    }

    static constexpr int indexbits = 40;
    static constexpr std::uint64_t indexmask = (std::uint64_t{1} << indexbits) - 1;

    records::lettercase compared;
    std::array<std::uint64_t, 2> key{}; // of the hash, random for each table
    // The slots are pages of zeros from the system, so that a table is made, and emptied for its
    // next pass, in the time it takes to touch the slots used: a file of a few records costs a few
    // pages, not the whole table.
    struct freeing {
        void operator()(std::uint64_t *memory) const;
    };
    // tag << indexbits | (index + 1); 0 is an empty slot
    std::unique_ptr<std::uint64_t[], freeing> slots;
    bool fresh = true; // nothing offered since the slots were made
    std::size_t pass = 0;
    std::size_t passes = 1;
};

template <class visiting>
void idtable::offerhashed(std::uint64_t hashed, std::uint64_t index, visiting earlier) {
    if (passes > 1 && shareof(hashed) != pass) {
        return;
    }
    std::uint64_t tag = tagof(hashed);
    std::size_t slot = slotof(hashed);
    while (slots[slot] != 0) {
        if (slots[slot] >> indexbits == tag && earlier((slots[slot] & indexmask) - 1)) {
            return;
        }
        slot = (slot + 1) & (slotcount - 1);
    }
    slots[slot] = tag << indexbits | (index + 1);
}

} // namespace admin
