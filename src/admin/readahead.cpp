// Reading the records ahead.
#include "admin/readahead.hpp"

#include <unistd.h>

#include <cerrno>
#include <new>
#include <system_error>

namespace admin {

using records::recordsize;

readahead::readahead(int file) : descriptor(file) {
    // The alignment must divide the size for aligned_alloc, which the static_assert on
    // `blockbytes` keeps true.
    for (auto &block : blocks) {
        block.reset(static_cast<records::prisoner *>(std::aligned_alloc(4096, blockbytes)));
        if (!block) {
            throw std::bad_alloc();
        }
    }
    try {
        // Started only once both blocks exist, for the thread begins filling the first of them at
        // once.
        reader = std::thread([this] { readall(); });
    } catch (const std::system_error &) {
        // No thread to be had: `next` reads each block itself.
    }
}

// The flag is set under the guard so that a reader about to wait cannot miss it. A read already
// under way is finished first, and the join keeps the blocks alive until then.
readahead::~readahead() {
    {
        std::lock_guard<std::mutex> held(guard);
        stopping = true;
    }
    changed.notify_all();
    if (reader.joinable()) {
        reader.join();
    }
}

std::size_t readahead::fill(std::size_t block, off_t from, bool &failing) {
    auto *bytes = reinterpret_cast<char *>(blocks[block].get());
    std::size_t got = 0;
    failing = false;
    while (got < blockbytes) {
        ssize_t now =
            pread(descriptor, bytes + got, blockbytes - got, from + static_cast<off_t>(got));
        if (now < 0 && errno == EINTR) {
            continue;
        }
        if (now <= 0) {
            failing = now < 0;
            break;
        }
        got += static_cast<std::size_t>(now);
    }
    return got;
}

// The two blocks are filled in turn, outside the lock: while `full` is false for a block only this
// thread touches it, and once it is true only the caller does, until `next` gives it back.
void readahead::readall() {
    for (std::size_t filling = 0;; filling ^= 1) {
        {
            std::unique_lock<std::mutex> held(guard);
            changed.wait(held, [&] { return stopping || !full[filling]; });
            if (stopping) {
                return;
            }
        }
        bool failing = false;
        std::size_t got = fill(filling, offset, failing);
        offset += static_cast<off_t>(got);
        bool last = failing || got < blockbytes;
        {
            std::lock_guard<std::mutex> held(guard);
            // Division drops a partial record at the end of the file.
            counts[filling] = got / recordsize;
            full[filling] = true;
            readfailed = failing;
            ended = last;
        }
        changed.notify_all();
        if (last) {
            return;
        }
    }
}

std::span<const records::prisoner> readahead::next() {
    if (!reader.joinable()) {
        if (ended) {
            return {};
        }
        std::size_t got = fill(0, offset, readfailed);
        offset += static_cast<off_t>(got);
        ended = readfailed || got < blockbytes;
        return readfailed ? std::span<const records::prisoner>()
                          : std::span(blocks[0].get(), got / recordsize);
    }
    std::unique_lock<std::mutex> held(guard);
    // Only now is the block of the previous call given back, which is why its span lasts until
    // this call.
    if (holding) {
        full[taking] = false;
        taking ^= 1;
        holding = false;
        changed.notify_all();
    }
    changed.wait(held, [&] { return full[taking] || (ended && !full[taking]); });
    // After a failed read nothing more is handed out, not even a block that was filled before it.
    if (!full[taking] || readfailed) {
        return {};
    }
    holding = true;
    return {blocks[taking].get(), counts[taking]};
}

bool readahead::failed() {
    std::lock_guard<std::mutex> held(guard);
    return readfailed;
}

} // namespace admin
