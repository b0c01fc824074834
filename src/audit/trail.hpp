// The trail "prisonrec.audit" beside the data file: every change to the records, and every
// login, as one line of JSON each, only ever appended. Each line carries `seq` (1, 2, 3, ...),
// `prev` (the SHA-256 of the line before it, without its line break; 64 zeros on the first line),
// `time`, `event`, `officer`, `account`, `host` and `program`, then the event's own keys (see
// entry.hpp), so that a line changed, removed, inserted or moved breaks the chain.
//
// No change without its line, and no line without its change: under the `changelock`, the
// caller (audit::change, the one way every change is made) appends the change's line, which is
// on disk before `append` returns, then makes the change, and then either keeps the line or
// undoes it (the trail cut back to its old length and put on disk). A crash between leaves the
// last line's change in doubt, which the verification reports as such and the next change
// decides. Each kept line also goes to the system log, when one listens: the logins and
// the changes of the logins (setup) to the authpriv facility with the user name, the changes with
// their seq, event, ID and the line's own hash, never a record's text.
//
// The trail is made at its first line with the data file's mode, owner and group (it holds the
// same personal data), 0600 where there is no data file, and is never opened through a
// symbolic link.
#pragma once

#include "audit/entry.hpp"
#include "files/error.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace audit {

inline constexpr const char *trailfilename = "prisonrec.audit";

// Who makes the changes: the officer logged in (empty where no one is) and the program.
struct actor {
    std::string officer;
    std::string program;
};

class trail;

// Gives the texts of records one at a time to `each`, in order, each as `recordtext` makes it (so
// that the caller can make them in threads), and stops where `each` returns false: false where
// not every record was given (errno tells why).
using recordfeed = std::function<bool(const std::function<bool(std::string_view record)> &each)>;

// A line on disk whose change is yet to be made: `keep` once it is made, `undo` when it is not;
// one left with neither is undone when destroyed. False where the line could not be written, and
// the change must then not be made.
class pending {
public:
    pending() = default;
    pending(pending &&other) noexcept;
    pending &operator=(pending &&other) noexcept;
    ~pending();

    explicit operator bool() const { return owner != nullptr; }
    std::uint64_t seq() const { return number; }
    // The change is made: the line stays, and goes to the system log.
    void keep();
    // The change is not made: the line is cut off again and the trail put on disk; false when
    // that failed, and the line then stays with its change in doubt.
    bool undo();

private:
    friend class trail;
    trail *owner = nullptr;
    std::uint64_t number = 0;
};

class trail {
public:
    trail() = default;
    ~trail();
    trail(const trail &) = delete;
    trail &operator=(const trail &) = delete;

    // Opens the trail of the working directory for appending, without waiting on whatever stands
    // in its place (O_NONBLOCK), and takes it only where it is a regular file: a change does so
    // before it takes the lock. An absent trail is no failure. False where it cannot be opened;
    // `why` tells why.
    bool take();
    // Write-locks the trail taken (see files::lockwhole), opening it again where it was absent
    // and has been made since; for the holder of the `changelock`. False where it cannot be had.
    bool hold();
    // Reads the trail's last line, for `who`, taking the trail first where that has not been
    // done; the caller holds the `changelock` from here until its last line is kept or undone.
    // `datafile` is the open data file, whose mode, owner and group a new trail takes (-1: that of
    // the file named "filename", or 0600 where there is none). An absent trail is made at the
    // first append. A torn last line, which a crash in the middle of its write leaves and whose
    // change was never made, is cut off. False when the trail cannot be opened or its last line
    // read; `failure` and `why` tell why.
    bool open(const actor &who, int datafile = -1);
    void close();
    // The last line without its line break, where it is at most `atmost` bytes long; otherwise
    // its last `atmost` bytes, with `whole` false. Empty where there is no line or it cannot be
    // read.
    std::string lastline(std::size_t atmost, bool &whole) const;
    // The first `atmost` bytes of the last line, or fewer where it is shorter.
    std::string lasthead(std::size_t atmost) const;
    // The line before the last, where it is at most `atmost` bytes long; empty otherwise.
    std::string linebefore(std::size_t atmost) const;
    // Appends the event's line and puts it on disk; see `pending`. Only one line is pending at a
    // time.
    pending append(const event &what);
    // The same for an event whose records are too many to hold at once: its line is that of
    // `append` for the event with `key` added last, an array of every record the feed gives, but
    // made, hashed and written a buffer of bounded size at a time. The event has no `key` of its
    // own. No line where the feed fails.
    pending appendstreamed(const event &head, std::string_view key, const recordfeed &feed);
    // Appends and keeps at once, for an event that is no change (a login, a refusal).
    bool note(const event &what);

    // The seq and the hash of the last line (0 and the zeros where there is none).
    std::uint64_t lastseq() const { return seq; }
    const std::string &lasthash() const { return hash; }
    // What failed last, for a message: the errno, or 0 for a trail whose last line is no entry.
    int failure() const { return error; }
    // The same as an error about the trail, for a tool's report: "prisonrec.audit cannot be
    // written (No space left on device)", "prisonrec.audit is no regular file".
    files::error why() const;

private:
    friend class pending;
    bool readlast();
    bool create();
    pending appendline(const event &what, std::string_view key, const recordfeed *feed);
    void keepline();
    bool undoline();

    actor by;
    int descriptor = -1;
    bool taken = false; // `take` was called, and the descriptor is what it found
    int datafile = -1;
    int error = 0;
    files::error problem; // what is wrong with the trail itself, where no errno tells it
    std::uint64_t seq = 0;
    off_t laststarts = 0, size = 0; // where the last line begins, and where the trail ends
    std::string hash = zerohash;
    // The pending line: the trail's length before it, and what goes to the system log.
    off_t before = 0;
    std::uint64_t pendingseq = 0;
    std::string pendinghash;
    std::uint64_t pendingfrom = 0; // the seq before the pending lines
    std::string pendingprev;
    std::string pendinglog;
    int pendingpriority = 0;
    bool madenow = false; // the trail was made for the pending line
};

// Signs the officer in for the rest of the run: the lines of an actor that names no officer (a
// tool's) name this one.
void signin(std::string officer);

// The line that `append` writes for the event as line `seq` after a line whose hash is `prev`,
// at the present time (without its line break).
json lineof(std::uint64_t seq, const std::string &prev, const actor &who, const event &what);

// The line of the system log for a kept line (without the program's name and pid, which the
// system log adds), and its facility and priority.
std::string logline(const json &line, std::string_view hash);
int logpriority(std::string_view event);

} // namespace audit
