// Printing, verifying and restoring from the trail.
#include "audit/review.hpp"

#include "audit/digest.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "files/rangelock.hpp"
#include "guard/guard.hpp"
#include "records/datafile.hpp"
#include "records/fields.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

namespace audit {
namespace {

using records::prisoner;

constexpr std::size_t readblock = 1 << 20;
constexpr std::uint32_t allfields = (1u << records::fieldplaces.size()) - 1;

void say(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void complain(const std::string &line) {
    std::fputs(("prisonrec-audit: " + line + "\n").c_str(), stderr);
}

// A text of the trail as shown: quoted, with \xNN for bytes that are no text and for controls.
std::string shown(const json &value) {
    if (value.is_null()) {
        return "-";
    }
    std::optional<std::string> text = textfrom(value);
    return text ? "\"" + text::escape(*text, text::escaping::quoted) + "\"" : value.dump();
}

// Whether the event concerns the record of that ID.
bool concerns(const json &line, std::string_view id) {
    if (textof(line, "id") == id && line.value("event", "") != "import") {
        return true;
    }
    return std::ranges::any_of(recordsof(line), [id](const json &record) {
        return record.is_object() && record.contains("id") && textfrom(record["id"]) == id;
    });
}

int openedtrail() { return ::open(trailfilename, O_RDONLY | O_NOFOLLOW | O_CLOEXEC); }

std::string fieldtexts(const prisoner &record, std::uint32_t known, std::string_view indent) {
    std::string text;
    for (std::size_t at = 0; at < records::fieldplaces.size(); ++at) {
        const records::fieldplace &place = records::fieldplaces[at];
        text += std::string(indent) + std::string(place.name) + ": ";
        text += (known >> at & 1u) != 0 ? shown(fieldvalue(place.in(record)))
                                        : std::string("(from before the trail began)");
        text += "\n";
    }
    return text;
}

// Streams the trail's lines to `each`, parsed (null for a line that is no JSON object); false
// when the trail cannot be read (errno tells why). Lines that `wanted` turns down are not parsed.
bool walk(int descriptor,
          const std::function<void(std::uint64_t, std::string_view, const json &)> &each,
          const std::function<bool(std::string_view)> &wanted = nullptr) {
    linereader lines(descriptor);
    std::string_view line;
    while (lines.next(line)) {
        if (wanted && !wanted(line)) {
            continue;
        }
        json parsed = json::parse(line, nullptr, false);
        if (!parsed.is_object()) {
            parsed = nullptr;
        }
        each(lines.number(), line, parsed);
    }
    return !lines.failed();
}

void copyfields(const prisoner &from, std::uint32_t fields, prisoner &to) {
    for (std::size_t at = 0; at < records::fieldplaces.size(); ++at) {
        if ((fields >> at & 1u) != 0) {
            std::span<const char> field = records::fieldplaces[at].in(from);
            std::copy(field.begin(), field.end(), records::fieldplaces[at].in(to).begin());
        }
    }
}

// Threads that share out the lines of one batch at a time, while the caller goes on.
class workers {
public:
    explicit workers(unsigned count) {
        for (unsigned made = 0; made < count; ++made) {
            threads.emplace_back([this] { serve(); });
        }
    }
    ~workers() {
        {
            std::lock_guard<std::mutex> held(guard);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread &thread : threads) {
            thread.join();
        }
    }
    workers(const workers &) = delete;
    workers &operator=(const workers &) = delete;

    // Starts `each` on 0 to count - 1, a share at a time, in the threads.
    void start(std::size_t count, std::function<void(std::size_t)> each) {
        {
            std::lock_guard<std::mutex> held(guard);
            task = std::move(each);
            total = count;
            next = 0;
            busy = threads.size();
            ++round;
        }
        wake.notify_all();
    }
    // Waits until the work started last is done.
    void finish() {
        std::unique_lock<std::mutex> held(guard);
        done.wait(held, [this] { return busy == 0; });
    }

private:
    static constexpr std::size_t share = 64;

    void serve() {
        std::uint64_t seen = 0;
        while (true) {
            std::size_t count;
            {
                std::unique_lock<std::mutex> held(guard);
                wake.wait(held, [&] { return stopping || round != seen; });
                if (stopping) {
                    return;
                }
                seen = round;
                count = total;
            }
            for (std::size_t from; (from = next.fetch_add(share)) < count;) {
                for (std::size_t at = from; at < std::min(from + share, count); ++at) {
                    task(at);
                }
            }
            std::lock_guard<std::mutex> held(guard);
            if (--busy == 0) {
                done.notify_all();
            }
        }
    }

    std::vector<std::thread> threads;
    std::mutex guard;
    std::condition_variable wake, done;
    std::function<void(std::size_t)> task;
    std::size_t total = 0;
    std::atomic<std::size_t> next{0};
    std::size_t busy = 0;
    std::uint64_t round = 0;
    bool stopping = false;
};

// A batch of whole lines as read, and their digests.
struct batch {
    // The bytes, not cleared before they are read into (the reads are most of the caller's time).
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0, room = 0;
    std::vector<std::string_view> lines;
    std::vector<digest> digests;
    std::uint64_t first = 1; // the number of its first line

    void reserve(std::size_t wanted) {
        if (wanted > room) {
            room = std::max(wanted, 2 * room);
            auto larger = std::make_unique_for_overwrite<char[]>(room);
            if (size > 0) {
                std::memcpy(larger.get(), bytes.get(), size);
            }
            bytes = std::move(larger);
        }
    }
};

// Reads the next batch of whole lines, about `batchbytes` of them, after the piece of a line
// that the batch before left over; at the end, a last piece without a line break is a line of
// its own, and `torn` tells so. False when a read fails.
bool readbatch(int descriptor, std::string &leftover, batch &into, bool &ended, bool &torn) {
    constexpr std::size_t batchbytes = 1 << 19;
    into.size = 0;
    into.reserve(leftover.size() + batchbytes);
    std::memcpy(into.bytes.get(), leftover.data(), leftover.size());
    into.size = leftover.size();
    into.lines.clear();
    leftover.clear();
    std::size_t searched = 0; // no line break before
    while (!ended) {
        if (into.size >= batchbytes &&
            std::memchr(into.bytes.get() + searched, '\n', into.size - searched) != nullptr) {
            break;
        }
        searched = into.size;
        into.reserve(into.size + batchbytes);
        ssize_t got;
        do {
            got = ::read(descriptor, into.bytes.get() + into.size, batchbytes);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            return false;
        }
        into.size += static_cast<std::size_t>(got);
        ended = got == 0;
    }
    const char *from = into.bytes.get();
    const char *end = from + into.size;
    while (const void *found = std::memchr(from, '\n', static_cast<std::size_t>(end - from))) {
        const char *stop = static_cast<const char *>(found);
        into.lines.emplace_back(from, static_cast<std::size_t>(stop - from));
        from = stop + 1;
    }
    if (from != end) {
        if (ended) {
            into.lines.emplace_back(from, static_cast<std::size_t>(end - from));
            torn = true;
        } else {
            leftover.assign(from, end);
        }
    }
    return true;
}

// Streams the trail's lines, digested a batch at a time by several threads, to `each` in their
// order, and checks the chain; false when the trail cannot be read (errno tells why). While the
// threads digest one batch, the next is read and the one before goes to `each`, so that memory
// stays the same however long the trail.
bool digestall(int descriptor, chaincheck &chain, const std::function<void(const digest &)> &each) {
    std::array<batch, 2> batches;
    workers pool(std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    std::string leftover;
    bool ended = false;
    bool torn = false;
    std::uint64_t first = 1;
    batch *digesting = nullptr;
    for (std::size_t turn = 0;; ++turn) {
        batch &read = batches[turn % 2];
        bool got = !ended && readbatch(descriptor, leftover, read, ended, torn);
        int failure = errno;
        if (digesting != nullptr) {
            pool.finish();
        }
        if (!ended && !got) {
            errno = failure;
            return false;
        }
        batch *done = digesting;
        digesting = nullptr;
        if (got && !read.lines.empty()) {
            read.first = first;
            first += read.lines.size();
            if (read.digests.size() < read.lines.size()) {
                read.digests.resize(read.lines.size());
            }
            pool.start(read.lines.size(), [&read](std::size_t at) {
                digestline(read.first + at, read.lines[at], read.digests[at]);
            });
            digesting = &read;
        }
        if (done != nullptr) {
            bool entryafter = false;
            for (std::size_t at = done->lines.size(); at-- > 0;) {
                digest &made = done->digests[at];
                made.maybelast = !entryafter;
                entryafter = entryafter || made.entry;
            }
            for (std::size_t at = 0; at < done->lines.size(); ++at) {
                const digest &made = done->digests[at];
                chain.take(made.number, made.ownhash(),
                           made.entry ? std::optional<std::uint64_t>(made.seq) : std::nullopt,
                           made.prev);
                each(made);
            }
        }
        if (digesting == nullptr) {
            break;
        }
    }
    if (torn) {
        chain.notetorn(first - 1);
    }
    return true;
}

} // namespace

bool linereader::next(std::string_view &line) {
    while (true) {
        const char *from = buffer.data() + start;
        const void *end = std::memchr(from, '\n', buffer.size() - start);
        if (end != nullptr) {
            std::size_t length = static_cast<std::size_t>(static_cast<const char *>(end) - from);
            line = std::string_view(from, length);
            start += length + 1;
            ++count;
            return true;
        }
        if (ended) {
            if (start < buffer.size()) {
                line = std::string_view(from, buffer.size() - start);
                start = buffer.size();
                tornlast = true;
                ++count;
                return true;
            }
            return false;
        }
        buffer.erase(0, start);
        start = 0;
        std::size_t kept = buffer.size();
        buffer.resize(kept + readblock);
        ssize_t got;
        do {
            got = ::read(descriptor, buffer.data() + kept, readblock);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            readfailed = true;
            ended = true;
            got = 0;
        }
        buffer.resize(kept + static_cast<std::size_t>(got));
        ended = ended || got == 0;
    }
}

void chaincheck::take(std::uint64_t number, std::string_view ownhash,
                      std::optional<std::uint64_t> entryseq, std::string_view prev) {
    auto at = [number] { return "line " + std::to_string(number); };
    if (!entryseq) {
        found.push_back(at() + ": not an entry of the trail (no JSON object with seq and prev)");
        first = false;
        lasthash = ownhash;
        ++lastseq;
        return;
    }
    std::uint64_t seq = *entryseq;
    bool linked = prev == lasthash;
    std::uint64_t expected = lastseq + 1;
    if (first && seq != 1) {
        found.push_back(at() + ": seq " + std::to_string(seq) +
                        " where the trail starts at 1: the lines before it are missing");
    } else if (first && !linked) {
        found.push_back(at() + ": changed (its prev is not the 64 zeros of the first line)");
    } else if (seq == expected && !linked) {
        found.push_back("line " + std::to_string(number - 1) + ": changed (line " +
                        std::to_string(number) + " does not carry its hash)");
    } else if (seq > expected && linked) {
        found.push_back(at() + ": changed (seq " + std::to_string(seq) + " where " +
                        std::to_string(expected) + " was expected)");
    } else if (seq > expected) {
        found.push_back(at() + ": lines removed before it (seq goes from " +
                        std::to_string(lastseq) + " to " + std::to_string(seq) + ")");
    } else if (seq < expected) {
        found.push_back(at() + ": inserted or moved (seq " + std::to_string(seq) + " after seq " +
                        std::to_string(lastseq) + ")");
    }
    first = false;
    lastseq = seq;
    lasthash = ownhash;
}

void chaincheck::notetorn(std::uint64_t number) {
    found.push_back("line " + std::to_string(number) +
                    ": incomplete, without its line break (a write cut short; its change was "
                    "never made)");
}

bool sincevalid(std::string_view since) {
    static constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:ddZ";
    std::size_t length = since.size();
    if (length != 10 && length != 16 && length != 19 && length != 20) {
        return false;
    }
    for (std::size_t at = 0; at < length; ++at) {
        bool digit = since[at] >= '0' && since[at] <= '9';
        if (pattern[at] == 'd' ? !digit : since[at] != pattern[at]) {
            return false;
        }
    }
    return true;
}

std::string readableline(const json &line) {
    std::string event = line.value("event", "?");
    std::string text = "#" + std::to_string(line.value("seq", std::uint64_t{0})) + " " +
                       line.value("time", "?") + " " + event;
    if (line.contains("id") && event != "import") {
        text += " " + shown(line["id"]);
    }
    text += " by " + (line.contains("officer") ? shown(line["officer"]) : std::string("-"));
    const json &account = line.contains("account") ? line["account"] : json();
    text += " (account " + (account.is_object() && account.contains("name") ? shown(account["name"])
                                                                            : std::string("-"));
    if (account.is_object() && account.contains("uid")) {
        text += " uid " + account["uid"].dump();
    }
    text += " on " + (line.contains("host") ? shown(line["host"]) : std::string("-"));
    text += " with " + (line.contains("program") ? shown(line["program"]) : std::string("-"));
    text += ")";
    if (event == "login" || event == "loginrefused" || event == "loginlocked") {
        text += ": user " + (line.contains("user") ? shown(line["user"]) : std::string("-"));
    } else if (event == "add" && line.contains("after") && line["after"].is_object()) {
        text += ":";
        for (const auto &[name, value] : line["after"].items()) {
            if (!(value.is_string() && value.get_ref<const std::string &>().empty())) {
                text += " " + name + "=" + shown(value);
            }
        }
    } else if (event == "edit" && line.contains("after") && line["after"].is_object()) {
        const json &before = line.contains("before") ? line["before"] : json::object();
        text += ":";
        for (const auto &[name, value] : line["after"].items()) {
            text += " " + name + " " +
                    (before.is_object() && before.contains(name) ? shown(before[name])
                                                                 : std::string("?")) +
                    " -> " + shown(value);
        }
    } else if (event == "delete") {
        text += ": " + std::to_string(recordsof(line).size()) + " records removed";
    } else if (event == "import") {
        text += ": " + std::to_string(recordsof(line).size()) + " records from " +
                (line.contains("input") ? shown(line["input"]) : std::string("-"));
    } else if (event == "restore") {
        text += ": " + std::to_string(recordsof(line).size()) + " records of #" +
                (line.contains("of") ? line["of"].dump() : std::string("?")) + " put back";
    } else if (event == "setup") {
        text += ": " + (line.contains("action") ? shown(line["action"]) : std::string("-")) +
                " user " + (line.contains("user") ? shown(line["user"]) : std::string("-"));
    } else if (event == "repair") {
        text += ": " + (line.contains("changed") ? line["changed"].dump() : std::string("-"));
    }
    return text;
}

int printtrail(const selection &chosen) {
    int descriptor = openedtrail();
    if (descriptor < 0) {
        if (errno == ENOENT) {
            complain(std::string(trailfilename) + " is absent: nothing is recorded yet");
            return commandline::exitdone;
        }
        complain(std::string("cannot read ") + trailfilename + ": " + files::systemwords(errno));
        return commandline::exitfailed;
    }
    static char outbuffer[1 << 16];
    std::setvbuf(stdout, outbuffer, _IOFBF, sizeof outbuffer);
    // Lines that cannot hold what is chosen are not parsed: the trail writes an ID or a name as
    // JSON writes that text.
    std::vector<std::string> needles;
    if (chosen.id) {
        needles.push_back(textvalue(*chosen.id).dump());
    }
    if (chosen.officer) {
        needles.push_back(textvalue(*chosen.officer).dump());
    }
    auto wanted = [&needles](std::string_view line) {
        return std::all_of(needles.begin(), needles.end(), [line](const std::string &needle) {
            return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
        });
    };
    prisoner version{};
    std::uint32_t known = 0;
    std::size_t versions = 0;
    // One entry as chosen: as stored, or described, and with an ID each version of the record.
    auto show = [&](std::string_view line, const json &parsed) {
        if ((chosen.id && !concerns(parsed, *chosen.id)) ||
            (chosen.officer && textof(parsed, "officer") != *chosen.officer) ||
            (chosen.since && parsed.value("time", "") < *chosen.since)) {
            return;
        }
        if (chosen.asstored) {
            say(line);
            return;
        }
        say(readableline(parsed));
        if (!chosen.id) {
            return;
        }
        std::string event = parsed.value("event", "");
        if (event == "add" && parsed.contains("after")) {
            if (std::optional<prisoner> record = recordfrom(parsed["after"])) {
                version = *record, known = allfields;
            }
        } else if (event == "edit" && parsed.contains("after")) {
            applyedit(parsed["after"], version, known);
        } else if (event == "delete") {
            known = 0;
            version = prisoner{};
            say("    removed");
            return;
        } else if (event == "import" || event == "restore") {
            for (const json &each : recordsof(parsed)) {
                std::optional<prisoner> record = recordfrom(each);
                if (record && records::fieldtext(record->id) == *chosen.id) {
                    version = *record, known = allfields;
                }
            }
        } else {
            return;
        }
        say("    version " + std::to_string(++versions) + ":");
        std::string fields = fieldtexts(version, known, "      ");
        std::fwrite(fields.data(), 1, fields.size(), stdout);
    };
    bool walked = walk(
        descriptor,
        [&](std::uint64_t number, std::string_view line, const json &parsed) {
            if (parsed.is_null()) {
                if (chosen.asstored) {
                    say(line);
                } else if (!chosen.id && !chosen.officer && !chosen.since) {
                    say("line " + std::to_string(number) + ": not an entry of the trail");
                }
                return;
            }
            try {
                show(line, parsed);
            } catch (const json::exception &) {
                say("line " + std::to_string(number) + ": not an entry of the trail");
            }
        },
        needles.empty() ? nullptr : std::function<bool(std::string_view)>(wanted));
    int failure = errno;
    ::close(descriptor);
    if (!walked) {
        complain(std::string("cannot read ") + trailfilename + ": " + files::systemwords(failure));
        return commandline::exitfailed;
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write the output");
        return commandline::exitfailed;
    }
    return commandline::exitdone;
}

namespace {

// What the trail says a record of the data file holds.
struct expected {
    prisoner record{};
    std::uint32_t known = 0; // the fields whose text the trail tells
    bool present = true;     // not deleted
    bool fromtrail = false;  // added through the trail: not there before it began
    std::uint64_t seq = 0;   // its last event
    std::string event;
};

// The first record of each ID in the data file, and how many records hold it.
struct filerecord {
    prisoner record{};
    std::size_t count = 0;
};

// A record as it stood before an event of the window touched it: nothing where the trail knew
// nothing of it then.
struct earlier {
    std::string id;
    std::optional<expected> was;
    std::uint64_t seq = 0;
    bool deleting = false; // the event was a delete: absent from the trail, it stood in the file
};

class agreement {
public:
    std::unordered_map<std::string, filerecord> file;
    std::unordered_map<std::string, expected> state;
    // The touched records as they stood before each event of the window: the last line written
    // before the data file was read (whose change may have been under way) and every line after
    // it, whose changes may have been made while it was read. Kept only for those lines, as
    // copying them is much of the work of a line.
    std::vector<earlier> before;
    std::uint64_t lastseq = 0;
    std::string lastevent;
    std::string lastid;

    // Takes the line, kept in the window where `inwindow`.
    void apply(const digest &line, bool inwindow) {
        if (!line.entry) {
            return;
        }
        if (!inwindow) {
            before.clear();
        }
        const std::string &event = line.event;
        std::uint64_t seq = line.seq;
        lastseq = seq, lastevent = event;
        lastid = line.id.value_or("");
        auto keep = [&](const std::string &id, std::optional<expected> was) {
            if (inwindow) {
                before.push_back({id, std::move(was), seq, event == "delete"});
            }
        };
        auto touch = [&](const std::string &id) -> expected & {
            auto [found, made] = state.try_emplace(id);
            keep(id, made ? std::nullopt : std::optional<expected>(found->second));
            expected &now = found->second;
            now.seq = seq, now.event = event;
            return now;
        };
        if (event == "add" || event == "import" || event == "restore") {
            for (const prisoner &record : line.whole) {
                takewhole(touch(std::string(records::fieldtext(record.id))), record);
            }
        } else if (event == "edit" && line.id) {
            auto [found, made] = state.try_emplace(*line.id);
            if (made) {
                // A record from before the trail: what the edit found is all that is known.
                copyfields(line.before, line.beforefields, found->second.record);
                found->second.known = line.beforefields;
                found->second.seq = seq, found->second.event = event;
            }
            keep(*line.id, found->second);
            expected &now = found->second;
            now.seq = seq, now.event = event;
            now.present = true;
            copyfields(line.after, line.afterfields, now.record);
            now.known |= line.afterfields;
        } else if (event == "delete" && line.id) {
            touch(*line.id).present = false;
            if (!file.contains(*line.id)) {
                // Nothing left to check of a record that is gone from both.
                state.erase(*line.id);
            }
        }
    }

    // What is wrong with the record of the ID, or nothing.
    std::optional<std::string> finding(const std::string &id, const expected &now) const {
        std::string record = "record " + shown(textvalue(id));
        std::string last = " (#" + std::to_string(now.seq) + ", " + now.event + ")";
        auto found = file.find(id);
        if (!now.present) {
            if (found == file.end()) {
                return std::nullopt;
            }
            return record + ": in " + records::datafilename + " again, though deleted" + last;
        }
        if (found == file.end()) {
            return record + ": not in " + records::datafilename + ", though the trail has it" +
                   last;
        }
        for (std::size_t at = 0; at < records::fieldplaces.size(); ++at) {
            const records::fieldplace &place = records::fieldplaces[at];
            std::string_view was = records::fieldtext(place.in(now.record));
            std::string_view is = records::fieldtext(place.in(found->second.record));
            if ((now.known >> at & 1u) != 0 && was != is) {
                return record + ": " + std::string(place.name) + " is " + shown(textvalue(is)) +
                       " in " + records::datafilename + ", " + shown(textvalue(was)) +
                       " in the trail" + last;
            }
        }
        return std::nullopt;
    }

    // Whether the file's record of the ID is as it stood before the event of `then`.
    bool agreesbefore(const earlier &then) const {
        if (then.was) {
            return !finding(then.id, *then.was);
        }
        return file.contains(then.id) == then.deleting;
    }

private:
    static void takewhole(expected &now, const prisoner &record) {
        now.record = record;
        now.known = allfields;
        now.present = true;
        now.fromtrail = true;
    }
};

// How many whole lines (each with its line break) the trail's first `size` bytes hold.
bool countlines(int descriptor, off_t size, std::uint64_t &count) {
    std::vector<char> piece(readblock);
    count = 0;
    for (off_t at = 0; at < size;) {
        auto wanted = static_cast<std::size_t>(std::min<off_t>(size - at, readblock));
        files::result<std::size_t> got =
            files::readallat(descriptor, {piece.data(), wanted}, at, trailfilename);
        if (!got || *got == 0) {
            return static_cast<bool>(got);
        }
        // memchr, not std::count: the library's is several times faster over long lines.
        const char *end = piece.data() + *got;
        for (const char *from = piece.data();
             const void *found = std::memchr(from, '\n', static_cast<std::size_t>(end - from));
             from = static_cast<const char *>(found) + 1) {
            ++count;
        }
        at += static_cast<off_t>(*got);
    }
    return true;
}

bool readdatafile(agreement &into, std::uint64_t &count) {
    records::datafile data;
    if (!data.openreading()) {
        return data.openfailure().errnum == ENOENT;
    }
    while (const prisoner *record = data.nextrecord()) {
        ++count;
        filerecord &entry = into.file[std::string(records::fieldtext(record->id))];
        if (entry.count++ == 0) {
            entry.record = *record;
        }
    }
    return !data.failed();
}

// Whether the trail, read to its end, ended in a piece without a line break that has grown since:
// a line being written then, rather than one that a crash cut short.
bool endedwhilewritten(int descriptor) {
    off_t read = lseek(descriptor, 0, SEEK_CUR);
    char last = '\n';
    struct stat now {};
    return read > 0 && pread(descriptor, &last, 1, read - 1) == 1 && last != '\n' &&
           fstat(descriptor, &now) == 0 && now.st_size > read;
}

// What the summary says of who could have written the trail: guarded, only the programs;
// unguarded, in a directory that group or others may write, anyone who can write it. Nothing for
// a directory of its user alone.
std::string guarding() {
    if (guard::guarded()) {
        return "; guarded by " + guard::guardname() + ", written by its programs alone";
    }
    struct stat directory {};
    if (stat(".", &directory) == 0 && (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return "; unguarded: group or others may write the directory, and any of them could have "
               "rewritten the trail";
    }
    return {};
}

// Without the change lock, changes go on while the records are read. The trail is looked at
// first: every line then whole was written before the data file was read, and each change's line
// is written before the change, so that every change before the last of those lines was made or
// undone by then. The data file is then read, each record whole, and the trail after it, to its
// end: a record may stand as any of its lines from that last one on left it, or as it was before
// it, the changes made or under way while it was read. Only the trail's last change not yet in
// the file is said, as in doubt. A trail read while its last line was being written is read
// again, at most `retries` times.
int verifyonce(int retries) {
    int descriptor = openedtrail();
    if (descriptor < 0 && errno != ENOENT) {
        complain(std::string("cannot read ") + trailfilename + ": " + files::systemwords(errno));
        return commandline::exitfailed;
    }
    std::uint64_t settled = 0; // the lines whole before the data file was read
    struct stat trailstatus {};
    if (descriptor >= 0 && fstat(descriptor, &trailstatus) != 0) {
        complain(std::string("cannot read ") + trailfilename + ": " + files::systemwords(errno));
        ::close(descriptor);
        return commandline::exitfailed;
    }
    agreement checked;
    std::uint64_t records = 0;
    if (!readdatafile(checked, records)) {
        complain(std::string("cannot read ") + records::datafilename);
        if (descriptor >= 0) {
            ::close(descriptor);
        }
        return commandline::exitfailed;
    }
    if (descriptor >= 0 && !countlines(descriptor, trailstatus.st_size, settled)) {
        complain(std::string("cannot read ") + trailfilename + ": " + files::systemwords(errno));
        ::close(descriptor);
        return commandline::exitfailed;
    }
    chaincheck chain;
    std::uint64_t lines = 0;
    std::string lasthash = zerohash;
    if (descriptor >= 0) {
        bool walked = digestall(descriptor, chain, [&](const digest &line) {
            lines = line.number;
            lasthash = line.ownhash();
            checked.apply(line, line.number >= settled);
        });
        int failure = errno;
        bool again = walked && retries > 0 && endedwhilewritten(descriptor);
        ::close(descriptor);
        if (again) {
            return verifyonce(retries - 1);
        }
        if (!walked) {
            complain(std::string("cannot read ") + trailfilename + ": " +
                     files::systemwords(failure));
            return commandline::exitfailed;
        }
    }
    std::vector<std::string> findings = chain.findings();
    // The records' findings, in the order of the events that left them so.
    std::vector<std::pair<std::uint64_t, std::string>> disagreements;
    std::unordered_map<std::string_view, std::vector<const earlier *>> windowed;
    for (const earlier &then : checked.before) {
        windowed[then.id].push_back(&then);
    }
    // Whether the record stands in the file as it did before one of the window's events, and
    // that event is the last line's.
    bool lastunmade = false;
    for (const auto &[id, now] : checked.state) {
        std::optional<std::string> found = checked.finding(id, now);
        if (!found) {
            continue;
        }
        auto touched = windowed.find(id);
        const earlier *agreeing = nullptr;
        if (touched != windowed.end()) {
            // The latest state it agrees with: the changes after it are not in what was read.
            for (auto then = touched->second.rbegin(); then != touched->second.rend(); ++then) {
                if (checked.agreesbefore(**then)) {
                    agreeing = *then;
                    break;
                }
            }
        }
        if (agreeing == nullptr) {
            disagreements.emplace_back(now.seq, *found);
        } else if (agreeing->seq == checked.lastseq) {
            lastunmade = true;
        }
    }
    std::string doubt;
    if (lastunmade) {
        doubt = "#" + std::to_string(checked.lastseq) + " (" + checked.lastevent + " " +
                shown(textvalue(checked.lastid)) + "): in doubt: its change is not in " +
                records::datafilename +
                ", as a change under way or a crash right after its line was written leaves it"
                " (the next change decides it)";
    }
    std::sort(disagreements.begin(), disagreements.end());
    std::uint64_t before = 0;
    for (const auto &[id, entry] : checked.file) {
        auto found = checked.state.find(id);
        if (found == checked.state.end() || !found->second.fromtrail) {
            before += entry.count;
        }
    }
    for (const std::string &line : findings) {
        say(line);
    }
    for (const auto &[seq, line] : disagreements) {
        say(line);
    }
    if (!doubt.empty()) {
        say(doubt);
    }
    say(std::string(trailfilename) + ": " + std::to_string(lines) + " lines, " +
        (findings.empty() ? std::string("the chain unbroken")
                          : std::to_string(findings.size()) + " breaks in the chain") +
        "; the last line's hash " + lasthash + guarding());
    say(std::string(records::datafilename) + ": " + std::to_string(records) + " records, " +
        std::to_string(before) + " of them from before the trail began; " +
        (disagreements.empty() ? std::string("all as the trail says")
                               : std::to_string(disagreements.size()) + " not as the trail says") +
        (doubt.empty() ? std::string() : ", #" + std::to_string(checked.lastseq) + " in doubt"));
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        complain("cannot write the report");
        return commandline::exitfailed;
    }
    return findings.empty() && disagreements.empty() ? commandline::exitdone
                                                     : commandline::exitrefused;
}

} // namespace

int verifytrail() { return verifyonce(3); }

int restoredelete(std::uint64_t seq) {
    files::changelock lock;
    if (!lock.held()) {
        complain(lock.busy() ? "another instance kept the records locked; nothing was restored"
                             : "cannot lock the records; nothing was restored");
        return commandline::exitfailed;
    }
    int descriptor = openedtrail();
    if (descriptor < 0) {
        complain(std::string("cannot read ") + trailfilename + ": " + files::systemwords(errno));
        return commandline::exitfailed;
    }
    // What the line of that seq says: its event, and the records it holds.
    struct found {
        std::string event;
        bool unreadable = false;
        std::vector<prisoner> whole;
    };
    std::optional<found> deleted;
    chaincheck chain;
    bool walked = digestall(descriptor, chain, [&](const digest &line) {
        if (line.entry && line.seq == seq) {
            deleted = found{line.event, line.unreadable, line.whole};
        }
    });
    ::close(descriptor);
    if (!walked) {
        complain(std::string("cannot read ") + trailfilename);
        return commandline::exitfailed;
    }
    if (!chain.findings().empty()) {
        complain("the trail's chain is broken (see --verify); nothing was restored");
        return commandline::exitrefused;
    }
    if (!deleted || deleted->event != "delete") {
        complain("#" + std::to_string(seq) + " is no delete; nothing was restored");
        return commandline::exitrefused;
    }
    if (deleted->unreadable) {
        complain("#" + std::to_string(seq) + " holds a record that cannot be read back");
        return commandline::exitfailed;
    }
    const std::vector<prisoner> &removed = deleted->whole;
    if (removed.empty()) {
        complain("#" + std::to_string(seq) + " removed no record; nothing was restored");
        return commandline::exitrefused;
    }
    int data = ::open(records::datafilename, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    bool made = false;
    if (data < 0 && errno == ENOENT) {
        data =
            ::open(records::datafilename, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        made = data >= 0;
    }
    struct stat status {};
    if (data < 0 || fstat(data, &status) != 0 || !S_ISREG(status.st_mode)) {
        complain(std::string("cannot open ") + records::datafilename + "; nothing was restored");
        if (data >= 0) {
            ::close(data);
        }
        return commandline::exitfailed;
    }
    auto wholesize = status.st_size - status.st_size % static_cast<off_t>(records::recordsize);
    std::string kept(static_cast<std::size_t>(wholesize), '\0');
    if (files::readallat(data, kept, 0, records::datafilename).value_or(0) != kept.size()) {
        complain(std::string("cannot read ") + records::datafilename + "; nothing was restored");
        ::close(data);
        return commandline::exitfailed;
    }
    for (std::size_t at = 0; at < kept.size(); at += records::recordsize) {
        std::string_view id = records::fieldtext({kept.data() + at, sizeof prisoner::id});
        for (const prisoner &record : removed) {
            if (records::fieldtext(record.id) == id) {
                complain("record " + shown(textvalue(id)) + " is in " + records::datafilename +
                         " again; nothing was restored");
                ::close(data);
                return commandline::exitrefused;
            }
        }
    }
    trail written;
    pending line;
    if (written.open({"", "prisonrec-audit"}, data)) {
        line = written.append(restoreevent(seq, removed));
    }
    if (!line) {
        complain(std::string("cannot write ") + trailfilename + ": " +
                 files::systemwords(written.failure()) + "; nothing was restored");
        ::close(data);
        return commandline::exitfailed;
    }
    std::string bytes(reinterpret_cast<const char *>(removed.data()),
                      removed.size() * records::recordsize);
    // Under a write lock of the records' bytes, as every add: a reader sees them whole or not.
    auto appended = [&] {
        files::rangelock writing(data, wholesize, static_cast<off_t>(bytes.size()));
        return writing.held() && files::writeallat(data, bytes, wholesize, records::datafilename);
    };
    if (!appended() || fdatasync(data) != 0 || (made && !files::syncdirectory())) {
        int failure = errno;
        if (made) {
            ::unlink(records::datafilename);
        } else if (ftruncate(data, wholesize) == 0) {
            fdatasync(data);
        }
        line.undo();
        complain(std::string("cannot write ") + records::datafilename + ": " +
                 files::systemwords(failure) + "; nothing was restored");
        ::close(data);
        return commandline::exitfailed;
    }
    line.keep();
    ::close(data);
    say("restored " + std::to_string(removed.size()) + " records of #" + std::to_string(seq) +
        " as #" + std::to_string(line.seq()));
    return std::fflush(stdout) == 0 ? commandline::exitdone : commandline::exitfailed;
}

} // namespace audit
