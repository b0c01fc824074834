// Importing records from CSV.
#include "admin/import.hpp"

#include "admin/csv.hpp"
#include "admin/fields.hpp"
#include "admin/idtable.hpp"
#include "admin/outside.hpp"
#include "audit/change.hpp"
#include "files/error.hpp"
#include "files/files.hpp"
#include "guard/guard.hpp"
#include "records/datafile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <span>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace admin {
namespace {

using records::prisoner;
using records::recordsize;

constexpr std::size_t readchunk = std::size_t{1} << 20;
constexpr std::size_t listedatmost = 20;
constexpr mode_t privatemode = S_IRUSR | S_IWUSR;

void complain(const std::string &line) { putline(stderr, "prisonrec-import: " + line); }

// The rows checked so far, in two files of the working directory that have no name: private to
// this run, and gone with it however it ends. One holds the records, whole and in order, so that
// it can itself become the data file when there is none to keep; the other the line of the input
// each came from.
struct stagedblock {
    static constexpr std::size_t count = 1024;
    prisoner records[count];
    std::uint64_t lines[count];
};

// Once this many bytes of records are staged, the system is asked to start writing them to disk,
// so that the sync at the end has little left to wait for.
constexpr off_t writebehind = off_t{8} << 20;

class staging {
public:
    staging() = default;
    staging(const staging &) = delete;
    staging &operator=(const staging &) = delete;
    ~staging() {
        for (int descriptor : {records, lines}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }
    // `towardsdisk`: the records are likely to become the data file, and are sent towards the
    // disk as they come.
    bool open(bool towardsdisk) {
        early = towardsdisk;
        records = records::makeunnamed(true);
        lines = records < 0 ? -1 : records::makeunnamed(true);
        return lines >= 0;
    }
    // Keeps the rows, records and their lines in step.
    bool append(std::span<const prisoner> rows, std::span<const std::uint64_t> from) {
        off_t at = static_cast<off_t>(count * recordsize);
        bool written =
            files::writeallat(records,
                              {reinterpret_cast<const char *>(rows.data()), rows.size_bytes()}, at,
                              "the staged rows") &&
            files::writeallat(lines,
                              {reinterpret_cast<const char *>(from.data()), from.size_bytes()},
                              static_cast<off_t>(count * sizeof(std::uint64_t)), "the staged rows");
        count += rows.size();
        off_t end = at + static_cast<off_t>(rows.size_bytes());
        if (written && early && end - sent >= writebehind) {
            written = sync_file_range(records, sent, end - sent, SYNC_FILE_RANGE_WRITE) == 0;
            sent = end;
        }
        return written;
    }
    std::uint64_t rows() const { return count; }
    // Reads the staged rows from the index on into the block; how many, 0 at the end or on failure.
    std::size_t readfrom(std::uint64_t index, stagedblock &into) const {
        std::uint64_t left = count > index ? count - index : 0;
        std::size_t wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, stagedblock::count));
        return readall(records, into.records, wanted * recordsize, index * recordsize) &&
                       readall(lines, into.lines, wanted * sizeof(std::uint64_t),
                               index * sizeof(std::uint64_t))
                   ? wanted
                   : 0;
    }
    // Reads the staged records from the index on into `into`, as many as fit; how many, 0 at the
    // end or on failure.
    std::size_t recordsfrom(std::uint64_t index, std::span<prisoner> into) const {
        std::uint64_t left = count > index ? count - index : 0;
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, into.size()));
        return readall(records, into.data(), wanted * recordsize, index * recordsize) ? wanted : 0;
    }
    // The ID of the staged row at the index, and its line; nothing when a read fails.
    std::optional<std::string> idat(std::uint64_t index, std::uint64_t &line) const {
        char id[sizeof prisoner::id];
        line = 0;
        if (!readall(lines, &line, sizeof line, index * sizeof line) ||
            !readall(records, id, sizeof id, index * recordsize)) {
            return std::nullopt;
        }
        return std::string(records::fieldtext(id));
    }
    int recordfile() const { return records; }

private:
    static bool readall(int descriptor, void *into, std::size_t bytes, std::uint64_t offset) {
        return files::readallat(descriptor, {static_cast<char *>(into), bytes},
                                static_cast<off_t>(offset), "the staged rows")
                   .value_or(0) == bytes;
    }

    int records = -1;
    int lines = -1;
    bool early = false;
    off_t sent = 0; // the records before this offset are on their way to disk
    std::uint64_t count = 0;
};

// What the header line says: the field of each column, or what is wrong with it; and how every
// line is read.
struct header {
    bool read = false;
    std::vector<std::string> names;   // as they come
    std::vector<std::size_t> columns; // the field of each column
    std::string problem;
    char delimiter = ',';     // between fields: found from the header line, or given
    std::string hint;         // what is known of another delimiter, for a refused header
    bool spreadsheet = false; // the fields are guarded as for a spreadsheet: unguarded first
};

// The field a column's name names, in any letter case.
std::optional<std::size_t> columnnamed(std::string_view name) {
    std::string folded(name);
    std::transform(folded.begin(), folded.end(), folded.begin(), text::foldcase);
    return fieldnamed(folded);
}

// The names of the first row of the bytes, split at the delimiter; what a quick look makes of
// the header line before the input is read by it.
std::vector<std::string> firstrow(std::string_view bytes, char delimiter) {
    std::vector<std::string> names;
    bool ended = false;
    csvreader reader(
        [&](std::string_view field, std::size_t, std::uint64_t) {
            if (!ended) {
                names.emplace_back(field);
            }
        },
        [&](std::size_t, std::uint64_t) { ended = true; }, 1, delimiter);
    if (reader.feed(bytes.substr(0, csvreader::rowlimit + 1)) && !ended) {
        reader.finish();
    }
    return names;
}

// The delimiter of the input that begins with the bytes: the one given, or else the first of
// comma, semicolon and tab that splits the header line into known column names only, or else the
// one whose split names the most. Where it is not the comma and leaves a name unknown, or where
// the one given leaves one that another would not, the header's refusal says so.
void choosedelimiter(header &taken, std::string_view start, std::optional<char> given) {
    struct split {
        char delimiter;
        std::size_t names;
        std::size_t known;
        bool whole() const { return names > 0 && known == names; }
    };
    std::vector<split> splits;
    for (char delimiter : delimiters) {
        std::vector<std::string> names = firstrow(start, delimiter);
        std::size_t known = static_cast<std::size_t>(std::count_if(
            names.begin(), names.end(), [](const std::string &name) { return columnnamed(name); }));
        splits.push_back({delimiter, names.size(), known});
    }
    auto chosen = std::find_if(splits.begin(), splits.end(), [&](const split &each) {
        return given ? each.delimiter == *given : each.whole();
    });
    if (chosen == splits.end()) {
        chosen = std::max_element(
            splits.begin(), splits.end(),
            [](const split &one, const split &other) { return one.known < other.known; });
    }
    taken.delimiter = chosen->delimiter;
    if (chosen->whole()) {
        return;
    }
    auto better =
        std::find_if(splits.begin(), splits.end(), [](const split &each) { return each.whole(); });
    if (given && better != splits.end()) {
        taken.hint = "; split at " + std::string(delimiterwords(better->delimiter)) +
                     ", the header names known columns only (--delimiter=" +
                     std::string(delimitergiven(better->delimiter)) + ")";
    } else if (chosen->delimiter != ',') {
        taken.hint = "; the header split at " + std::string(delimiterwords(chosen->delimiter));
    }
}

void takeheader(header &taken) {
    taken.read = true;
    std::vector<bool> named(fieldplaces.size(), false);
    for (const std::string &name : taken.names) {
        std::optional<std::size_t> field = columnnamed(name);
        if (!field) {
            taken.problem = "line 1: unknown column " + inquotes(name) + " (the columns are " +
                            fieldnamelist() + ")" + taken.hint;
            return;
        }
        if (named[*field]) {
            taken.problem = "line 1: the column " + inquotes(name) + " is named twice";
            return;
        }
        named[*field] = true;
        taken.columns.push_back(*field);
    }
    if (!named[0]) {
        taken.problem = "line 1: the header names no column id";
    }
}

// A piece of the input that begins with a row, parsed and checked on its own: the rows accepted,
// in order, with their lines; the first of those refused, and how many; or why it is no CSV. The
// header is taken from the piece that holds it, and only read by the others.
class piece {
public:
    // The rows accepted go into `kept`, emptied first; its memory is used again from piece to
    // piece.
    struct rows {
        std::vector<prisoner> records;
        std::vector<std::uint64_t> lines;
    };

    piece(header &shared, bool truncating, std::uint64_t firstline, rows &kept)
        : records(kept.records), lines(kept.lines), columns(shared), truncate(truncating),
          reader([this](std::string_view field, std::size_t column,
                        std::uint64_t) { takefield(field, column); },
                 [this](std::size_t fields, std::uint64_t line) { takerow(fields, line); },
                 firstline, shared.delimiter) {
        records.clear();
        lines.clear();
        records.emplace_back();
    }
    void parse(std::string_view bytes) {
        if (!reader.feed(bytes) || !reader.finish()) {
            notcsv = reader.problem();
        }
        records.pop_back(); // the one being built
    }

    std::vector<prisoner> &records;
    std::vector<std::uint64_t> &lines;
    std::vector<std::pair<std::uint64_t, std::string>> listed; // the first rows refused, by line
    std::uint64_t refusedrows = 0;
    std::uint64_t cutfields = 0;
    std::string notcsv; // why the piece is no CSV

private:
    void takefield(std::string_view text, std::size_t column);
    void takerow(std::size_t fields, std::uint64_t line);
    void refuse(std::uint64_t line, const std::string &why) {
        if (listed.size() < listedatmost) {
            listed.emplace_back(line, why);
        }
        ++refusedrows;
    }

    header &columns;
    bool truncate;
    csvreader reader;
    std::string problems;      // what is wrong with the row so far
    std::uint64_t cuthere = 0; // its fields cut
    std::string unguarded;     // the field's text without its spreadsheet guards
};

void piece::takefield(std::string_view text, std::size_t column) {
    if (!columns.read) {
        columns.names.emplace_back(text);
        return;
    }
    if (!columns.problem.empty() || column >= columns.columns.size()) {
        return;
    }
    if (columns.spreadsheet) {
        unguarded.resize(text.size());
        text = unguardcells(text, unguarded.data());
    }
    std::size_t field = columns.columns[column];
    const fieldplace &place = fieldplaces[field];
    auto problem = [&](std::string_view why) {
        problems.append(problems.empty() ? "" : "; ").append("column ").append(place.name);
        problems.append(": ").append(why);
    };
    std::size_t most = place.width - 1;
    if (std::memchr(text.data(), '\0', text.size()) != nullptr) {
        problem("holds a zero byte");
        return;
    }
    if (field == 0) {
        if (std::optional<std::string_view> wrong = idproblem(text)) {
            problem(*wrong);
            return;
        }
    }
    // Such a byte would work the terminal of whoever looks at the record.
    if (std::optional<std::string_view> control = controlin(text)) {
        problem("holds the control character " + controlof(*control));
        return;
    }
    if (field != 0 && text.size() > most && !truncate) {
        problem(std::to_string(text.size()) + " bytes, at most " + std::to_string(most));
        return;
    }
    // Cut as the add screen cuts what is typed: not inside a UTF-8 character, other bytes as bytes.
    if (text.size() > most) {
        ++cuthere;
    }
    records::setfield(place.in(records.back()), text);
}

void piece::takerow(std::size_t fields, std::uint64_t line) {
    if (!columns.read) {
        takeheader(columns);
        return;
    }
    if (columns.problem.empty()) {
        if (fields != columns.columns.size()) {
            refuse(line, std::to_string(fields) + " fields, but the header names " +
                             std::to_string(columns.columns.size()) + " columns");
        } else if (!problems.empty()) {
            refuse(line, problems);
        } else {
            lines.push_back(line);
            records.emplace_back();
            cutfields += cuthere;
        }
    }
    records.back() = prisoner{};
    problems.clear();
    cuthere = 0;
}

// The input is read a batch at a time and cut into pieces at line breaks outside quotes, which
// end rows wherever the CSV before them is valid (in CSV that is not, an earlier piece finds the
// fault first). The pieces of a batch are parsed at once, each by a thread of its own, and taken
// in order. A piece is about `piecebytes` long and ends at most `piecerows` lines that hold
// anything (empty lines are no rows), which keeps the memory of a batch the same for any input
// of rows shorter than a piece, and lets a piece of empty lines be as long as any other.
constexpr std::size_t piecebytes = std::size_t{512} << 10;
constexpr std::size_t piecerows = 8192;
constexpr std::size_t piecesatonce = 4;

// How many times the byte occurs in the bytes.
std::size_t occurrences(std::string_view bytes, char byte) {
    std::size_t count = 0;
    const char *end = bytes.data() + bytes.size();
    for (const char *at = bytes.data(); at < end; ++count, ++at) {
        at = static_cast<const char *>(std::memchr(at, byte, static_cast<std::size_t>(end - at)));
        if (at == nullptr) {
            break;
        }
    }
    return count;
}

bool isbreak(char byte) { return byte == '\n' || byte == '\r'; }

// Whether the byte at `at` ends a line that holds something: a line break after a byte that is
// none (the bytes start a line).
std::size_t endsrow(const char *bytes, std::size_t at) {
    return static_cast<std::size_t>(isbreak(bytes[at]) && (at == 0 || !isbreak(bytes[at - 1])));
}

// The lines that hold something ending in the block of bytes at `from`, whose byte before is
// there too: a loop of a fixed count, which the compiler makes vector operations of.
constexpr std::size_t rowblock = 4096;
std::size_t rowendsin(const char *from) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < rowblock; ++at) {
        auto byte =
            static_cast<unsigned>(from[at] == '\n') | static_cast<unsigned>(from[at] == '\r');
        auto before = static_cast<unsigned>(from[at - 1] == '\n') |
                      static_cast<unsigned>(from[at - 1] == '\r');
        count += byte & (before ^ 1U);
    }
    return count;
}

// The longest start of the bytes that ends at most `most` lines holding anything: the bytes up to
// the first line break that would pass `most`, or all of them. Each byte is looked at once, but
// in the block where the count passes.
std::size_t beforerows(std::string_view bytes, std::size_t most) {
    const char *data = bytes.data();
    std::size_t counted = bytes.empty() ? 0 : endsrow(data, 0);
    std::size_t from = 1;
    for (; from + rowblock <= bytes.size(); from += rowblock) {
        std::size_t here = rowendsin(data + from);
        if (counted + here > most) {
            break;
        }
        counted += here;
    }
    for (std::size_t at = from; at < bytes.size(); ++at) {
        counted += endsrow(data, at);
        if (counted > most) {
            return at;
        }
    }
    return counted > most ? 0 : bytes.size();
}

// Whether a piece may end just after the byte at `at`: an LF, or a CR that no LF follows (the
// byte after it known, so that a CR LF is never cut in two).
bool endsline(std::string_view bytes, std::size_t at) {
    return bytes[at] == '\n' ||
           (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] != '\n');
}

// Where a piece at the start of the bytes can end: just after a line break outside quotes, the
// last one before about `target` bytes, else the first one after; 0 when there is none.
std::size_t pieceend(std::string_view bytes, std::size_t target) {
    target = std::max<std::size_t>(beforerows(bytes.substr(0, target), piecerows), 1);
    target = std::min(target, bytes.size());
    bool inside = occurrences(bytes.substr(0, target), '"') % 2 != 0;
    bool before = inside; // whether the quotes before `at` leave it inside a quoted field
    for (std::size_t at = target; at > 0; --at) {
        char c = bytes[at - 1];
        if (!before && endsline(bytes, at - 1)) {
            return at;
        }
        before = before != (c == '"');
    }
    for (std::size_t at = target; at < bytes.size(); ++at) {
        if (!inside && endsline(bytes, at)) {
            return at + 1;
        }
        inside = inside != (bytes[at] == '"');
    }
    return 0;
}

// The texts of the staged records for the import's line in the trail, made by threads a block at
// a time and given in order, so that the one thread that hashes and writes the line waits on
// nothing but its own work. Each thread takes every `textmakers`-th block, into two slots in
// turn: one being made while the other is given. Three keep up with the hash, and with the
// line's writer and this thread make five, as many as the parse takes.
constexpr std::size_t textmakers = 3;

class recordtexts {
public:
    explicit recordtexts(const staging &rows)
        : staged(rows), blocks((rows.rows() + stagedblock::count - 1) / stagedblock::count) {}
    recordtexts(const recordtexts &) = delete;
    recordtexts &operator=(const recordtexts &) = delete;
    ~recordtexts() { stop(); }

    // Gives each staged record's text to `each`, in order; false where `each` returned false or a
    // read failed (then `unread` holds its errno).
    bool feed(const std::function<bool(std::string_view)> &each);
    int unread = 0;

private:
    struct slot {
        std::unique_ptr<prisoner[]> records =
            std::make_unique_for_overwrite<prisoner[]>(stagedblock::count);
        // Room for the longest texts a block can have; only the pages written are ever touched.
        std::unique_ptr<char[]> text =
            std::make_unique_for_overwrite<char[]>(stagedblock::count * audit::recordtextmost);
        std::vector<std::size_t> ends; // where each record's text ends
        int error = 0;
        std::counting_semaphore<> free{1};
        std::counting_semaphore<> made{0};
    };
    struct maker {
        std::array<slot, 2> slots;
        std::thread thread;
    };

    void make(std::uint64_t block, slot &into) const;
    void work(std::size_t first);
    bool give(const slot &from, const std::function<bool(std::string_view)> &each);
    void stop();

    const staging &staged;
    std::uint64_t blocks;
    std::array<maker, textmakers> makers;
    std::atomic<bool> stopping = false;
};

void recordtexts::make(std::uint64_t block, slot &into) const {
    into.ends.clear();
    into.error = 0;
    try {
        std::size_t got = staged.recordsfrom(block * stagedblock::count,
                                             {into.records.get(), stagedblock::count});
        if (got == 0) {
            into.error = errno != 0 ? errno : EIO;
            return;
        }
        char *end = into.text.get();
        for (std::size_t at = 0; at < got; ++at) {
            end = audit::recordtext(into.records[at], end);
            into.ends.push_back(static_cast<std::size_t>(end - into.text.get()));
        }
    } catch (const std::bad_alloc &) {
        into.error = ENOMEM;
    }
}

void recordtexts::work(std::size_t first) {
    maker &mine = makers[first];
    for (std::uint64_t block = first, turn = 0; block < blocks; block += textmakers, ++turn) {
        slot &into = mine.slots[turn % 2];
        into.free.acquire();
        if (stopping) {
            return;
        }
        make(block, into);
        into.made.release();
    }
}

bool recordtexts::give(const slot &from, const std::function<bool(std::string_view)> &each) {
    if (from.error != 0) {
        unread = from.error;
        errno = unread;
        return false;
    }
    std::size_t start = 0;
    for (std::size_t end : from.ends) {
        if (!each(std::string_view(from.text.get() + start, end - start))) {
            return false;
        }
        start = end;
    }
    return true;
}

bool recordtexts::feed(const std::function<bool(std::string_view)> &each) {
    std::size_t started = 0;
    try {
        for (; started < textmakers && started < blocks; ++started) {
            makers[started].thread = std::thread([this, started] { work(started); });
        }
    } catch (const std::system_error &) {
        stop(); // no thread to be had: each block made here, in turn
        slot here;
        for (std::uint64_t block = 0; block < blocks; ++block) {
            make(block, here);
            if (!give(here, each)) {
                return false;
            }
        }
        return true;
    }
    for (std::uint64_t block = 0; block < blocks; ++block) {
        slot &from = makers[block % textmakers].slots[block / textmakers % 2];
        from.made.acquire();
        if (!give(from, each)) {
            stop();
            return false;
        }
        from.free.release();
    }
    stop();
    return true;
}

// Ends the threads: each finishes the block it is making, and makes no other.
void recordtexts::stop() {
    if (stopping.exchange(true)) {
        return;
    }
    for (maker &each : makers) {
        for (slot &waiting : each.slots) {
            waiting.free.release();
        }
    }
    for (maker &each : makers) {
        if (each.thread.joinable()) {
            each.thread.join();
        }
    }
}

class importer {
public:
    explicit importer(const importchoice &chosen) : choice(chosen) {}
    int run();

private:
    int readinput();
    // The pieces of a batch being parsed, each by a thread, into one of the two sets of rows.
    struct batch {
        std::vector<std::unique_ptr<piece>> pieces;
        std::vector<std::thread> threads;
        std::size_t rows = 0;
    };
    void startbatch(const std::vector<std::string_view> &pieces, batch &into);
    static void endbatch(batch &running);
    // Takes what the batch's pieces found, in order; false at the first piece that is no CSV.
    bool takebatch(batch &parsed);
    bool findduplicates(records::datafile &file, std::uint64_t held);
    std::optional<std::string> storedid(std::uint64_t index, std::uint64_t held,
                                        std::uint64_t &line);
    bool prepare(std::uint64_t held, const struct stat *old, records::newfile &made);
    void refuse(std::uint64_t at, const std::string &why);

    importchoice choice;
    staging staged;
    header columns;
    // Used again from batch to batch: one set for the batch being parsed, the other for the one
    // before it, whose rows are staged meanwhile.
    std::array<std::array<piece::rows, piecesatonce>, 2> piecerows;
    std::uint64_t nextline = 1; // where the next piece begins
    std::string parseproblem;
    std::uint64_t refusedrows = 0;
    // The first rows refused by their own fields, then the first refused for their IDs: each
    // part in the order of the lines.
    std::vector<std::pair<std::uint64_t, std::string>> listed;
    std::uint64_t cutfields = 0;
    bool stagingfailed = false;
    int stagingerror = 0;           // why the staging failed
    std::uint64_t refusedforid = 0; // the rows refused for an ID taken before
    int unread = 0;                 // why the staged records could not be read back for the line
    int confirming = -1;            // the data file again, for the IDs of earlier records
};

void importer::refuse(std::uint64_t at, const std::string &why) {
    if (refusedforid++ < listedatmost) {
        listed.emplace_back(at, why);
    }
    ++refusedrows;
}

// Parses the pieces, in threads when there are several and the header is read, and takes what
// they found in order; false at the first piece that is no CSV.
void importer::startbatch(const std::vector<std::string_view> &pieces, batch &into) {
    into.pieces.clear();
    for (std::string_view bytes : pieces) {
        piece::rows &kept = piecerows[into.rows][into.pieces.size()];
        into.pieces.push_back(std::make_unique<piece>(columns, choice.truncate, nextline, kept));
        nextline += linebreaks(bytes);
        if (!columns.read) {
            into.pieces.back()->parse(bytes); // the header, read in order before any other row
            continue;
        }
        try {
            into.threads.emplace_back([&each = *into.pieces.back(), bytes] { each.parse(bytes); });
        } catch (const std::system_error &) {
            into.pieces.back()->parse(bytes); // no thread to be had: parsed here, in turn
        }
    }
}

void importer::endbatch(batch &running) {
    for (std::thread &thread : running.threads) {
        thread.join();
    }
    running.threads.clear();
}

bool importer::takebatch(batch &parsed) {
    for (const std::unique_ptr<piece> &each : parsed.pieces) {
        if (!each->notcsv.empty()) {
            parseproblem = each->notcsv;
            return false;
        }
        for (const auto &refused : each->listed) {
            if (listed.size() < listedatmost) {
                listed.push_back(refused);
            }
        }
        refusedrows += each->refusedrows;
        cutfields += each->cutfields;
        // The rows after a refused one are staged too, for their IDs to be looked up.
        if (!stagingfailed && !staged.append(each->records, each->lines)) {
            stagingfailed = true;
            stagingerror = errno;
        }
    }
    parsed.pieces.clear();
    return true;
}

int importer::readinput() {
    int input = choice.source == "-" ? STDIN_FILENO : guard::openascaller(choice.source, O_RDONLY);
    if (input < 0) {
        complain(files::describe(files::posixerror("cannot be read", choice.source, errno)));
        return commandline::exitfailed;
    }
    // Twice a batch, and never grows: a batch is taken while the bytes not yet parsed hold a
    // whole one (or the input has ended), and those are moved to the front only once they hold
    // less, so that a batch of short pieces does not move all the bytes after it. A batch with no
    // line break outside quotes holds a row longer than any record, which the parser refuses.
    // Left unwritten until read into, so that a short input costs only the pages it fills.
    constexpr std::size_t batchbytes = piecesatonce * piecebytes;
    constexpr std::size_t buffered = 2 * batchbytes;
    auto bytes = std::make_unique_for_overwrite<char[]>(buffered);
    bool started = false;  // the start of the input has been looked at
    std::size_t begin = 0; // the first byte not yet parsed
    std::size_t filled = 0;
    bool ended = false;
    bool parsed = true;
    int status = commandline::exitdone;
    std::array<batch, 2> batches;
    std::size_t turn = 0;
    while (parsed && (!ended || filled > begin)) {
        if (!ended && filled - begin < batchbytes) {
            std::copy(bytes.get() + begin, bytes.get() + filled, bytes.get());
            filled -= begin;
            begin = 0;
            while (!ended && filled < buffered) {
                ssize_t got =
                    ::read(input, bytes.get() + filled, std::min(readchunk, buffered - filled));
                if (got < 0 && errno == EINTR) {
                    continue;
                }
                if (got < 0) {
                    complain(files::describe(files::posixerror(
                        "cannot be read", input == STDIN_FILENO ? "standard input" : choice.source,
                        errno)));
                    status = commandline::exitfailed;
                    break;
                }
                ended = got == 0;
                filled += static_cast<std::size_t>(got);
            }
        }
        if (status != commandline::exitdone) {
            break;
        }
        // The byte order mark of UTF-8, which spreadsheets write at the start of "CSV UTF-8".
        constexpr std::string_view bom = "\xef\xbb\xbf";
        if (!started && std::string_view(bytes.get(), filled).starts_with(bom)) {
            filled -= bom.size();
            std::copy_n(bytes.get() + bom.size(), filled, bytes.get());
        }
        if (!started) {
            columns.spreadsheet = choice.fromspreadsheet;
            choosedelimiter(columns, std::string_view(bytes.get(), filled), choice.delimiter);
        }
        started = true;
        std::vector<std::string_view> pieces;
        std::size_t used = 0;
        while (pieces.size() < piecesatonce && begin + used < filled) {
            std::string_view rest(bytes.get() + begin + used, filled - begin - used);
            std::size_t end = pieceend(rest, piecebytes);
            // With no line break in the whole batch, it is one piece, which the parser refuses.
            end = end == 0 && (ended || used == 0) ? rest.size() : end;
            if (end == 0) {
                break;
            }
            pieces.push_back(rest.substr(0, end));
            used += end;
        }
        // This batch parsed while the one before it is staged.
        batch &running = batches[turn % 2];
        running.rows = turn % 2;
        startbatch(pieces, running);
        batch &before = batches[(turn + 1) % 2];
        parsed = before.pieces.empty() || takebatch(before);
        endbatch(running);
        ++turn;
        begin += used;
    }
    if (parsed && status == commandline::exitdone) {
        batch &last = batches[(turn + 1) % 2];
        parsed = last.pieces.empty() || takebatch(last);
    }
    if (input != STDIN_FILENO) {
        ::close(input);
    }
    if (status != commandline::exitdone) {
        return status;
    }
    if (stagingfailed) {
        complain(files::describe(
                     files::posixerror("the checked rows cannot be kept", "", stagingerror)) +
                 "; nothing imported");
        return commandline::exitfailed;
    }
    if (!parsed) {
        complain(parseproblem + "; nothing imported");
        return commandline::exitrefused;
    }
    if (!columns.read) {
        complain("the input is empty: it needs a header line naming the columns; nothing imported");
        return commandline::exitrefused;
    }
    if (!columns.problem.empty()) {
        complain(columns.problem + "; nothing imported");
        return commandline::exitrefused;
    }
    return commandline::exitdone;
}

// The ID of an earlier record: of the data file below `held`, of a staged row from there on;
// nothing when a read fails.
std::optional<std::string> importer::storedid(std::uint64_t index, std::uint64_t held,
                                              std::uint64_t &line) {
    if (index < held) {
        char bytes[sizeof prisoner::id];
        line = 0;
        if (files::readallat(confirming, bytes, static_cast<off_t>(index * recordsize),
                             records::datafilename)
                .value_or(0) != sizeof bytes) {
            return std::nullopt;
        }
        return std::string(records::fieldtext(bytes));
    }
    return staged.idat(index - held, line);
}

// Refuses each staged row whose ID the data file or an earlier row has; false when a read failed.
// An empty ID in the data file is skipped: no row has one.
bool importer::findduplicates(records::datafile &file, std::uint64_t held) {
    idtable ids(records::lettercase::exact);
    std::size_t passes = ids.expect(held + staged.rows());
    auto block = std::make_unique_for_overwrite<stagedblock>();
    bool readfailed = false;
    for (std::size_t pass = 0; pass < passes && !readfailed; ++pass) {
        ids.startpass(pass, passes);
        std::uint64_t index = 0;
        file.rewind();
        while (const prisoner *record = index < held ? file.nextrecord() : nullptr) {
            std::string_view id = records::fieldtext(record->id);
            if (!id.empty()) {
                ids.offer(id, index, [&](std::uint64_t earlier) {
                    std::uint64_t line = 0;
                    std::optional<std::string> other = storedid(earlier, held, line);
                    readfailed = readfailed || !other;
                    return other == id;
                });
            }
            ++index;
        }
        if (file.failed()) {
            return false;
        }
        for (std::uint64_t row = 0; row < staged.rows() && !readfailed;) {
            std::size_t got = staged.readfrom(row, *block);
            if (got == 0) {
                return false;
            }
            for (std::size_t at = 0; at < got; ++at, ++row) {
                std::string_view id = records::fieldtext(block->records[at].id);
                std::optional<std::uint64_t> first;
                std::uint64_t firstline = 0;
                ids.offer(id, held + row, [&](std::uint64_t earlier) {
                    std::uint64_t line = 0;
                    std::optional<std::string> other = storedid(earlier, held, line);
                    readfailed = readfailed || !other;
                    if (other != id) {
                        return false;
                    }
                    first = earlier;
                    firstline = line;
                    return true;
                });
                if (first) {
                    refuse(block->lines[at],
                           "the ID " + inquotes(id) + " is already " +
                               (*first < held ? "the ID of record " + std::to_string(*first + 1) +
                                                    " of " + records::datafilename
                                              : "on line " + std::to_string(firstline)));
                }
            }
        }
    }
    return !readfailed;
}

// Copies that many bytes from the offset of one file to the other's position: in the kernel where
// the file systems allow it, else read and written here.
bool copyacross(int from, off_t offset, int to, std::uint64_t bytes) {
    loff_t in = offset;
    std::uint64_t left = bytes;
    while (left > 0) {
        ssize_t copied = copy_file_range(from, &in, to, nullptr, left, 0);
        if (copied < 0 && errno == EINTR) {
            continue;
        }
        bool unsupported = copied < 0 && (errno == EXDEV || errno == ENOSYS ||
                                          errno == EOPNOTSUPP || errno == EINVAL);
        if (copied < 0 && !unsupported) {
            return false;
        }
        if (copied <= 0) {
            break; // no copy in the kernel (or none that moves a byte): by hand from here on
        }
        left -= static_cast<std::uint64_t>(copied);
    }
    std::vector<char> buffer(std::min<std::uint64_t>(left, readchunk));
    while (left > 0) {
        std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, readchunk));
        files::result<std::size_t> got =
            files::readallat(from, {buffer.data(), wanted}, static_cast<off_t>(in), "the records");
        if (!got) {
            return false;
        }
        if (*got < wanted) {
            errno = EIO; // the file ended before its records did
            return false;
        }
        if (!files::writeall(to, {buffer.data(), wanted}, "the records")) {
            return false;
        }
        in += static_cast<loff_t>(wanted);
        left -= wanted;
    }
    return true;
}

// The new data file: the whole records of the old one (`old`: its status, null for none), then
// the staged rows. With no whole record to keep, the staged records themselves. False with errno
// where it cannot be written.
bool importer::prepare(std::uint64_t held, const struct stat *old, records::newfile &made) {
    made.replacing(old != nullptr ? old->st_mode & 07777 : privatemode, old, confirming);
    if (held == 0) {
        made.borrow(staged.recordfile());
        return true;
    }
    return made.make() && copyacross(confirming, 0, made.get(), held * recordsize) &&
           copyacross(staged.recordfile(), 0, made.get(), staged.rows() * recordsize);
}

int importer::run() {
    // With no whole record in the data file now, the staged records are likely to become it: a
    // guess for the staging alone, which reads nothing of what the name stands for.
    struct stat before {};
    bool startempty = lstat(records::datafilename, &before) != 0 ||
                      before.st_size < static_cast<off_t>(recordsize);
    if (!staged.open(startempty && !choice.dryrun)) {
        complain(files::describe(
                     files::posixerror("no private scratch file can be made here", "", errno)) +
                 "; nothing imported");
        return commandline::exitfailed;
    }
    if (int status = readinput(); status != commandline::exitdone) {
        return status;
    }
    auto listrefused = [this] {
        std::sort(listed.begin(), listed.end(),
                  [](const auto &one, const auto &other) { return one.first < other.first; });
        std::size_t shown = std::min(listed.size(), listedatmost);
        for (std::size_t at = 0; at < shown; ++at) {
            complain("line " + std::to_string(listed[at].first) + ": " + listed[at].second);
        }
        if (refusedrows > shown) {
            complain("and " + std::to_string(refusedrows - shown) + " more rows refused");
        }
        complain(std::to_string(refusedrows) + " rows refused; nothing imported");
        return commandline::exitrefused;
    };
    // Held from the check of the IDs until the records are in place; a dry run lets it go once
    // they are checked.
    std::optional<audit::change> change(std::in_place, audit::actor{"", "prisonrec-import"});
    if (!*change) {
        complain(files::describe(change->failure()) + "; " + records::datafilename +
                 " is unchanged; nothing imported");
        return commandline::exitfailed;
    }
    // The data file opened once, never through a link: the old records copied, their count, the
    // mode, owner and group all come from that one file, whatever is named "filename" meanwhile.
    records::datafile file;
    struct stat status {};
    bool present = file.openreading();
    if ((!present && file.openfailure().errnum != ENOENT) || (present && !file.status(status))) {
        complain(std::string(records::datafilename) + " cannot be read; nothing imported");
        return commandline::exitfailed;
    }
    std::uint64_t held = present ? static_cast<std::uint64_t>(status.st_size) / recordsize : 0;
    confirming = present ? fcntl(file.openfile(), F_DUPFD_CLOEXEC, 0) : -1;
    bool checked = (!present || confirming >= 0) && findduplicates(file, held);
    bool writing = checked && refusedrows == 0 && staged.rows() > 0 && !choice.dryrun;
    if (!checked) {
        complain(std::string(records::datafilename) + " cannot be read; nothing imported");
    } else if (writing) {
        // The line of the import goes to the trail once the new file is written and before it is
        // put in place, and is kept once it is.
        records::newfile made;
        records::changed put = {records::change::failed};
        if (!prepare(held, present ? &status : nullptr, made)) {
            put.failure = files::posixerror("the records cannot be written", "", errno);
        } else {
            // The line's record texts are made from the staged records in threads.
            recordtexts texts(staged);
            audit::recordfeed feed = [&](const std::function<bool(std::string_view)> &each) {
                return texts.feed(each);
            };
            put = change->replace(made, audit::importhead(choice.source, staged.rows()), "added",
                                  feed);
            unread = texts.unread;
        }
        if (put != records::change::done) {
            std::string why =
                put == records::change::ownerlost
                    ? std::string("the owner or group of ") + records::datafilename +
                          " cannot be kept, and would shut its people out"
                : unread != 0 ? files::describe(
                                    files::posixerror("the staged rows cannot be read", "", unread))
                : put == records::change::unnoted
                    ? files::describe(put.failure)
                    : files::describe(files::posixerror("the records cannot be written", "",
                                                        put.failure.errnum));
            complain(why + "; " + records::datafilename + " is unchanged; nothing imported");
            checked = false;
        }
    }
    if (confirming >= 0) {
        ::close(confirming);
    }
    if (choice.dryrun) {
        change.reset();
    }
    if (!checked) {
        return commandline::exitfailed;
    }
    if (refusedrows > 0) {
        return listrefused();
    }
    std::string added = std::string("prisonrec-import: ") +
                        (choice.dryrun ? "would add " : "added ") + std::to_string(staged.rows()) +
                        " records to " + records::datafilename;
    if (cutfields > 0) {
        added += " (" + std::to_string(cutfields) + " fields cut to their width)";
    }
    if (choice.dryrun) {
        added += "; a dry run, nothing written";
    }
    std::fputs((added + "\n").c_str(), stdout);
    // A report that did not reach its reader leaves the caller not knowing what was done.
    int failure = std::fflush(stdout) != 0 ? errno : 0;
    if (failure != 0 || std::ferror(stdout) != 0) {
        complain(files::describe(files::posixerror("the report cannot be written", "", failure)) +
                 (choice.dryrun ? "; a dry run, nothing written" : "; the records were added"));
        return commandline::exitfailed;
    }
    return commandline::exitdone;
}

} // namespace

int importrecords(const importchoice &choice) { return importer(choice).run(); }

} // namespace admin
