// The whole records of a large data file, read by a thread of its own a block ahead of the
// caller, so that the kernel's copy of the next block overlaps the work on this one. For a pass
// over millions of records, where that copy is a third of the time; a small file is read as
// every other reader reads it.
#pragma once

#include "records/datafile.hpp"
#include "records/prisoner.hpp"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <span>
#include <sys/types.h>
#include <thread>

namespace admin {

class readahead {
public:
    // Records read at once: a whole number of pages, read into memory aligned to a page, which
    // the kernel copies file pages into fastest.
    static constexpr std::size_t blockrecords = 2048;
    static constexpr std::size_t blockbytes = blockrecords * records::recordsize;
    static_assert(blockbytes % 4096 == 0);
    // Files at least this long are worth a thread.
    static constexpr std::uint64_t worthwhile = 8 * blockbytes;

    // Reads the file open at the descriptor (which stays the caller's) from its start; in the
    // caller's own thread, a block at each `next`, when no thread can be started.
    explicit readahead(int descriptor);
    ~readahead();
    readahead(const readahead &) = delete;
    readahead &operator=(const readahead &) = delete;

    // The next records, in file order; empty at the end of the whole records, or after a read
    // failed, which `failed` then tells. Valid until the next call.
    std::span<const records::prisoner> next();
    bool failed();

private:
    void readall();
    // Reads the block from the offset `from` on: the bytes read, short at the end of the file or
    // when a read failed, which `failing` then tells.
    std::size_t fill(std::size_t block, off_t from, bool &failing);

    int descriptor;
    struct freeing {
        void operator()(records::prisoner *memory) const { std::free(memory); }
    };
    std::unique_ptr<records::prisoner[], freeing> blocks[2];
    std::size_t counts[2] = {0, 0}; // records in each block once it is full
    bool full[2] = {false, false};
    bool ended = false; // the reader has filled its last block
    bool readfailed = false;
    off_t offset = 0; // where the next block begins; the reader's alone
    bool stopping = false;
    std::size_t taking = 0; // the block the caller has, or waits for
    bool holding = false;   // the caller has it
    std::mutex guard;
    std::condition_variable changed;
    std::thread reader;
};

} // namespace admin
