// Counting the attempts at a password from the trail's end back.
#include "audit/attempts.hpp"

#include "audit/change.hpp"

#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "records/datafile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace audit {
namespace {

constexpr std::size_t chunk = 64U << 10U;

// The events that are attempts at a password, by the name they were made for.
bool isattempt(const std::string &event) {
    return event == "login" || event == "loginrefused" || event == "loginlocked" ||
           event == "setuprefused";
}

bool isrefusal(const std::string &event) { return event != "login"; }

// The seconds since the epoch of a line's time, "2026-12-25T13:32:55Z"; -1 where it is none.
std::time_t timeof(const json &value) {
    if (!value.is_string()) {
        return -1;
    }
    std::tm parts{};
    char zone = 0;
    const std::string &text = value.get_ref<const std::string &>();
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon,
                    &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        return -1;
    }
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    return timegm(&parts);
}

// Takes one line into what is counted; false once the line is older than the window.
bool takeline(std::string_view line, const json &name, std::time_t since, attempts &into) {
    json entry = json::parse(line, nullptr, false);
    if (!entry.is_object()) {
        return true;
    }
    std::time_t when = timeof(entry.value("time", json()));
    if (when >= 0 && when < since) {
        return false;
    }
    const json &event = entry.value("event", json());
    if (when < 0 || !event.is_string() || !isattempt(event.get<std::string>()) ||
        entry.value("user", json()) != name) {
        return true;
    }
    if (isrefusal(event.get<std::string>())) {
        ++into.refused;
    }
    const json &wait = entry.value("wait", json());
    std::time_t due = when + (wait.is_number_unsigned() ? wait.get<std::time_t>() : 0);
    into.lastdue = std::max(into.lastdue, due);
    return true;
}

} // namespace

attempts recentattempts(std::string_view name, std::time_t now) {
    attempts found;
    int descriptor = ::open(trailfilename, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (descriptor < 0) {
        return found;
    }
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        return found;
    }
    const json wanted = textvalue(name);
    const std::time_t since = now - window.count();
    off_t end = status.st_size;
    std::string tail;          // the bytes after the last line break found, the start of a line
    bool inlong = false;       // within a line longer than any attempt's, whose bytes are not kept
    std::uint64_t counted = 0; // the bytes of the lines that may be attempts, read so far
    std::vector<char> bytes(chunk);
    bool going = true;
    while (going && end > 0) {
        if (counted + tail.size() >= readatmost) {
            found.beyond = true;
            break;
        }
        auto size = static_cast<std::size_t>(std::min<off_t>(end, static_cast<off_t>(chunk)));
        ssize_t got = pread(descriptor, bytes.data(), size, end - static_cast<off_t>(size));
        if (got != static_cast<ssize_t>(size)) {
            break;
        }
        end -= static_cast<off_t>(size);
        std::string_view piece(bytes.data(), size);
        if (inlong) {
            // Only its start is looked for; the line is no attempt.
            std::size_t start = piece.rfind('\n');
            if (start == std::string_view::npos) {
                continue;
            }
            inlong = false;
            piece = piece.substr(0, start + 1);
        }
        tail.insert(0, piece);
        // Each whole line, from the last back; what is before the first break waits for more.
        for (std::size_t stop = tail.size(); going;) {
            std::size_t start = stop == 0 ? std::string::npos : tail.rfind('\n', stop - 1);
            if (start == std::string::npos) {
                tail.resize(stop);
                break;
            }
            std::string_view line = std::string_view(tail).substr(start + 1, stop - start - 1);
            if (line.size() <= longestattempt) {
                counted += line.size() + 1;
                going = takeline(line, wanted, since, found);
            }
            stop = start;
        }
        if (tail.size() > longestattempt) {
            tail.clear();
            inlong = true;
        }
    }
    if (going && end == 0 && !tail.empty() && !inlong) {
        takeline(tail, wanted, since, found);
    }
    ::close(descriptor);
    return found;
}

notedattempt noteattempt(const actor &who, event what, std::string_view name) {
    change noting(who);
    if (!noting) {
        return {noting.failure()};
    }
    std::time_t now = std::time(nullptr);
    std::int64_t wait = waitbefore(recentattempts(name, now), now);
    if (wait > 0) {
        what.details["wait"] = wait;
    }
    if (files::result<> noted = noting.note(what); !noted) {
        return {noted.why()};
    }
    return {files::done{}, wait};
}

std::int64_t waitbefore(const attempts &made, std::time_t now) {
    if (made.refused < freeattempts && !made.beyond) {
        return 0;
    }
    return std::max<std::int64_t>(0, made.lastdue + spacing.count() - now);
}

} // namespace audit
