// The pass over a data file's records in blocks, read and worked on by several threads.
//
// Block n is read into slot n % slots, once the caller has taken block n - slots from there;
// the threads take up blocks in order, so the block the caller waits for is always taken up.
#include "admin/blockpass.hpp"

#include "files/rangelock.hpp"
#include "records/datafile.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

namespace admin {

using records::prisoner;
using records::recordsize;

std::size_t blockpass::threadsfor(std::uint64_t bytes) {
    // Below this, the threads' start costs more than they save.
    constexpr std::uint64_t worthwhile = 8 * blockbytes;
    constexpr unsigned most = 4;
    unsigned cores = std::thread::hardware_concurrency();
    return bytes < worthwhile ? 0 : std::clamp(cores, 2u, most);
}

blockpass::blockpass(int file, std::size_t count, work workon, std::uint64_t size)
    : descriptor(file), working(std::move(workon)),
      slotrecords(static_cast<std::size_t>(
          std::clamp<std::uint64_t>((size + recordsize - 1) / recordsize, 1, blockrecords))),
      slots(slotsfor(count)) {
    // A whole number of pages, as aligned_alloc wants.
    std::size_t slotbytes = (slotrecords * recordsize + 4095) / 4096 * 4096;
    for (std::size_t index = 0; index < slots.size(); ++index) {
        slots[index].records.reset(static_cast<prisoner *>(std::aligned_alloc(4096, slotbytes)));
        if (!slots[index].records) {
            throw std::bad_alloc();
        }
        slots[index].nextblock = index;
    }
    threads.reserve(count);
    for (std::size_t started = 0; started < count; ++started) {
        try {
            threads.emplace_back([this] { workloop(); });
        } catch (const std::system_error &) {
            break; // fewer threads, or none: `next` then reads each block itself
        }
    }
}

blockpass::~blockpass() {
    {
        std::lock_guard<std::mutex> held(guard);
        stopping = true;
    }
    changed.notify_all();
    for (std::thread &thread : threads) {
        thread.join();
    }
}

void blockpass::workloop() {
    for (;;) {
        std::uint64_t number = 0;
        {
            std::lock_guard<std::mutex> held(guard);
            if (stopping || claimed >= endblock) {
                return;
            }
            number = claimed++;
        }
        produce(number);
    }
}

void blockpass::produce(std::uint64_t number) {
    std::size_t index = number % slots.size();
    slot &into = slots[index];
    {
        std::unique_lock<std::mutex> held(guard);
        changed.wait(held, [&] { return stopping || (into.nextblock == number && !into.ready); });
        if (stopping) {
            return;
        }
    }
    // Under a read lock of the block, for a pass that takes no change lock: an edit or an add
    // made meanwhile is in it whole or not at all.
    files::result<std::size_t> got = files::readlocked(
        descriptor, {reinterpret_cast<char *>(into.records.get()), slotrecords * recordsize},
        static_cast<off_t>(number * slotrecords * recordsize), records::datafilename);
    bool failing = !got;
    std::size_t count = got.value_or(0) / recordsize;
    std::exception_ptr thrown;
    if (!failing && count > 0) {
        // What the work throws (the memory running out) is thrown again in the caller's thread.
        try {
            working({index, {into.records.get(), count}, number * slotrecords});
        } catch (...) {
            thrown = std::current_exception();
        }
    }
    {
        std::lock_guard<std::mutex> held(guard);
        into.thrown = thrown;
        into.count = count;
        into.readfailed = failing;
        into.ready = true;
        if (failing || count < slotrecords) {
            endblock = std::min(endblock, number + 1);
        }
    }
    changed.notify_all();
}

blockpass::block blockpass::next() {
    std::unique_lock<std::mutex> held(guard);
    if (holding) {
        slot &given = slots[taking % slots.size()];
        given.ready = false;
        given.nextblock = taking + slots.size();
        holding = false;
        ++taking;
        changed.notify_all();
    }
    if (taking >= endblock || readfailed) {
        return {};
    }
    if (threads.empty()) {
        held.unlock();
        produce(taking);
        held.lock();
    }
    slot &taken = slots[taking % slots.size()];
    changed.wait(held, [&] { return taken.ready && taken.nextblock == taking; });
    if (taken.thrown) {
        std::exception_ptr thrown = std::exchange(taken.thrown, nullptr);
        held.unlock();
        std::rethrow_exception(thrown);
    }
    if (taken.readfailed) {
        readfailed = true;
        return {};
    }
    holding = true;
    if (taken.count == 0) {
        return {}; // given back at the next call, which then finds the end
    }
    return {taking % slots.size(), {taken.records.get(), taken.count}, taking * slotrecords};
}

bool blockpass::failed() {
    std::lock_guard<std::mutex> held(guard);
    return readfailed;
}

} // namespace admin
