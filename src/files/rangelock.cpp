// Byte-range locks of the data file between its readers and its writers.
#include "files/rangelock.hpp"

#include "files/files.hpp"

#include <fcntl.h>

#include <cerrno>
#include <thread>

namespace files {
namespace {

// Sets or ends a lock of the range: 0, or -1 with errno. `wait` waits for a conflicting lock.
int lockrange(int descriptor, short type, off_t start, off_t length, bool wait) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = start;
    range.l_len = length;
    int result = 0;
    do {
        result = fcntl(descriptor, wait ? F_OFD_SETLKW : F_OFD_SETLK, &range);
    } while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

result<std::size_t> readlocked(int descriptor, std::span<char> into, off_t offset,
                               std::string_view name) {
    if (into.empty()) {
        return std::size_t{0};
    }
    auto length = static_cast<off_t>(into.size());
    if (lockrange(descriptor, F_RDLCK, offset, length, true) != 0) {
        int failure = errno;
        error failed = posixerror("cannot be read", name, failure);
        errno = failure;
        return failed;
    }
    result<std::size_t> got = readallat(descriptor, into, offset, name);
    int failure = errno;
    lockrange(descriptor, F_UNLCK, offset, length, false);
    errno = failure;
    return got;
}

rangelock::rangelock(int file, off_t offset, off_t bytes)
    : descriptor(file), start(offset), length(bytes) {
    // Tried rather than waited for: a reader that never lets go (a process stopped in its read,
    // or one that holds its lock on purpose) makes this change busy, never hangs it.
    constexpr std::chrono::milliseconds step{1};
    auto deadline = std::chrono::steady_clock::now() + writepatience;
    for (;;) {
        if (lockrange(descriptor, F_WRLCK, start, length, false) == 0) {
            holding = true;
            return;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedout = true;
            return;
        }
        std::this_thread::sleep_for(step);
    }
}

rangelock::~rangelock() {
    if (holding) {
        int kept = errno;
        lockrange(descriptor, F_UNLCK, start, length, false);
        errno = kept;
    }
}

} // namespace files
