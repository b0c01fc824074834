// One change to the records or the logins, made one way. A change opens the trail (a regular
// file only, without waiting on whatever stands in its place), takes the `changelock`, locks the
// trail and reads its last line; should that line's change be in doubt (its line on disk, and
// the process that wrote it gone before it was kept or cut off), it decides it from the data
// file first and writes a `decided` line saying so. Then it writes the event's line, on disk,
// makes the change (the caller's step), and keeps the line where the change is made or cuts it
// off where it is not: no change without its line, and no line without its change.
//
// Every change goes through it: the add, edit and delete screens, the login lines, setup, the
// repair, the import and the restore. The lock is held from the making of the change to its
// destruction; the data file's changes, which the step makes, take none of their own.
#pragma once

#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "files/error.hpp"
#include "records/datafile.hpp"

#include <optional>
#include <string_view>
#include <type_traits>

namespace audit {

class change {
public:
    // For `who`; `datafile` is the open data file whose mode, owner and group a new trail takes
    // (-1: that of the file named "filename").
    explicit change(const actor &who, int datafile = -1);
    change(const change &) = delete;
    change &operator=(const change &) = delete;

    // Whether the change may be made: the lock held and the trail read.
    explicit operator bool() const { return !failed; }
    // Why not: the lock's failure or the trail's, naming the file.
    const files::error &failure() const { return failed; }
    // The same as a change's outcome: busy where another instance kept the lock, failed where it
    // cannot be locked, unnoted where the trail cannot be read or written.
    records::changed refusal() const;
    // The lock held, for what asks for it (settings::writefile).
    const files::changelock &lock() const { return *locked; }
    // The seq of the last line written.
    std::uint64_t seq() const { return written.lastseq(); }

    // Writes the event's line, makes the change by `step` (which gives a records::changed or a
    // files::result<>), and keeps the line where the step is done, cuts it off otherwise. The
    // step's outcome; where the line cannot be written the step is not taken, and the outcome is
    // unnoted (the failure naming the trail).
    template <class making> auto make(const event &what, making step) -> decltype(step());
    // Appends the line of an event that is no change (a login, a refusal) and keeps it.
    files::result<> note(const event &what);
    // Puts the new file in place of the data file: its access kept, the event's line, the
    // rename. Done, or the first step's failure: ownerlost or failed where the access cannot be
    // kept, unnoted where the line cannot be written, failed where the rename fails; the data
    // file is then as it was. With no event, no line.
    records::changed replace(const records::newfile &made, const event *what);
    // The same for an event whose records come one at a time (see trail::appendstreamed).
    records::changed replace(const records::newfile &made, const event &head, std::string_view key,
                             const recordfeed &feed);

private:
    // The line of the event, or none (the failure then says why).
    pending begin(const event &what);
    // Keeps the line where the change is made, or cuts it off.
    void settle(pending &line, bool made);
    records::changed unnoted() const;
    records::changed putinplace(const records::newfile &made, pending line);

    trail written;
    std::optional<files::changelock> locked;
    files::error failed;
};

template <class making> auto change::make(const event &what, making step) -> decltype(step()) {
    using outcome = decltype(step());
    pending line = begin(what);
    if (!line) {
        if constexpr (std::is_same_v<outcome, records::changed>) {
            return unnoted();
        } else {
            return outcome(failed);
        }
    }
    outcome made = step();
    if constexpr (std::is_same_v<outcome, records::changed>) {
        settle(line, made == records::change::done);
    } else {
        settle(line, static_cast<bool>(made));
    }
    return made;
}

} // namespace audit
