// Whole records for readers that take no change lock. The data file is changed in place in two
// ways only, an edit that writes one record over another and an add that writes one after the
// last; both are a pwrite that a reader could otherwise see half done. So every pwrite of a
// record is made under a write lock of the record's bytes, and every read of records under a read
// lock of the bytes it reads: open file description locks (F_OFD_SETLK), which need the file open
// only for reading (a read lock) or for writing (a write lock) and end with the descriptor. A
// read holds its lock for the one pread and no longer, never while the reader writes its output,
// so a reader whose output is blocked holds nobody up; a write holds its lock for the pwrite
// alone, not for its sync, so a reader never waits for the disk.
//
// The other changes (a delete, an import, a repair) write a new file and rename it over the data
// file, which a reader that opened the file before keeps reading whole: every record it reads is
// of the one file it opened, each as it stood at the moment its block was read.
//
// A reader may hold off a writer as long as it holds its read lock; the write waits at most
// `writepatience` for it, and then gives up as busy. Locks of one open file description never
// conflict with each other: a process that reads and writes through one descriptor waits for no
// one but other processes.
#pragma once

#include "files/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <span>
#include <string_view>

namespace files {

// How long a write of a record waits for the readers of its bytes before it gives up.
inline constexpr std::chrono::milliseconds writepatience{3000};

// Reads as `readallat`, under a read lock of the bytes it reads, taken and let go around the
// read (waiting for a write of them to end): how many bytes were read, or the error "cannot be
// read" of the file `name` when the lock or the read fails (its errno left in errno too).
result<std::size_t> readlocked(int descriptor, std::span<char> into, off_t offset,
                               std::string_view name);

// A write lock of a range of the file, the bytes a change is about to write (they may lie past
// its end), held until destroyed. Waits at most `writepatience` for readers of those bytes.
class rangelock {
public:
    rangelock(int file, off_t offset, off_t bytes);
    ~rangelock();
    rangelock(const rangelock &) = delete;
    rangelock &operator=(const rangelock &) = delete;

    bool held() const { return holding; }
    // Whether it was not got because readers held the bytes all the time; otherwise the lock
    // itself failed, and errno told why when it was made.
    bool busy() const { return timedout; }

private:
    int descriptor;
    off_t start;
    off_t length;
    bool holding = false;
    bool timedout = false;
};

} // namespace files
