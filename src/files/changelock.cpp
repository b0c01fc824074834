// The lock that serialises changes to the data file between instances.
#include "files/changelock.hpp"

#include "files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <string>
#include <thread>

namespace files {
namespace {

// The process that holds a changelock now (0 for none): a child of fork holds nothing of it.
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
    int made = ::open(".", O_TMPFILE | O_RDWR | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (made < 0) {
        // A file system without unnamed files: made under its name, given its access at once.
        made = ::open(lockfilename, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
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

constexpr int notregular = -2;

// The lock file open for writing, made where there is none; -1 with errno where this user may
// not write it, `notregular` where it is no regular file (a link is never followed).
int openlockfile() {
    // O_NONBLOCK: a FIFO in its place must not hold the change up. Read as well where allowed,
    // for the note of what is settled.
    constexpr int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int opened = ::open(lockfilename, (flags & ~O_WRONLY) | O_RDWR);
    if (opened < 0 && errno == EACCES) {
        opened = ::open(lockfilename, flags);
    }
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
        return notregular;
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

// The lock that keeps the whole file from a write lock now, as the system tells it (l_pid is the
// holder where it is known, and -1 or 0 where not); F_UNLCK where none does.
struct flock conflicting(int descriptor) {
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(descriptor, F_OFD_GETLK, &whole) != 0) {
        whole.l_type = F_UNLCK;
    }
    return whole;
}

bool waitable(int errnum) { return errnum == EAGAIN || errnum == EACCES || errnum == EINTR; }

// Whether the open file is still the one so named, never through a link.
bool stillnamed(int descriptor, const char *name) {
    struct stat opened {};
    struct stat named {};
    return fstat(descriptor, &opened) == 0 &&
           fstatat(AT_FDCWD, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// The words of a lock kept by another writer, with the holder where the system names it.
error keptlocked(int descriptor, std::string_view name) {
    struct flock holder = conflicting(descriptor);
    std::string doing = "is kept locked by another instance";
    if (holder.l_type != F_UNLCK && holder.l_pid > 0) {
        doing += " (process " + std::to_string(holder.l_pid) + ")";
    }
    return failure(doing, name);
}

constexpr std::chrono::milliseconds lockstep{10};
constexpr std::size_t hashlength = 64;

} // namespace

changelock::changelock() {
    if (holdingprocess == getpid()) {
        assert(holdingprocess != getpid() && "a changelock is taken while this process holds one");
        why = posixerror("cannot be locked twice", lockfilename, EDEADLK);
        return;
    }
    auto deadline = std::chrono::steady_clock::now() + lockpatience;
    for (;;) {
        int opened = openlockfile();
        if (opened < 0) {
            why = opened == notregular ? files::failure("is no regular file", lockfilename)
                                       : posixerror("cannot be locked", lockfilename, errno);
            return;
        }
        for (;;) {
            if (trylock(opened) == 0) {
                break;
            }
            if (!waitable(errno)) {
                why = posixerror("cannot be locked", lockfilename, errno);
                ::close(opened);
                return;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                timedout = true;
                why = keptlocked(opened, lockfilename);
                ::close(opened);
                return;
            }
            std::this_thread::sleep_for(lockstep);
        }
        if (stillnamed(opened, lockfilename)) {
            lockedfile = opened;
            holdingprocess = getpid();
            holding = true;
            return;
        }
        // Removed or replaced while it was waited for: the one named now is the lock.
        ::close(opened);
    }
}

changelock::~changelock() {
    if (!holding) {
        return;
    }
    // Closing the only descriptor of the open file description ends its lock.
    ::close(lockedfile);
    lockedfile = -1;
    holdingprocess = 0;
}

std::string changelock::settled() const {
    std::string hash(hashlength, '\0');
    if (!holding || files::readallat(lockedfile, hash, 0, lockfilename).value_or(0) != hashlength) {
        return {};
    }
    return hash;
}

void changelock::settle(std::string_view hash) const {
    if (holding && hash.size() == hashlength) {
        // Unsynced: a note lost costs the next change a look at the records, no more.
        if (!files::writeallat(lockedfile, hash, 0, lockfilename)) {
            ftruncate(lockedfile, 0);
        }
    }
}

bool changelock::heldhere() { return holdingprocess == getpid(); }

result<> lockwhole(int descriptor, std::string_view name) {
    auto deadline = std::chrono::steady_clock::now() + lockpatience;
    while (trylock(descriptor) != 0) {
        if (!waitable(errno)) {
            return posixerror("cannot be locked", name, errno);
        }
        if (conflicting(descriptor).l_type == F_RDLCK) {
            return done{}; // a reader's lock, which holds no change off
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return keptlocked(descriptor, name);
        }
        std::this_thread::sleep_for(lockstep);
    }
    return done{};
}

} // namespace files
