// Makes the instances of the program that share a working directory take turns at changing
// the data file: only the holder of the lock writes "filename" or "temp", or appends to the
// trail. The lock is an open file description's write lock (F_OFD_SETLK, F_WRLCK) on the lock
// file "prisonrec.lock", which is opened for writing: only those who may change the records can
// take it, and one who may only read them can hold it off neither with a lock of the directory
// nor with a read lock of the file. The lock file is made where there is none with the data
// file's mode, owner and group (0600 where there is no data file), never followed as a link,
// and never removed by the program; no rename of the data file replaces it, so every instance
// locks the same thing whatever has happened to the records. A lock file left behind holds no
// lock: the lock ends with the process that held it.
//
// Once locked, the file is checked to be still the one named "prisonrec.lock" (its device and
// inode): one removed or replaced meanwhile is let go and the one named now is taken instead, so
// that a waiter that got the lock of a file no longer named never comes in beside the holder of
// the file named now. The trail, which every change appends to, is write-locked by the change as
// well (`lockwhole`), so that a lock file removed or replaced while a change holds it lets no
// second change in beside it either.
//
// A process holds at most one changelock at a time, and a change is made under exactly one: the
// data file's changes assume their caller holds it and take none of their own. A second
// changelock while one is held is a programming error: it aborts a build with assertions, and
// elsewhere fails at once without waiting. A child made by fork holds nothing of its parent's
// lock.
#pragma once

#include "files/error.hpp"
#include "files/signalhold.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace files {

inline constexpr const char *lockfilename = "prisonrec.lock";
// The data file ("filename", records::datafilename), whose mode, owner and group a new lock file
// takes.
inline constexpr const char *lockeddatafile = "filename";

// How long a change waits for another instance's change to end before it gives up as busy.
inline constexpr std::chrono::milliseconds lockpatience{3000};

class changelock {
public:
    // Waits at most `lockpatience` for the lock; `held` tells whether it was got.
    changelock();
    ~changelock();
    changelock(const changelock &) = delete;
    changelock &operator=(const changelock &) = delete;

    bool held() const { return holding; }
    // Whether it was not got because another instance held it all the time; otherwise the
    // lock itself failed.
    bool busy() const { return timedout; }
    // Why the lock was not got, naming the lock file: "prisonrec.lock is kept locked by another
    // instance (process 4711)", or the system's reason.
    const error &failure() const { return why; }

    // What the holder last noted in the lock file as settled (the hash of the trail's last line
    // whose change is known to be made), or empty. A note lost in a crash is no harm: it only
    // makes the next change look at the records itself.
    std::string settled() const;
    void settle(std::string_view hash) const;

    // Whether this process holds a changelock now.
    static bool heldhere();

private:
    // First, so that it holds from before the lock is taken until after it is let go: a change
    // begun is carried through whatever termination signal comes meanwhile.
    signalhold signals;
    int lockedfile = -1;
    bool holding = false;
    bool timedout = false;
    error why;
};

// Write-locks the whole open file for a holder of the changelock, waiting at most
// `lockpatience` for another writer's lock to end; a read lock, which anyone who may read the
// file can take, is let be and leaves the file unlocked. Done, or the failure (busy where another
// writer kept it), naming the file.
result<> lockwhole(int descriptor, std::string_view name);

} // namespace files
