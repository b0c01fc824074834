// Checking and repairing the data file.
#include "admin/check.hpp"

#include "admin/blockpass.hpp"
#include "admin/fields.hpp"
#include "admin/idtable.hpp"
#include "admin/outside.hpp"
#include "admin/recordbits.hpp"
#include "audit/change.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "files/rangelock.hpp"
#include "records/datafile.hpp"
#include "settings/settings.hpp"
#include "text/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace admin {
namespace {

// The report's line for a data file that cannot be read, with the system's reason where there is
// one.
std::string unreadable(int errnum) {
    return files::describe(files::posixerror("cannot be read", records::datafilename, errnum),
                           files::wording::listed);
}

using records::prisoner;
using records::recordsize;

constexpr mode_t groupandothers = S_IRWXG | S_IRWXO;

void say(const std::string &line) { putline(stdout, line); }

std::string recordat(std::uint64_t index) {
    return "record " + std::to_string(index + 1) + " (offset " +
           std::to_string(index * recordsize) + ")";
}

std::string modetext(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// The bits of a file's mode that let others at it than those meant to: group and others, or in
// a group-shared directory, for a file of its group, the others alone, since there the group's
// members are the office.
mode_t exposing(const struct stat &file) {
    struct stat directory {};
    bool shared = stat(".", &directory) == 0 && files::groupshared(directory) &&
                  file.st_gid == directory.st_gid;
    return shared ? S_IRWXO : groupandothers;
}

// The record with every byte after each field's text zeroed; a field without a zero byte is kept.
void zeroleftovers(prisoner &record) {
    for (const fieldplace &place : fieldplaces) {
        std::span<char> field = place.in(record);
        std::size_t length = records::fieldtext(field).size();
        std::fill(field.begin() + static_cast<std::ptrdiff_t>(length), field.end(), '\0');
    }
}

// The kinds of finding in a record. Of each, the report lists the first `listedatmost`, then
// says how many more there were.
enum class finding : std::uint8_t {
    fullfield,
    idempty,
    idlong,
    idblank,
    control,
    sameid,
    samecase
};
constexpr std::size_t findingkinds = 7;
constexpr std::uint64_t listedatmost = 10000;

// What the report says of the findings of a kind past those it lists.
constexpr std::array<const char *, findingkinds> unlisted = {
    "fields whose text fills all their bytes",
    "records whose ID is empty",
    "records whose ID is longer than 9 bytes",
    "records whose ID holds a blank",
    "fields that hold a control character",
    "records whose ID an earlier record has",
    "records whose ID differs only in letter case from an earlier record's"};

finding idfinding(std::string_view problem) {
    if (problem == "the ID is empty") {
        return finding::idempty;
    }
    return problem == "the ID holds a blank" ? finding::idblank : finding::idlong;
}

// One finding in a record but a duplicate ID: its kind, the field it is in, and for a control
// character its bytes (at most three).
struct found {
    finding kind;
    std::uint8_t field;
    std::array<char, 3> control;
    std::string_view why; // what is wrong with the ID
};

// What was found in a block of records, by the thread that read it: each finding but the
// duplicate IDs, which need every earlier record, and each record's ID hashed for their look-up.
struct blockfindings {
    std::vector<std::pair<std::size_t, found>> lines; // a record in the block, a finding
    std::uint64_t leftoverfields = 0;
    std::uint64_t leftoverrecords = 0;
    // Each record's ID, gathered in one place for the thread that looks them up, and hashed.
    std::array<std::array<char, sizeof prisoner::id>, blockpass::blockrecords> ids;
    std::array<std::uint8_t, blockpass::blockrecords> idlengths;
    std::array<std::uint64_t, blockpass::blockrecords> hashes;
};

// Each finding in the record at `at` of the block but a duplicate ID, after what `into` holds;
// the record's ID.
std::string_view findinrecord(const prisoner &record, std::size_t at, blockfindings &into) {
    recordbits bits = zerobitsof(record);
    if (!fieldsclean(bits)) {
        bool leftovers = false;
        for (std::size_t field = 0; field < fieldplaces.size(); ++field) {
            std::uint64_t zeros = fieldbits(bits.zero, fieldplaces[field]);
            if (zeros == 0) {
                into.lines.push_back(
                    {at, {finding::fullfield, static_cast<std::uint8_t>(field), {}, {}}});
            } else if (!zeroafter(zeros, fieldplaces[field])) {
                ++into.leftoverfields;
                leftovers = true;
            }
        }
        into.leftoverrecords += leftovers ? 1 : 0;
    }
    std::string_view id(record.id,
                        textlength(fieldbits(bits.zero, fieldplaces[0]), fieldplaces[0]));
    std::optional<std::string_view> problem = idproblem(id);
    if (problem) {
        into.lines.push_back({at, {idfinding(*problem), 0, {}, *problem}});
    }
    std::uint64_t anycontrol = 0;
    for (std::uint64_t word : bits.control) {
        anycontrol |= word;
    }
    // A tab or line break in the ID is said as a blank already.
    for (std::size_t field = problem ? 1 : 0; anycontrol != 0 && field < fieldplaces.size();
         ++field) {
        const fieldplace &place = fieldplaces[field];
        std::size_t length = textlength(fieldbits(bits.zero, place), place);
        std::uint64_t controls =
            fieldbits(bits.control, place) &
            (length == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << length) - 1);
        if (controls == 0) {
            continue;
        }
        // The bits mark a C0 control or DEL, or a lead byte that may begin a C1 or bidi control.
        std::string_view text(reinterpret_cast<const char *>(&record) + place.offset, length);
        if (std::optional<std::string_view> control = controlin(text)) {
            found each{finding::control, static_cast<std::uint8_t>(field), {}, {}};
            std::ranges::copy(*control, each.control.begin());
            into.lines.push_back({at, each});
        }
    }
    return id;
}

void findinblock(const blockpass::block &some, const idtable &ids, blockfindings &into) {
    into.lines.clear();
    into.leftoverfields = into.leftoverrecords = 0;
    for (std::size_t at = 0; at < some.list.size(); ++at) {
        std::string_view id = findinrecord(some.list[at], at, into);
        std::copy(id.begin(), id.end(), into.ids[at].begin());
        into.idlengths[at] = static_cast<std::uint8_t>(id.size());
        into.hashes[at] = ids.hash(id);
    }
}

// The records whose IDs wait to be looked up together, and what was found in them meanwhile, so
// that the report keeps the order of the records.
struct waitingid {
    char id[sizeof prisoner::id];
    std::size_t length;
    std::uint64_t index;
    std::uint64_t hashed;
    std::vector<found> findings;
};
constexpr std::size_t idsatonce = 16;

// The IDs that a later pass looks up, set aside in the first: the record's index and its ID's
// bytes, in files of the working directory that have no name, each for some of the passes.
struct spilledid {
    char id[sizeof prisoner::id];
    unsigned char index[6];
};
static_assert(sizeof(spilledid) == 16);
constexpr std::size_t spillfilesatmost = 256;
constexpr std::size_t spilledatonce = 4096; // the IDs written or read at once

class spillfile {
public:
    spillfile() = default;
    spillfile(const spillfile &) = delete;
    spillfile &operator=(const spillfile &) = delete;
    ~spillfile() {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
    bool add(std::string_view id, std::uint64_t index) {
        if (descriptor < 0 && (descriptor = records::makeunnamed(true)) < 0) {
            return false;
        }
        spilledid &entry = buffer[filled++];
        std::fill(std::begin(entry.id), std::end(entry.id), '\0');
        std::copy(id.begin(), id.end(), entry.id);
        for (std::size_t byte = 0; byte < sizeof entry.index; ++byte) {
            entry.index[byte] = static_cast<unsigned char>(index >> (8 * byte));
        }
        return filled < buffer.size() || flush();
    }
    bool flush() {
        std::string_view bytes(reinterpret_cast<const char *>(buffer.data()),
                               filled * sizeof(spilledid));
        bool written =
            descriptor < 0 || files::writeallat(descriptor, bytes, size, "the IDs set aside");
        size += static_cast<off_t>(bytes.size());
        filled = 0;
        return written;
    }
    // Calls `each(id, index)` for every ID set aside, in the order added; false when a read
    // fails.
    template <class visiting> bool forall(visiting each) {
        for (off_t at = 0; at < size;) {
            std::size_t wanted = static_cast<std::size_t>(
                std::min<off_t>(size - at, static_cast<off_t>(buffer.size() * sizeof(spilledid))));
            if (files::readallat(descriptor, {reinterpret_cast<char *>(buffer.data()), wanted}, at,
                                 "the IDs set aside")
                    .value_or(0) != wanted) {
                return false;
            }
            for (std::size_t entry = 0; entry < wanted / sizeof(spilledid); ++entry) {
                std::uint64_t index = 0;
                for (std::size_t byte = 0; byte < sizeof buffer[entry].index; ++byte) {
                    index |= std::uint64_t{buffer[entry].index[byte]} << (8 * byte);
                }
                each(records::fieldtext(buffer[entry].id), index);
            }
            at += static_cast<off_t>(wanted);
        }
        return true;
    }

private:
    int descriptor = -1;
    off_t size = 0;
    std::size_t filled = 0;
    std::array<spilledid, spilledatonce> buffer;
};

class checker {
public:
    explicit checker(bool repairing) : repair(repairing), ids(records::lettercase::ignored) {}
    int run();

private:
    void wrong(const std::string &line) {
        say(line);
        ++problems;
    }
    // A finding in a record: said while fewer than `listedatmost` of its kind have been.
    void report(finding kind, const std::string &line) {
        ++problems;
        if (++findings[static_cast<std::size_t>(kind)] <= listedatmost) {
            say(line);
        }
    }
    void reportfound(const waitingid &record, const found &what);
    void sayunlisted();
    void lookupoldest();
    bool checkdatafile();
    void takeblock(const blockpass::block &some, const blockfindings &found);
    void offerid(std::string_view id, std::uint64_t index, std::uint64_t hashed);
    bool duplicatepasses();
    void checkothers();
    // The ID of an earlier record, read again; nothing when the read fails.
    std::optional<std::string> idat(std::uint64_t index);
    bool rewrite(records::newfile &made);
    bool mend(audit::change &change);

    bool repair;
    idtable ids;
    records::datafile file;
    int confirming = -1; // the data file's descriptor again, for the IDs of earlier records
    bool present = false;
    off_t size = 0;
    mode_t mode = 0;
    std::uint64_t count = 0;
    std::uint64_t problems = 0;
    std::uint64_t leftoverfields = 0;
    std::uint64_t leftoverrecords = 0;
    bool idreadfailed = false; // an earlier record's ID could not be read again
    bool templeft = false;
    std::uint64_t repaired = 0;                         // problems that the repair put right
    std::array<std::uint64_t, findingkinds> findings{}; // of each kind
    std::size_t passes = 1;
    bool spilling = false; // the first pass, which sets the IDs of the others aside
    // For a file of several passes, the IDs of each pass after the first, set aside in the first.
    std::vector<std::unique_ptr<spillfile>> spills;
    bool spillfailed = false;
    int spillerror = 0;
    std::array<waitingid, idsatonce> waiting;
    std::size_t firstwaiting = 0;
    std::size_t waitingcount = 0;
};

std::optional<std::string> checker::idat(std::uint64_t index) {
    char bytes[sizeof prisoner::id];
    if (files::readlocked(confirming, bytes, static_cast<off_t>(index * recordsize),
                          records::datafilename)
            .value_or(0) != sizeof bytes) {
        idreadfailed = true;
        return std::nullopt;
    }
    return std::string(records::fieldtext(bytes));
}

void checker::offerid(std::string_view id, std::uint64_t index, std::uint64_t hashed) {
    if (id.empty()) {
        return;
    }
    if (std::size_t share = spilling ? ids.shareof(hashed) : 0; share != 0) {
        // Looked up in its own pass, from the IDs set aside, without the data file read again.
        if (!spillfailed && !spills[(share - 1) % spills.size()]->add(id, index)) {
            spillfailed = true;
            spillerror = errno;
        }
        return;
    }
    std::optional<std::uint64_t> exact;
    std::optional<std::uint64_t> ignoringcase;
    std::string same;
    ids.offerhashed(hashed, index, [&](std::uint64_t earlier) {
        std::optional<std::string> other = idat(earlier);
        if (!other) {
            return false;
        }
        if (*other == id) {
            exact = earlier;
            return true;
        }
        if (records::fieldequalsfolded(*other, id) && (!ignoringcase || earlier < *ignoringcase)) {
            ignoringcase = earlier;
            same = *other;
        }
        return false;
    });
    if (exact) {
        report(finding::sameid, recordat(index) + ": the ID " + inquotes(id) +
                                    " is also the ID of " + recordat(*exact));
    } else if (ignoringcase) {
        report(finding::samecase, recordat(index) + ": the ID " + inquotes(id) +
                                      " differs only in letter case from " + inquotes(same) +
                                      ", the ID of " + recordat(*ignoringcase));
    }
}

// Takes the block's findings in the order of its records; each record's ID is looked up once the
// next records' IDs have been queued, its slot fetched from memory meanwhile.
void checker::takeblock(const blockpass::block &some, const blockfindings &found) {
    leftoverfields += found.leftoverfields;
    leftoverrecords += found.leftoverrecords;
    auto lines = found.lines.begin();
    for (std::size_t at = 0; at < some.list.size(); ++at) {
        if (waitingcount == waiting.size()) {
            lookupoldest();
        }
        waitingid &each = waiting[(firstwaiting + waitingcount++) % waiting.size()];
        each.findings.clear();
        for (; lines != found.lines.end() && lines->first == at; ++lines) {
            each.findings.push_back(lines->second);
        }
        each.length = found.idlengths[at];
        std::copy_n(found.ids[at].begin(), each.length, each.id);
        each.index = some.first + at;
        each.hashed = found.hashes[at];
        ids.prefetch(each.hashed);
    }
}

void checker::reportfound(const waitingid &record, const found &what) {
    std::string_view id(record.id, record.length);
    const fieldplace &place = fieldplaces[what.field];
    switch (what.kind) {
    case finding::fullfield:
        report(what.kind, recordat(record.index) + ": the field " + std::string(place.name) +
                              " has no zero byte: its text fills all " +
                              std::to_string(place.width) + " bytes");
        break;
    case finding::control:
        report(what.kind, recordat(record.index) + ": the field " + std::string(place.name) +
                              " holds the control character " +
                              controlof(std::string_view(what.control.data(),
                                                         text::characterlength(std::string_view(
                                                             what.control.data(), 3)))));
        break;
    default:
        report(what.kind, recordat(record.index) + ": " + std::string(what.why) +
                              (id.empty() ? std::string() : " (" + inquotes(id) + ")"));
        break;
    }
}

void checker::lookupoldest() {
    waitingid &each = waiting[firstwaiting];
    for (const found &what : each.findings) {
        reportfound(each, what);
    }
    offerid(std::string_view(each.id, each.length), each.index, each.hashed);
    firstwaiting = (firstwaiting + 1) % waiting.size();
    --waitingcount;
}

void checker::sayunlisted() {
    for (std::size_t kind = 0; kind < findingkinds; ++kind) {
        if (findings[kind] > listedatmost) {
            say("prisonrec-check: and " + std::to_string(findings[kind] - listedatmost) + " more " +
                unlisted[kind] + ", not listed");
        }
    }
}

// The passes after the first, each over the IDs that the first set aside for it.
bool checker::duplicatepasses() {
    spilling = false;
    for (std::unique_ptr<spillfile> &spill : spills) {
        if (!spill->flush()) {
            spillfailed = true;
            spillerror = errno;
        }
    }
    for (std::size_t pass = 1; pass < passes && !spillfailed; ++pass) {
        ids.startpass(pass, passes);
        if (!spills[(pass - 1) % spills.size()]->forall(
                [this](std::string_view id, std::uint64_t index) {
                    offerid(id, index, ids.hash(id));
                })) {
            spillfailed = true;
            spillerror = errno;
        }
    }
    return !spillfailed;
}

bool checker::checkdatafile() {
    // Opened once, never through a link: every read, the status and the mode below are of that
    // one file, whatever is named "filename" meanwhile.
    if (!file.openreading()) {
        int errnum = file.openfailure().errnum;
        if (errnum == ENOENT) {
            say(std::string(records::datafilename) + ": absent; no records yet");
            return true;
        }
        if (errnum == 0 || errnum == ELOOP) {
            say(std::string(records::datafilename) + ": not a regular file");
            return false;
        }
        say(unreadable(errnum));
        return false;
    }
    struct stat status {};
    if (!file.status(status)) {
        say(unreadable(errno));
        return false;
    }
    present = true;
    size = status.st_size;
    mode = status.st_mode & 07777;
    if ((mode & exposing(status)) != 0) {
        wrong(std::string(records::datafilename) + ": mode " + modetext(mode) +
              " lets group or others at the records (chmod 600 " + records::datafilename + ")");
    }
    confirming = fcntl(file.openfile(), F_DUPFD_CLOEXEC, 0);
    if (confirming < 0) {
        say(unreadable(errno));
        return false;
    }
    passes = ids.expect(static_cast<std::uint64_t>(size) / recordsize);
    ids.startpass(0, passes);
    for (std::size_t made = 0; made + 1 < passes && made < spillfilesatmost; ++made) {
        spills.push_back(std::make_unique<spillfile>());
    }
    spilling = passes > 1;
    bool readfailed = false;
    {
        std::size_t threads = blockpass::threadsfor(static_cast<std::uint64_t>(size));
        std::vector<blockfindings> found(blockpass::slotsfor(threads));
        blockpass reading(
            confirming, threads,
            [this, &found](const blockpass::block &some) {
                findinblock(some, ids, found[some.slot]);
            },
            static_cast<std::uint64_t>(size));
        for (blockpass::block some; !(some = reading.next()).list.empty();) {
            takeblock(some, found[some.slot]);
            count += some.list.size();
        }
        readfailed = reading.failed();
    }
    while (waitingcount > 0) {
        lookupoldest();
    }
    if (readfailed || idreadfailed) {
        say(std::string(records::datafilename) + ": a read failed");
        return false;
    }
    if (!duplicatepasses()) {
        say(files::describe(files::posixerror("cannot be set aside",
                                              "the IDs of " + std::string(records::datafilename),
                                              spillerror),
                            files::wording::listed));
        return false;
    }
    if (idreadfailed) {
        say(std::string(records::datafilename) + ": a read failed");
        return false;
    }
    sayunlisted();
    if (off_t tail = size - static_cast<off_t>(count * recordsize); tail > 0) {
        wrong(std::string(records::datafilename) + ": a torn tail of " + std::to_string(tail) +
              " bytes at offset " + std::to_string(count * recordsize) + ", after " +
              std::to_string(count) + " whole records");
    }
    return true;
}

// Whether "temp" stands there and stays: a delete, an import or a repair of another instance puts
// its new file in place through it, named for a moment, which a check that takes no lock may see.
bool templeftbehind() {
    struct stat first {};
    if (lstat(records::tempfilename, &first) != 0) {
        return false;
    }
    constexpr std::chrono::milliseconds renaming{100};
    std::this_thread::sleep_for(renaming);
    struct stat again {};
    return lstat(records::tempfilename, &again) == 0 && again.st_dev == first.st_dev &&
           again.st_ino == first.st_ino;
}

void checker::checkothers() {
    struct stat status {};
    if (templeftbehind()) {
        templeft = true;
        wrong(std::string(records::tempfilename) + ": left behind by a delete that did not end" +
              " (or one that is waiting for its ID now)");
    }
    if (files::result<settings::logins> read = settings::readfile(); !read) {
        wrong(files::describe(read.why()) +
              ": prisonrec would not start (prisonrec-setup writes it)");
    }
    struct stat directory {};
    if (stat(".", &directory) == 0 && (directory.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        wrong("the working directory: mode " + modetext(directory.st_mode) +
              " lets group or others write it: anyone who can write it can replace the login "
              "settings and rewrite the trail (an office of prisonrec-setup --office keeps them "
              "out)");
    }
    if (lstat(settings::settingsfilename, &status) == 0 && S_ISREG(status.st_mode) &&
        (status.st_mode & exposing(status)) != 0) {
        wrong(std::string(settings::settingsfilename) + ": mode " + modetext(status.st_mode) +
              " lets group or others at the password hashes (chmod 600 " +
              settings::settingsfilename + ")");
    }
}

// Writes the file anew, whole records only, every byte after a text zeroed: into a file with no
// name, which becomes the data file only once it is whole and on disk. False with errno where
// it cannot be written or the data file read again to its end.
bool checker::rewrite(records::newfile &made) {
    struct stat old {};
    if (!file.status(old) || !made.make()) {
        return false;
    }
    made.replacing(mode, &old, file.openfile());
    auto block = std::make_unique_for_overwrite<records::recordblock>();
    std::size_t filled = 0;
    off_t written = 0;
    bool copied = true;
    auto flush = [&] {
        std::string_view bytes(reinterpret_cast<const char *>(block->records), filled * recordsize);
        copied = copied && files::writeallat(made.get(), bytes, written, records::tempfilename);
        written += static_cast<off_t>(bytes.size());
        filled = 0;
    };
    file.rewind();
    while (const prisoner *record = copied ? file.nextrecord() : nullptr) {
        block->records[filled] = *record;
        zeroleftovers(block->records[filled]);
        if (++filled == records::recordblock::count) {
            flush();
        }
    }
    flush();
    if (copied && file.failed()) {
        errno = EIO; // the data file could not be read again to its end
    }
    return copied && !file.failed();
}

bool checker::mend(audit::change &change) {
    off_t tail = size - static_cast<off_t>(count * recordsize);
    bool rewriting = present && (tail > 0 || leftoverfields > 0);
    // What the repair is about to change, in the words of its report, goes to the trail just
    // before the change (the rename, or the removal of "temp"); the line is kept once it is made.
    std::vector<std::string> changing;
    if (rewriting && tail > 0) {
        changing.push_back("dropped the torn tail of " + std::to_string(tail) + " bytes");
    }
    if (rewriting && leftoverfields > 0) {
        changing.push_back("zeroed the bytes after the text in " + std::to_string(leftoverfields) +
                           " fields of " + std::to_string(leftoverrecords) + " records");
    }
    if (templeft) {
        changing.push_back(std::string("removed ") + records::tempfilename);
    }
    audit::event what = audit::repairevent(changing);
    records::changed put = {records::change::done};
    if (rewriting) {
        records::newfile made;
        put = rewrite(made)
                  ? change.replace(made, &what)
                  : records::changed{records::change::failed, files::posixerror("", "", errno)};
    } else if (templeft) {
        put = change.make(what, []() -> records::changed {
            if (unlink(records::tempfilename) != 0) {
                return {records::change::failed,
                        files::posixerror("cannot be removed", records::tempfilename, errno)};
            }
            files::syncdirectory();
            return {records::change::done};
        });
    }
    if (put == records::change::unnoted) {
        say("repair failed: " + files::describe(put.failure) + "; " + records::datafilename +
            " is unchanged");
        return false;
    }
    if (put != records::change::done && !rewriting) {
        say("repair failed: " + files::describe(put.failure));
        return false;
    }
    if (put != records::change::done) {
        say("repair failed: " + std::string(records::datafilename) + " is unchanged (" +
            (put == records::change::ownerlost
                 ? "its owner or group cannot be kept, and would shut its people out"
                 : files::describe(
                       files::posixerror("a read, a write, the sync or the rename failed", "",
                                         put.failure.errnum),
                       files::wording::because)) +
            ")");
        return false;
    }
    if (rewriting) {
        if (tail > 0) {
            say("repaired: dropped the torn tail of " + std::to_string(tail) + " bytes");
            ++repaired;
        }
        if (leftoverfields > 0) {
            say("repaired: zeroed the bytes after the text in " + std::to_string(leftoverfields) +
                " fields of " + std::to_string(leftoverrecords) + " records");
        }
    }
    if (templeft) {
        say(std::string("repaired: removed ") + records::tempfilename);
        ++repaired;
    }
    if (!rewriting && !templeft) {
        say("repaired: nothing needed it");
    }
    return true;
}

int checker::run() {
    // Only a repair changes the files, as a change with its line in the trail; the check alone
    // reads them as the export does, whole records of the one data file it opens, and holds no
    // change up.
    std::optional<audit::change> change;
    if (repair) {
        change.emplace(audit::actor{"", "prisonrec-check"});
    }
    if (change && !*change) {
        say("prisonrec-check: repair failed: " + files::describe(change->failure()) + "; " +
            records::datafilename + " is unchanged");
        return commandline::exitfailed;
    }
    bool checked = checkdatafile();
    if (confirming >= 0) {
        ::close(confirming);
    }
    if (!checked) {
        say("prisonrec-check: the check could not be done");
        return commandline::exitfailed;
    }
    checkothers();
    std::string summary = "prisonrec-check: " + std::to_string(count) + " records, " +
                          std::to_string(problems) + " problems";
    if (leftoverfields > 0) {
        summary += "; bytes after the text in " + std::to_string(leftoverfields) + " fields of " +
                   std::to_string(leftoverrecords) + " records (harmless; --repair zeroes them)";
    }
    if (repair && !mend(*change)) {
        say(summary);
        return commandline::exitfailed;
    }
    say(summary + (repair ? ", " + std::to_string(problems - repaired) + " left after the repair"
                          : std::string()));
    return problems - (repair ? repaired : 0) == 0 ? commandline::exitdone
                                                   : commandline::exitrefused;
}

} // namespace

int checkdirectory(bool repair) {
    int status = checker(repair).run();
    // A report that did not reach its reader is no check.
    int failure = std::fflush(stdout) != 0 ? errno : 0;
    if (failure != 0 || std::ferror(stdout) != 0) {
        files::error unwritten = files::posixerror("the report cannot be written", "", failure);
        std::fputs(("prisonrec-check: " + files::describe(unwritten) + "\n").c_str(), stderr);
        return commandline::exitfailed;
    }
    return status;
}

} // namespace admin
