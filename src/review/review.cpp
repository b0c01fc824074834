// Printing, verifying and restoring from the trail.
#include "review/review.hpp"

#include "audit/change.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "files/rangelock.hpp"
#include "guard/guard.hpp"
#include "records/datafile.hpp"
#include "records/fields.hpp"
#include "review/digest.hpp"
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
#include <new>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace review {

using audit::fieldvalue;
using audit::kindof;
using audit::linelimit;
using audit::noentrywords;
using audit::parseline;
using audit::recordfrom;
using audit::restoreevent;
using audit::sha256sum;
using audit::textfrom;
using audit::textvalue;
using audit::trailfilename;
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

// The text with each control character (C0, DEL, C1, bidi) written by `escapeone`, every other
// byte as it is.
std::string withoutcontrols(std::string_view text,
                            const std::function<void(std::string &, std::string_view)> &escapeone) {
    std::string made;
    made.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = std::max<std::size_t>(text::characterlength(text.substr(at)), 1);
        std::string_view character = text.substr(at, length);
        at += length;
        if (text::iscontrol(character)) {
            escapeone(made, character);
        } else {
            made += character;
        }
    }
    return made;
}

// A line of the trail as --format=jsonl prints it: as stored, but for DEL, C1 and bidi controls
// (and C0 in a line that is no JSON), which become JSON's \u escapes, the same text to a reader of
// JSON.
std::string jsonshown(std::string_view line) {
    return withoutcontrols(line, [](std::string &into, std::string_view character) {
        std::uint32_t code = static_cast<unsigned char>(character[0]);
        if (character.size() > 1) {
            code &= character.size() == 2 ? 0x1Fu : 0x0Fu;
            for (char follow : character.substr(1)) {
                code = code << 6 | (static_cast<unsigned char>(follow) & 0x3Fu);
            }
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
        into += escape;
    });
}

// A text of the line shown as it stands (its time, its event, a value's JSON): each byte of a
// control character as \xHH.
std::string controlsquoted(std::string_view text) {
    return withoutcontrols(text, [](std::string &into, std::string_view character) {
        for (char byte : character) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x",
                          static_cast<unsigned>(static_cast<unsigned char>(byte)));
            into += escape;
        }
    });
}

// A text of the trail as shown: quoted, with \xNN for bytes that are no text and for controls.
std::string shown(const json &value) {
    if (value.is_null()) {
        return "-";
    }
    std::optional<std::string> text = textfrom(value);
    return text ? "\"" + text::escape(*text, text::escaping::quoted) + "\""
                : controlsquoted(value.dump());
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

// One line as the walk gives it: its number and bytes (none for a line too long to be held), what
// it is, and its JSON where it was read.
struct walkedline {
    std::uint64_t number = 0;
    std::string_view bytes;
    linekind kind = linekind::noentry;
    const json *parsed = nullptr;
    // A part line of a many-line change, read as the verification reads it (no document of a
    // megabyte of records is made for it).
    const digest *part = nullptr;
};

// Streams the trail's lines to `each`, each read strictly; false when the trail cannot be read
// (errno tells why). Lines that `wanted` turns down are not parsed.
bool walk(int descriptor, const std::function<void(const walkedline &)> &each,
          const std::function<bool(std::string_view)> &wanted = nullptr) {
    trailreader reader(descriptor);
    linebatch batch;
    digest partread;
    while (!reader.ended()) {
        if (!reader.next(batch)) {
            return false;
        }
        auto longone = batch.toolong.begin();
        for (std::size_t at = 0; at < batch.lines.size(); ++at) {
            walkedline line{.number = batch.first + at, .bytes = batch.lines[at]};
            if (longone != batch.toolong.end() && longone->first == at) {
                ++longone;
                line.kind = linekind::toolong;
                each(line);
                continue;
            }
            if (wanted && !wanted(line.bytes)) {
                continue;
            }
            constexpr std::string_view partkey = ",\"part\":";
            std::string_view start = line.bytes.substr(0, 256);
            if (start.find(partkey) != std::string_view::npos) {
                digestline(line.number, line.bytes, partread);
                if (partread.entry && partread.part > 0) {
                    line.kind = partread.kind;
                    line.part = &partread;
                    each(line);
                    continue;
                }
            }
            std::optional<json> parsed = parseline(line.bytes);
            line.kind = parsed ? kindof(*parsed) : linekind::noentry;
            line.parsed = parsed ? &*parsed : nullptr;
            each(line);
        }
    }
    return true;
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
    // As many threads as can be had up to `count`; with none, the work is done by the caller in
    // `start`.
    explicit workers(unsigned count) {
        try {
            for (unsigned made = 0; made < count; ++made) {
                threads.emplace_back([this] { serve(); });
            }
        } catch (const std::system_error &) {
            // No more threads (their stacks take address space): those made do the work.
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

    // Starts `each` on 0 to count - 1, a share at a time, in the threads; with no thread, does
    // it all here before giving back.
    void start(std::size_t count, std::function<void(std::size_t)> each) {
        if (threads.empty()) {
            for (std::size_t at = 0; at < count; ++at) {
                each(at);
            }
            return;
        }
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
    // Waits until the work started last is done; std::bad_alloc where the memory ran out in it.
    void finish() {
        std::unique_lock<std::mutex> held(guard);
        done.wait(held, [this] { return busy == 0; });
        if (outofmemory) {
            throw std::bad_alloc();
        }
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
                    try {
                        task(at);
                    } catch (const std::bad_alloc &) {
                        outofmemory = true; // told to the caller by `finish`
                    }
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
    std::atomic<bool> outofmemory{false};
    std::size_t busy = 0;
    std::uint64_t round = 0;
    bool stopping = false;
};

// The digests of a batch's lines.
struct digested {
    linebatch lines;
    std::vector<digest> digests;
};

void digestof(const linebatch &lines, std::size_t at, digest &made) {
    std::uint64_t number = lines.first + at;
    auto longone =
        std::ranges::find(lines.toolong, at, &std::pair<std::size_t, std::array<char, 64>>::first);
    if (longone != lines.toolong.end()) {
        digestline(number, {}, made);
        made.own = longone->second;
        made.kind = linekind::toolong;
        return;
    }
    digestline(number, lines.lines[at], made);
}

// Streams the trail's lines, digested a batch at a time by several threads, to `each` in their
// order, and checks the chain; false when the trail cannot be read (errno tells why). While the
// threads digest one batch, the next is read and the one before goes to `each`, so that memory
// stays the same however long the trail.
bool digestall(int descriptor, chaincheck &chain, const std::function<void(const digest &)> &each) {
    std::array<digested, 2> batches;
    // A trail of one batch is digested here: threads would cost more to start than they save.
    struct stat status {};
    bool onebatch = fstat(descriptor, &status) == 0 &&
                    static_cast<std::uint64_t>(status.st_size) <= trailreader::batchbytes;
    workers pool(onebatch ? 0U : std::clamp(std::thread::hardware_concurrency(), 1u, 8u));
    trailreader reader(descriptor);
    std::uint64_t last = 0;
    digested *digesting = nullptr;
    for (std::size_t turn = 0;; ++turn) {
        digested &read = batches[turn % 2];
        bool got = !reader.ended() && reader.next(read.lines);
        int failure = errno;
        if (digesting != nullptr) {
            pool.finish();
        }
        if (!reader.ended() && !got) {
            errno = failure;
            return false;
        }
        digested *done = digesting;
        digesting = nullptr;
        if (got && !read.lines.lines.empty()) {
            last = read.lines.first + read.lines.lines.size() - 1;
            if (read.digests.size() < read.lines.lines.size()) {
                read.digests.resize(read.lines.lines.size());
            }
            pool.start(read.lines.lines.size(),
                       [&read](std::size_t at) { digestof(read.lines, at, read.digests[at]); });
            digesting = &read;
        }
        if (done != nullptr) {
            bool entryafter = false;
            std::size_t count = done->lines.lines.size();
            for (std::size_t at = count; at-- > 0;) {
                digest &made = done->digests[at];
                made.maybelast = !entryafter;
                entryafter = entryafter || made.entry;
            }
            for (std::size_t at = 0; at < count; ++at) {
                const digest &made = done->digests[at];
                chain.take(made.number, made.ownhash(), made.kind, made.seq, made.prev);
                each(made);
            }
        }
        if (digesting == nullptr) {
            break;
        }
    }
    if (reader.torn()) {
        chain.notetorn(last);
    }
    return true;
}

} // namespace

void linebatch::reserve(std::size_t wanted) {
    if (wanted > room) {
        room = std::max(wanted, 2 * room);
        auto larger = std::make_unique_for_overwrite<char[]>(room);
        if (size > 0) {
            std::memcpy(larger.get(), bytes.get(), size);
        }
        bytes = std::move(larger);
    }
}

bool trailreader::readmore(linebatch &into) {
    into.reserve(into.size + batchbytes);
    ssize_t got;
    do {
        got = ::read(descriptor, into.bytes.get() + into.size, batchbytes);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return false;
    }
    into.size += static_cast<std::size_t>(got);
    end = got == 0;
    return true;
}

bool trailreader::next(linebatch &into) {
    into.size = 0;
    into.lines.clear();
    into.toolong.clear();
    into.first = count + 1;
    into.reserve(leftover.size() + batchbytes);
    std::memcpy(into.bytes.get(), leftover.data(), leftover.size());
    into.size = leftover.size();
    leftover.clear();
    std::size_t start = 0;   // of the line being read
    std::size_t scanned = 0; // no line break before
    // The lines by their place in the bytes, which a read may move.
    std::vector<std::pair<std::size_t, std::size_t>> &places = into.places;
    places.clear();
    // Ends the long line going by, its last bytes from `start` to `stop`.
    auto endlong = [&](std::size_t stop) {
        along->add({into.bytes.get() + start, stop - start});
        std::string hex = along->hex();
        along.reset();
        std::array<char, 64> own{};
        std::copy(hex.begin(), hex.end(), own.begin());
        into.toolong.emplace_back(places.size(), own);
        places.emplace_back(0, 0);
    };
    while (true) {
        while (const void *found =
                   std::memchr(into.bytes.get() + scanned, '\n', into.size - scanned)) {
            auto stop =
                static_cast<std::size_t>(static_cast<const char *>(found) - into.bytes.get());
            if (along) {
                endlong(stop);
            } else {
                places.emplace_back(start, stop - start);
                if (!bounded) {
                    std::optional<json> parsed =
                        parseline({into.bytes.get() + start, stop - start});
                    bounded = parsed && kindof(*parsed) == linekind::head;
                }
            }
            start = scanned = stop + 1;
        }
        scanned = into.size;
        std::size_t partial = into.size - start;
        if (!along && partial > linelimit && bounded.value_or(false)) {
            along = std::make_unique<sha256sum>();
        }
        if (along) {
            // Hashed and let go: the bytes of the long line are never held.
            along->add({into.bytes.get() + start, partial});
            into.size = scanned = start;
        } else if (partial > linelimit && !bounded) {
            bounded = false; // a first line this long is no line of the format
        }
        if (end || (into.size >= batchbytes && !places.empty())) {
            break;
        }
        if (!readmore(into)) {
            return false;
        }
    }
    if (along && end) {
        endlong(start);
        tornlast = true;
    } else if (start < into.size && end) {
        places.emplace_back(start, into.size - start);
        tornlast = true;
    } else {
        leftover.assign(into.bytes.get() + start, into.size - start);
    }
    for (auto [from, length] : places) {
        into.lines.emplace_back(into.bytes.get() + from, length);
    }
    count += into.lines.size();
    return true;
}

void chaincheck::take(std::uint64_t number, std::string_view ownhash, linekind kind,
                      std::uint64_t seq, std::string_view prev) {
    auto at = [number] { return "line " + std::to_string(number); };
    if (kind == linekind::head && number == 1) {
        // The first entry carries this line's hash.
        lasthash = ownhash;
        headed = true;
        return;
    }
    bool linked = kind == linekind::entry && prev == lasthash;
    settle(linked);
    if (kind != linekind::entry) {
        found.push_back(at() + ": " + std::string(noentrywords(kind)));
        first = false;
        lasthash = ownhash;
        ++lastseq;
        return;
    }
    std::uint64_t expected = lastseq + 1;
    if (first && seq != 1) {
        found.push_back(at() + ": seq " + std::to_string(seq) +
                        " where the trail starts at 1: the lines before it are missing");
    } else if (first && !linked) {
        found.push_back(at() + (headed ? ": changed (its prev is not the hash of line 1)"
                                       : ": changed (its prev is not the 64 zeros of the first "
                                         "line)"));
    } else if (seq == expected && !linked) {
        unlinked = number;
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

void chaincheck::settle(bool nextlinked) {
    if (!unlinked) {
        return;
    }
    std::uint64_t number = *unlinked;
    unlinked.reset();
    if (nextlinked) {
        found.push_back("line " + std::to_string(number - 1) + ": changed (line " +
                        std::to_string(number) + " does not carry its hash)");
    } else {
        // Neither the line before nor the line after agrees with it: the line itself changed.
        found.push_back("line " + std::to_string(number) + ": changed (it does not carry line " +
                        std::to_string(number - 1) + "'s hash, nor line " +
                        std::to_string(number + 1) + " its own)");
    }
}

const std::vector<std::string> &chaincheck::findings() {
    if (unlinked) {
        // The last line: which of the two changed, no line after tells.
        std::uint64_t number = *unlinked;
        unlinked.reset();
        found.push_back("line " + std::to_string(number - 1) + " or line " +
                        std::to_string(number) + ": changed (line " + std::to_string(number) +
                        " does not carry the hash of line " + std::to_string(number - 1) + ")");
    }
    return found;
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

std::string readableline(const json &line, std::uint64_t carried) {
    std::string event = line.value("event", "?");
    std::string text = "#" + std::to_string(line.value("seq", std::uint64_t{0})) + " " +
                       controlsquoted(line.value("time", "?")) + " " + controlsquoted(event);
    if (line.contains("id") && event != "import") {
        text += " " + shown(line["id"]);
    }
    text += " by " + (line.contains("officer") ? shown(line["officer"]) : std::string("-"));
    const json &account = line.contains("account") ? line["account"] : json();
    text += " (account " + (account.is_object() && account.contains("name") ? shown(account["name"])
                                                                            : std::string("-"));
    if (account.is_object() && account.contains("uid")) {
        text += " uid " + controlsquoted(account["uid"].dump());
    }
    text += " on " + (line.contains("host") ? shown(line["host"]) : std::string("-"));
    text += " with " + (line.contains("program") ? shown(line["program"]) : std::string("-"));
    text += ")";
    if (event == "login" || event == "loginrefused" || event == "loginlocked" ||
        event == "setuprefused") {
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
        text += ": " + std::to_string(carried + recordsof(line).size()) + " records removed";
    } else if (event == "import") {
        text += ": " + std::to_string(carried + recordsof(line).size()) + " records from " +
                (line.contains("input") ? shown(line["input"]) : std::string("-"));
    } else if (event == "restore") {
        text += ": " + std::to_string(carried + recordsof(line).size()) + " records of #" +
                (line.contains("of") ? controlsquoted(line["of"].dump()) : std::string("?")) +
                " put back";
    } else if (event == "setup") {
        text += ": " + (line.contains("action") ? shown(line["action"]) : std::string("-")) +
                " user " + (line.contains("user") ? shown(line["user"]) : std::string("-"));
    } else if (event == "repair") {
        text += ": " + (line.contains("changed") ? controlsquoted(line["changed"].dump())
                                                 : std::string("-"));
    } else if (event == "decided") {
        // A change left in doubt by a crash, decided from the data file by the next change.
        const json &of = line.contains("of") ? line["of"] : json();
        const json &made = line.contains("made") ? line["made"] : json();
        text += ": #" + (of.is_number_unsigned() ? of.dump() : std::string("?")) + " " +
                (line.contains("change") ? shown(line["change"]) : std::string("-")) +
                (made.is_boolean() ? made.get<bool>() ? " was made" : " was not made"
                                   : " is undecided");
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
    // A decision about a change in doubt is read wherever it follows a line shown.
    constexpr std::string_view decision = "\"event\":\"decided\"";
    auto wanted = [&needles, &chosen, decision](std::string_view line) {
        // A change's own line after its part lines is read whatever it holds, as its records
        // may be in them.
        constexpr std::string_view part = "\"part";
        if (::memmem(line.data(), line.size(), part.data(), part.size()) != nullptr ||
            (chosen.id && line.find(decision) != std::string_view::npos)) {
            return true;
        }
        return std::all_of(needles.begin(), needles.end(), [line](const std::string &needle) {
            return ::memmem(line.data(), line.size(), needle.data(), needle.size()) != nullptr;
        });
    };
    prisoner version{};
    std::uint32_t known = 0;
    std::size_t versions = 0;
    // The version before the last line shown, which a decision that its change was not made
    // brings back.
    prisoner was{};
    std::uint32_t wasknown = 0;
    std::size_t wasversions = 0;
    std::uint64_t lastshown = 0;
    // One entry as chosen: as stored, or described, and with an ID each version of the record.
    auto show = [&](std::string_view line, const json &parsed, std::uint64_t carried,
                    const std::optional<prisoner> &inparts) {
        bool decided = chosen.id && parsed.value("event", "") == "decided";
        if (decided && (lastshown == 0 || parsed.value("of", std::uint64_t{0}) != lastshown)) {
            return;
        }
        if ((chosen.id && !decided && !inparts && !concerns(parsed, *chosen.id)) ||
            (chosen.officer && textof(parsed, "officer") != *chosen.officer) ||
            (chosen.since && parsed.value("time", "") < *chosen.since)) {
            return;
        }
        if (chosen.asstored) {
            say(jsonshown(line));
            return;
        }
        say(readableline(parsed, carried));
        if (!chosen.id) {
            return;
        }
        lastshown = parsed.value("seq", std::uint64_t{0});
        std::string event = parsed.value("event", "");
        if (decided) {
            if (!parsed.value("made", true)) {
                version = was, known = wasknown, versions = wasversions;
                say("    not made: the version before stands");
            }
            return;
        }
        was = version, wasknown = known, wasversions = versions;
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
            if (inparts) {
                version = *inparts, known = allfields;
            }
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
    // The part lines of the change being read: how many, their records, and the chosen ID's
    // record among them.
    struct partsread {
        std::uint64_t count = 0, records = 0, from = 0;
        std::string event;
        std::optional<prisoner> found;
    } parts;
    bool everything = !chosen.id && !chosen.officer && !chosen.since;
    auto unfinished = [&](std::uint64_t next) {
        if (parts.count > 0 && !chosen.asstored && everything) {
            say("lines " + std::to_string(parts.from) + "-" + std::to_string(next - 1) +
                ": the first lines of a change whose last line was never written (no change was "
                "made)");
        }
        parts = {};
    };
    bool walked = walk(
        descriptor,
        [&](const walkedline &line) {
            if (line.kind != linekind::entry) {
                unfinished(line.number);
                if (line.kind == linekind::head && line.number == 1) {
                    if (chosen.asstored && everything) {
                        say(jsonshown(line.bytes));
                    }
                    return;
                }
                if (chosen.asstored && line.kind != linekind::toolong) {
                    say(jsonshown(line.bytes));
                } else if (everything || line.kind == linekind::toolong) {
                    say("line " + std::to_string(line.number) + ": " +
                        std::string(noentrywords(line.kind)));
                }
                return;
            }
            if (line.part != nullptr) {
                const digest &made = *line.part;
                if (made.part != parts.count + 1 || (made.part > 1 && made.event != parts.event)) {
                    unfinished(line.number);
                }
                if (made.part != 1 && parts.count == 0) {
                    return; // a part whose change began nowhere
                }
                if (parts.count == 0) {
                    parts.from = line.number;
                    parts.event = made.event;
                }
                ++parts.count;
                parts.records += made.whole.size();
                bool concerned = false;
                for (const prisoner &record : made.whole) {
                    if (chosen.id && records::fieldtext(record.id) == *chosen.id) {
                        parts.found = record;
                        concerned = true;
                    }
                }
                if (chosen.asstored && (everything || concerned)) {
                    say(jsonshown(line.bytes));
                }
                return;
            }
            const json &parsed = *line.parsed;
            if (parts.count > 0 && countof(parsed, "parts") != parts.count) {
                unfinished(line.number);
            }
            partsread mine = std::exchange(parts, {});
            try {
                show(line.bytes, parsed, mine.records, mine.found);
            } catch (const json::exception &) {
                say("line " + std::to_string(line.number) + ": not an entry of the trail");
            }
        },
        needles.empty() ? nullptr : std::function<bool(std::string_view)>(wanted));
    unfinished(0);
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

    // The many-line changes: the seq of each one's first part line, and of its own line.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    std::uint64_t runfrom = 0;
    // The part lines of the run being read: how many, and the line numbers and seqs they span.
    std::uint64_t runcount = 0, runfirstline = 0, runlastline = 0, runlastseq = 0;
    // The runs of part lines that no line of their change followed, cut short by a crash before
    // the change was made: by line numbers, and by seqs.
    struct unfinishedrun {
        std::uint64_t firstline, lastline, firstseq, lastseq;
    };
    std::vector<unfinishedrun> unfinished;
    // Those found by a reading before, whose records this one leaves out.
    const std::vector<unfinishedrun> *leftout = nullptr;

    void endrun(bool finished) {
        if (runfrom != 0 && !finished) {
            unfinished.push_back({runfirstline, runlastline, runfrom, runlastseq});
        }
        runfrom = runcount = 0;
    }
    bool isleftout(std::uint64_t seq) const {
        return leftout != nullptr && std::ranges::any_of(*leftout, [seq](const unfinishedrun &run) {
                   return seq >= run.firstseq && seq <= run.lastseq;
               });
    }

    // The seq of the change that the line of this seq belongs to: its own line's.
    std::uint64_t changeof(std::uint64_t seq) const {
        auto found = std::ranges::upper_bound(runs, seq, {},
                                              &std::pair<std::uint64_t, std::uint64_t>::first);
        if (found == runs.begin()) {
            return seq;
        }
        --found;
        return seq <= found->second ? found->second : seq;
    }

    // Takes the line, kept in the window where `inwindow`.
    void apply(const digest &line, bool inwindow) {
        if (!line.entry) {
            endrun(false);
            return;
        }
        if (!inwindow) {
            before.clear();
        }
        if (line.part > 0) {
            if (line.part != runcount + 1) {
                endrun(false);
            }
            if (line.part == 1) {
                runfrom = line.seq, runfirstline = line.number;
            }
            if (runfrom != 0) {
                ++runcount, runlastline = line.number, runlastseq = line.seq;
            }
        } else if (runfrom != 0) {
            bool finished = line.parts == runcount;
            if (finished) {
                runs.emplace_back(runfrom, line.seq);
            }
            endrun(finished);
        }
        if (isleftout(line.seq) || (line.part > 0 && runfrom == 0)) {
            return; // records of a change never made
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
        std::string last = " (#" + std::to_string(changeof(now.seq)) + ", " + now.event + ")";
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
int verifyonce(int retries, const std::vector<agreement::unfinishedrun> *leftout = nullptr) {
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
    checked.leftout = leftout;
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
    std::unordered_set<std::uint64_t> notmade; // changes in doubt a later line decided not made
    if (descriptor >= 0) {
        bool walked = digestall(descriptor, chain, [&](const digest &line) {
            lines = line.number;
            lasthash = line.ownhash();
            checked.apply(line, line.number >= settled);
            if (line.notmade != 0) {
                notmade.insert(line.notmade);
            }
        });
        int failure = errno;
        bool again = walked && retries > 0 && endedwhilewritten(descriptor);
        ::close(descriptor);
        if (again) {
            return verifyonce(retries - 1, leftout);
        }
        if (walked && !notmade.empty()) {
            // Read again without them: the records stand as those changes never made left them.
            agreement without;
            without.file = std::move(checked.file);
            chaincheck unchecked;
            descriptor = openedtrail();
            walked = descriptor >= 0 && digestall(descriptor, unchecked, [&](const digest &line) {
                         if (!line.entry || !notmade.contains(line.seq)) {
                             without.apply(line, line.number >= settled);
                         }
                     });
            failure = errno;
            if (descriptor >= 0) {
                ::close(descriptor);
            }
            checked = std::move(without);
        }
        if (!walked) {
            complain(std::string("cannot read ") + trailfilename + ": " +
                     files::systemwords(failure));
            return commandline::exitfailed;
        }
        checked.endrun(false);
        if (leftout == nullptr && !checked.unfinished.empty()) {
            // Read again, leaving out the records of the changes never made (rare: a crash).
            std::vector<agreement::unfinishedrun> found = checked.unfinished;
            return verifyonce(retries, &found);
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
            disagreements.emplace_back(checked.changeof(now.seq), *found);
        } else if (checked.changeof(agreeing->seq) == checked.lastseq) {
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
    for (const agreement::unfinishedrun &run : checked.unfinished) {
        say("lines " + std::to_string(run.firstline) + "-" + std::to_string(run.lastline) +
            ": the first lines of a change whose last line was never written (no change was "
            "made)");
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
    audit::change restoring({"", "prisonrec-audit"});
    if (!restoring) {
        complain(files::describe(restoring.failure()) + "; nothing was restored");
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
    // The part lines of a delete being read, whose records come before those of its own line.
    found parts;
    std::uint64_t partcount = 0;
    chaincheck chain;
    bool walked = digestall(descriptor, chain, [&](const digest &line) {
        if (line.entry && line.part > 0 && line.event == "delete") {
            if (line.part != partcount + 1) {
                parts = {}, partcount = 0;
            }
            if (line.part == partcount + 1) {
                ++partcount;
                parts.unreadable = parts.unreadable || line.unreadable;
                parts.whole.insert(parts.whole.end(), line.whole.begin(), line.whole.end());
            }
            return;
        }
        if (line.entry && line.seq == seq) {
            deleted = found{line.event, line.unreadable, {}};
            if (line.parts > 0 && line.parts == partcount) {
                deleted->unreadable = deleted->unreadable || parts.unreadable;
                deleted->whole = std::move(parts.whole);
            }
            deleted->whole.insert(deleted->whole.end(), line.whole.begin(), line.whole.end());
        }
        parts = {}, partcount = 0;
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
    // The records of the ID are looked for a block at a time, and the removed ones go back
    // through the data file's own append.
    records::datafile data;
    if (!data.opencreating()) {
        complain(files::describe(data.openfailure()) + "; nothing was restored");
        return commandline::exitfailed;
    }
    std::string_view id = records::fieldtext(removed.front().id);
    if (data.nextwithid(id, records::lettercase::exact)) {
        complain("record " + shown(textvalue(id)) + " is in " + records::datafilename +
                 " again; nothing was restored");
        return commandline::exitrefused;
    }
    if (data.failed()) {
        complain(std::string("cannot read ") + records::datafilename + "; nothing was restored");
        return commandline::exitfailed;
    }
    records::changed put =
        restoring.make(restoreevent(seq, removed), [&] { return data.appendrecords(removed); });
    if (put != records::change::done) {
        complain(files::describe(put.failure) + "; nothing was restored");
        return commandline::exitfailed;
    }
    say("restored " + std::to_string(removed.size()) + " records of #" + std::to_string(seq) +
        " as #" + std::to_string(restoring.seq()));
    return std::fflush(stdout) == 0 ? commandline::exitdone : commandline::exitfailed;
}

} // namespace review
