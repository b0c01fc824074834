// The attempts at an officer's password, as the trail holds them: every refused login, the login
// that ended a session's attempts, a refused setup and a slowed login noted in the trail, by the
// user name it was made for. Counted across runs and programs, so that guessing is slowed for
// everyone at once: once a name has `freeattempts` refusals within `window`, each further attempt
// for it waits before its answer until `spacing` after the latest answer any run was given for
// it, so that no number of runs in parallel tries more than one password in each `spacing`. A
// right password after the wait is let in: the wait slows, it never locks an officer out.
#pragma once

#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "files/error.hpp"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace audit {

inline constexpr std::size_t freeattempts = 5;
inline constexpr std::chrono::seconds window{15 * 60};
// Ten passwords a minute.
inline constexpr std::chrono::seconds spacing{6};
// How many bytes of lines that may be attempts are read back from the trail's end: past that,
// the window is taken to hold more refusals than are free, so that a trail flooded with lines
// (refusals for other names, say) slows guessing, never speeds it. A line longer than any
// attempt's (the parts of an import, which only an officer signed in can make) is passed over
// unread and not counted, so that a large change costs the next login nothing.
inline constexpr std::uint64_t readatmost = 16U << 20U;
inline constexpr std::size_t longestattempt = 64U << 10U;

// What the trail says of the attempts for one name within the window before `now`.
struct attempts {
    std::size_t refused = 0; // refused attempts
    std::time_t lastdue = 0; // the latest time an answer for the name was due: a line's time and
                             // the wait it notes
    bool beyond = false;     // the window reaches further back than `readatmost`
};

// Reads the trail of the working directory from its end back, without taking any lock (the
// caller holds the change lock where it is to append the attempt's own line after). A trail that
// is absent or cannot be read holds no attempts.
attempts recentattempts(std::string_view name, std::time_t now);

// The seconds an attempt for the name waits before its answer, by what the trail holds.
std::int64_t waitbefore(const attempts &made, std::time_t now);

// How the trail and the system log name a user name typed that is no officer's, which may be a
// password typed into the wrong field.
inline constexpr std::string_view unknownname = "UNKNOWN";

// An attempt at a password noted in the trail: whether its line was written, and the seconds
// its answer is to wait.
struct notedattempt {
    files::result<> written;
    std::int64_t wait = 0;
};
// Writes the line of an attempt at the password of `name` (an officer's user name, or
// `unknownname`) for `who`, under the change lock: the wait its answer takes is worked out there,
// from the attempts the trail holds for that name, and noted in the line (`wait`), so that every
// run in parallel sees it. Where the line cannot be written, the attempt waits nothing.
notedattempt noteattempt(const actor &who, event what, std::string_view name);

} // namespace audit
