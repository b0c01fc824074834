// Makes the instances of the program that share a working directory take turns at changing
// the data file: only the holder of the lock writes "filename" or "temp", or appends to the
// trail. The lock is an exclusive flock on the working directory itself, which no rename of a
// file in it replaces, so every instance locks the same thing whatever has happened to the files.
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

#include <chrono>

namespace files {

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
                        : posixerror("cannot be locked", ".", errnum);
    }

private:
    bool holding = false;
    bool timedout = false;
    int errnum = 0;
};

} // namespace files
