// Finds the records whose ID an earlier record already has, in memory of one fixed size whatever
// the number of records: a hash table of a fixed number of slots, each holding a short part of
// an ID's hash and the index of its record. A sequence with more IDs than the table holds well is
// gone through in passes, each taking only the IDs of one share of the hashes; equal IDs have
// equal hashes, so they always fall into the same pass.
#pragma once

#include "records/datafile.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace admin {

class idtable {
public:
    static constexpr std::size_t slotcount = std::size_t{1} << 21;
    // Half full at most, so that a look-up seldom probes more than a slot or two.
    static constexpr std::uint64_t pershare = slotcount / 2;

    explicit idtable(records::lettercase compared);

    // How many passes a sequence of that many IDs needs.
    static std::size_t passesfor(std::uint64_t count);
    // Empties the table for pass `pass` (from 0) of `passes`.
    void startpass(std::size_t pass, std::size_t passes);

    // Offers the ID of the item at the index (items offered in increasing order). When the ID
    // falls into this pass's share, calls `earlier(index)` for every earlier item of the pass
    // whose ID may be the same (its hash part matches: the caller compares the IDs themselves),
    // then keeps it.
    template <class visiting>
    void offer(std::string_view id, std::uint64_t index, visiting earlier);

private:
    std::uint64_t hash(std::string_view id) const;

    static constexpr int indexbits = 40;
    static constexpr std::uint64_t indexmask = (std::uint64_t{1} << indexbits) - 1;

    records::lettercase compared;
    std::vector<std::uint64_t> slots; // tag << indexbits | (index + 1); 0 is an empty slot
    std::size_t pass = 0;
    std::size_t passes = 1;
};

template <class visiting>
void idtable::offer(std::string_view id, std::uint64_t index, visiting earlier) {
    std::uint64_t hashed = hash(id);
    if (passes > 1 && hashed % passes != pass) {
        return;
    }
    std::uint64_t tag = hashed >> indexbits;
    std::size_t slot = static_cast<std::size_t>(hashed / passes) & (slotcount - 1);
    while (slots[slot] != 0) {
        if (slots[slot] >> indexbits == tag) {
            earlier((slots[slot] & indexmask) - 1);
        }
        slot = (slot + 1) & (slotcount - 1);
    }
    slots[slot] = tag << indexbits | (index + 1);
}

} // namespace admin
