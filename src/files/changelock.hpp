// Makes the instances of the program that share a working directory take turns at changing
// the data file: only the holder of the lock writes "filename" or "temp". The lock is an
// exclusive flock on the working directory itself, which no rename of a file in it replaces,
// so every instance locks the same thing whatever has happened to the files.
#pragma once

#include "files/error.hpp"

#include <chrono>

namespace files {

// How long a change waits for another instance's change to end before it gives up as busy.
inline constexpr std::chrono::milliseconds lockpatience{3000};

class changelock {
public:
    // Waits at most `lockpatience` for the lock; `held` tells whether it was got.
    changelock();
    ~changelock();
    changelock(const changelock &) = delete;
    changelock &operator=(const changelock &) = delete;

    bool held() const { return directory >= 0; }
    // Whether it was not got because another instance held it all the time; otherwise the
    // lock itself failed.
    bool busy() const { return timedout; }
    // Why the lock was not got: busy, or the system's reason.
    error failure() const {
        return timedout ? files::failure("is kept locked by another instance", ".")
                        : posixerror("cannot be locked", ".", errnum);
    }

private:
    int directory = -1;
    bool timedout = false;
    int errnum = 0;
};

} // namespace files
