// Makes the instances of the program that share a working directory take turns at changing
// the data file: only the holder of the lock writes "filename" or "temp", or appends to the
// trail. The lock is an open file description's write lock (F_OFD_SETLK, F_WRLCK) on the lock
// file "prisonrec.lock", which is opened for writing: only those who may change the records can
// take it, and one who may only read them can hold it off neither with a lock of the directory
// nor with a read lock of the file. The lock file is made where there is none with the data
// file's mode, owner and group (0600 where there is no data file), never followed as a link,
// and never removed; no rename of the data file replaces it, so every instance locks the same
// thing whatever has happened to the records. A lock file left behind holds no lock: the lock
// ends with the process that held it.
//
// The lock nests within one process: a changelock made while this process already holds one is
// held at once, without waiting, and the lock is let go only when the outermost one ends. So a
// change that takes the lock for its line of the trail can call the data file's changes, which
// take it themselves, and the line, the change and its keeping or undoing all happen under one
// hold that no other instance can come between. The count is the process's alone: a child made
// by fork holds nothing of its parent's lock. Changelocks are made and ended by one thread at a
// time, innermost first.
#pragma once

#include "files/error.hpp"
#include "files/signalhold.hpp"

#include <chrono>

namespace files {

inline constexpr const char *lockfilename = "prisonrec.lock";
// The data file ("filename", records::datafilename), whose mode, owner and group a new lock file
// takes.
inline constexpr const char *lockeddatafile = "filename";

// How long a change waits for another instance's change to end before it gives up as busy.
inline constexpr std::chrono::milliseconds lockpatience{3000};

class changelock {
public:
    // Waits at most `lockpatience` for the lock, unless this process holds it already; `held`
    // tells whether it was got.
    changelock();
    ~changelock();
    changelock(const changelock &) = delete;
    changelock &operator=(const changelock &) = delete;

    bool held() const { return holding; }
    // Whether it was not got because another instance held it all the time; otherwise the
    // lock itself failed.
    bool busy() const { return timedout; }
    // Why the lock was not got: busy, or the system's reason.
    error failure() const {
        return timedout ? files::failure("is kept locked by another instance", ".")
                        : posixerror("cannot be locked", lockfilename, errnum);
    }

private:
    // First, so that it holds from before the lock is taken until after it is let go: a change
    // begun is carried through whatever termination signal comes meanwhile.
    signalhold signals;
    bool holding = false;
    bool timedout = false;
    int errnum = 0;
};

} // namespace files
