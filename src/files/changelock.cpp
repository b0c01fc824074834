// The lock that serialises changes to the data file between instances.
#include "files/changelock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace files {
namespace {

// The process's hold on the lock: the locked directory, how many changelocks hold it, and which
// process took it (a child of fork inherits these, not the hold).
int lockeddirectory = -1;
int holders = 0;
pid_t holdingprocess = 0;

} // namespace

changelock::changelock() {
    if (holders > 0 && holdingprocess == getpid()) {
        ++holders;
        holding = true;
        return;
    }
    int opened = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) {
        errnum = errno;
        return;
    }
    constexpr std::chrono::milliseconds step{10};
    auto deadline = std::chrono::steady_clock::now() + lockpatience;
    for (;;) {
        if (flock(opened, LOCK_EX | LOCK_NB) == 0) {
            lockeddirectory = opened;
            holders = 1;
            holdingprocess = getpid();
            holding = true;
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
    if (!holding || --holders > 0) {
        return;
    }
    flock(lockeddirectory, LOCK_UN);
    ::close(lockeddirectory);
    lockeddirectory = -1;
    holdingprocess = 0;
}

} // namespace files
