// The lock that serialises changes to the data file between instances.
#include "files/changelock.hpp"

#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>

namespace files {
namespace {

// The process's hold on the lock: the open lock file, how many changelocks hold it, and which
// process took it (a child of fork inherits these, not the hold).
int lockedfile = -1;
int holders = 0;
pid_t holdingprocess = 0;

constexpr mode_t permissions = 07777;

// Gives the new lock file the data file's owner, group and mode as far as writing goes, so that
// whoever may change the records may take the lock and no one else; where there is no data file,
// mode 0600, or what a new file of a group-shared office takes. The data file
// is looked at through a descriptor of its own, never through a link.
void takeaccess(int descriptor) {
    mode_t mode = S_IRUSR | S_IWUSR;
    int data = ::open(lockeddatafile, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    struct stat status {};
    if (data >= 0 && fstat(data, &status) == 0 && S_ISREG(status.st_mode)) {
        // Root gives the file away; anyone else keeps at least the group.
        if (fchown(descriptor, status.st_uid, status.st_gid) != 0 &&
            fchown(descriptor, static_cast<uid_t>(-1), status.st_gid) != 0) {
            status.st_mode &= ~static_cast<mode_t>(S_IRWXG); // the group is not the data file's
        }
        // Read and write for whom the data file lets write, nothing for whom it lets only read:
        // a reader who could open the lock file could hold it off with a read lock.
        mode_t writers = status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH);
        mode = writers | (writers << 1);
    }
    bool hasdata = data >= 0 && S_ISREG(status.st_mode);
    if (data >= 0) {
        ::close(data);
    }
    if (!hasdata) {
        files::sharenew(descriptor, S_IRGRP | S_IWGRP, lockfilename);
        return;
    }
    fchmod(descriptor, mode & permissions);
}

// Makes the lock file, whole with its owner, group and mode before anyone can open it by name:
// unnamed first, then linked. Where another instance made one meanwhile, that one is opened.
int makelockfile() {
    int made = ::open(".", O_TMPFILE | O_WRONLY | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (made < 0) {
        // A file system without unnamed files: made under its name, given its access at once.
        made = ::open(lockfilename, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      S_IRUSR | S_IWUSR);
        if (made >= 0) {
            takeaccess(made);
        }
        return made;
    }
    takeaccess(made);
    std::string path = "/proc/self/fd/" + std::to_string(made);
    if (linkat(AT_FDCWD, path.c_str(), AT_FDCWD, lockfilename, AT_SYMLINK_FOLLOW) != 0) {
        int error = errno;
        ::close(made);
        errno = error;
        return -1;
    }
    return made;
}

// The lock file open for writing, made where there is none; -1 with errno where this user may
// not write it or it is no regular file (a link is never followed).
int openlockfile() {
    // O_NONBLOCK: a FIFO in its place must not hold the change up.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int opened = ::open(lockfilename, flags);
    if (opened < 0 && errno == ENOENT) {
        opened = makelockfile();
        if (opened < 0 && errno == EEXIST) {
            opened = ::open(lockfilename, flags);
        }
    }
    if (opened < 0) {
        return -1;
    }
    struct stat status {};
    if (fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(opened);
        errno = ENOLCK;
        return -1;
    }
    return opened;
}

// Takes the write lock of the whole file without waiting: 0, or -1 with errno (EAGAIN or EACCES
// while another holds it).
int trylock(int descriptor) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    whole.l_start = 0;
    whole.l_len = 0; // to the end, however long
    return fcntl(descriptor, F_OFD_SETLK, &whole);
}

} // namespace

changelock::changelock() {
    if (holders > 0 && holdingprocess == getpid()) {
        ++holders;
        holding = true;
        return;
    }
    int opened = openlockfile();
    if (opened < 0) {
        errnum = errno;
        return;
    }
    constexpr std::chrono::milliseconds step{10};
    auto deadline = std::chrono::steady_clock::now() + lockpatience;
    for (;;) {
        if (trylock(opened) == 0) {
            lockedfile = opened;
            holders = 1;
            holdingprocess = getpid();
            holding = true;
            return;
        }
        if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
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
    // Closing the only descriptor of the open file description ends its lock.
    ::close(lockedfile);
    lockedfile = -1;
    holdingprocess = 0;
}

} // namespace files
