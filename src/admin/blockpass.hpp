// A pass over the whole records of a data file, a block at a time, where the reading of a block
// and the work on it are done by threads of their own, several blocks at once, and the caller
// takes the blocks, worked on, in file order. For the check and the export of millions of
// records, where the kernel's copy of the file and the work per record would each take longer
// than the read itself on one core. A small file, or one where no thread can be started, is
// read and worked on in the caller's thread, a block at each `next`.
//
// The work on a block runs in any thread, at the same time as the work on other blocks: it may
// write only to what belongs to the block's slot (the caller keeps one of whatever the work
// makes for each of `slotsfor(threads)` slots) and read only what does not change meanwhile.
#pragma once

#include "records/prisoner.hpp"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

namespace admin {

class blockpass {
public:
    // Records read at once: a whole number of pages, read into memory aligned to a page, which
    // the kernel copies file pages into fastest.
    static constexpr std::size_t blockrecords = 2048;
    static constexpr std::size_t blockbytes = blockrecords * records::recordsize;
    static_assert(blockbytes % 4096 == 0);

    struct block {
        std::size_t slot = 0;                    // the slot it was read into and worked on in
        std::span<const records::prisoner> list; // its records
        std::uint64_t first = 0;                 // the index of its first record in the file
    };
    using work = std::function<void(const block &)>;

    // How many threads are worth starting for a file of that many bytes: none for a small one.
    static std::size_t threadsfor(std::uint64_t bytes);
    // The slots that a pass with that many threads reads into, numbered from 0.
    static std::size_t slotsfor(std::size_t threads) { return threads == 0 ? 1 : 2 * threads; }

    // Passes over the file open at the descriptor (which stays the caller's), from its start,
    // with that many threads. `size`: what the file held when the caller looked; a file smaller
    // than a block is read into a slot of its own size (and no further than that, however it
    // grows), so that a pass over a few records costs what they do.
    blockpass(int file, std::size_t count, work workon, std::uint64_t size = blockbytes);
    ~blockpass();
    blockpass(const blockpass &) = delete;
    blockpass &operator=(const blockpass &) = delete;

    // The next block in file order, worked on; no records at the end of the whole records, or
    // after a read failed, which `failed` then tells. The block and its slot are the caller's
    // until the next call. What the work on the block threw, it throws.
    block next();
    bool failed();

private:
    struct freeing {
        void operator()(records::prisoner *memory) const { std::free(memory); }
    };
    struct slot {
        std::unique_ptr<records::prisoner[], freeing> records;
        std::uint64_t nextblock = 0; // the block it is for next
        std::size_t count = 0;       // the records read into it
        bool ready = false;          // read and worked on, not yet taken
        bool readfailed = false;
        std::exception_ptr thrown; // what the work on it threw
    };
    // Reads the block into its slot, once the caller has taken the slot's last block, works on
    // it and marks it ready.
    void produce(std::uint64_t number);
    void workloop();

    int descriptor;
    work working;
    std::size_t slotrecords; // records read into a slot at once: a block, or the whole file
    std::vector<slot> slots;
    std::uint64_t claimed = 0;           // the blocks that threads have taken up
    std::uint64_t endblock = UINT64_MAX; // the first block past the last whole record
    std::uint64_t taking = 0;            // the block the caller has, or waits for
    bool holding = false;                // the caller has it
    bool readfailed = false;
    bool stopping = false;
    std::mutex guard;
    std::condition_variable changed;
    std::vector<std::thread> threads;
};

} // namespace admin
