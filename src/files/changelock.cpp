// The lock that serialises changes to the data file between instances.
#include "files/changelock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace files {

changelock::changelock() {
    int opened = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        errnum = errno;
        return;
    }
    constexpr std::chrono::milliseconds step{10};
    auto deadline = std::chrono::steady_clock::now() + lockpatience;
    for (;;) {
        if (flock(opened, LOCK_EX | LOCK_NB) == 0) {
            directory = opened;
            return;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            errnum = errno;
            ::close(opened);
            return;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            timedout = true;
            ::close(opened);
            return;
        }
        std::this_thread::sleep_for(step);
    }
}

changelock::~changelock() {
    if (directory >= 0) {
        flock(directory, LOCK_UN);
        ::close(directory);
    }
}

} // namespace files
