// Times each way the screens touch the data file against the plain file operations it cannot
// do without, on data files of 10^3 to 10^6 records, and the same lookup in SQLite; prints a
// table of the medians and their ratios. --large adds 10^7 records (3.86 GB, and as much again
// while a delete runs; some five minutes more), without the SQLite lookups, whose database of that
// size would take longer to fill than the rest of the run.
//
// Every measurement starts from a warm page cache (the file is read through once before it is
// timed, on both sides alike), times only the operation itself (manual timing: restoring the
// file between iterations is left out), and is repeated, the repetitions of all benchmarks
// shuffled together so that a drift in the machine's speed falls on both sides alike.
//
//   datafilebench [--records=1000,10000 | --large] [benchmark flags]
//
// The table goes to standard output, the benchmark library's own report to standard error.
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "sampledata.hpp"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using records::prisoner;
using records::recordsize;

// What the plain operations read and write at once: the size at which a plain read of the file
// is fastest on the machines measured.
constexpr std::size_t plainbuffersize = std::size_t{1} << 20;
constexpr int repetitions = 11;
constexpr double minimumseconds = 0.2;
constexpr const char *databasename = "records.sqlite";
constexpr const char *copyname = "copy";
// The largest sample that SQLite is measured on.
constexpr std::size_t largestdatabase = 1000000;

[[noreturn]] void fail(const std::string &what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
}

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class scratchdirectory {
public:
    scratchdirectory() {
        std::string pattern = (std::filesystem::temp_directory_path() / "prisonrec-bench.XXXXXX");
        if (mkdtemp(pattern.data()) == nullptr) {
            fail("cannot make a directory under " + pattern);
        }
        root = pattern;
    }
    ~scratchdirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    scratchdirectory(const scratchdirectory &) = delete;
    scratchdirectory &operator=(const scratchdirectory &) = delete;
    const std::filesystem::path &path() const { return root; }

private:
    std::filesystem::path root;
};

// The working directory is the given one until destruction; the data file operations work on
// "filename" in the working directory.
class insidedirectory {
public:
    explicit insidedirectory(const std::filesystem::path &directory)
        : previous(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        if (previous < 0 || chdir(directory.c_str()) != 0) {
            fail("cannot enter " + directory.string());
        }
    }
    ~insidedirectory() {
        if (fchdir(previous) != 0) {
            std::perror("cannot go back to the previous directory");
        }
        ::close(previous);
    }
    insidedirectory(const insidedirectory &) = delete;
    insidedirectory &operator=(const insidedirectory &) = delete;

private:
    int previous;
};

// The buffer of the plain operations, aligned to a page: the kernel copies file pages several
// times slower into or out of memory that is not aligned to 32 bytes, as a large block from
// malloc is not, and a baseline must be the fastest plain way.
class alignedbuffer {
public:
    explicit alignedbuffer(std::size_t size)
        : bytes(static_cast<char *>(::operator new(size, pagealignment))), length(size) {}
    ~alignedbuffer() { ::operator delete(bytes, pagealignment); }
    alignedbuffer(const alignedbuffer &) = delete;
    alignedbuffer &operator=(const alignedbuffer &) = delete;
    char *data() const { return bytes; }
    std::size_t size() const { return length; }

private:
    static constexpr std::align_val_t pagealignment{4096};
    char *bytes;
    std::size_t length;
};

// A data file of `count` sample records, and a database of the same records, in a directory of
// their own.
struct sample {
    std::size_t count;
    std::filesystem::path directory;
    prisoner last; // the record every lookup looks for
    std::string lastid;
    std::string lastidinsmallletters;
};

// --- plain file operations: the baselines ---

int openchecked(const char *name, int flags, mode_t mode = 0600) {
    int descriptor = ::open(name, flags | O_CLOEXEC, mode);
    if (descriptor < 0) {
        fail(std::string("cannot open ") + name);
    }
    return descriptor;
}

// Reads from the descriptor's position to the end of the file; the count of bytes.
std::size_t readthrough(int descriptor, const alignedbuffer &buffer) {
    std::size_t total = 0;
    for (;;) {
        ssize_t got = ::read(descriptor, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            fail("read");
        }
        if (got == 0) {
            return total;
        }
        total += static_cast<std::size_t>(got);
    }
}

void writechecked(int descriptor, const char *bytes, std::size_t count, off_t offset) {
    while (count > 0) {
        ssize_t written = pwrite(descriptor, bytes, count, offset);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            fail("write");
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
        offset += written;
    }
}

void syncchecked(int descriptor) {
    if (fsync(descriptor) != 0) {
        fail("fsync");
    }
}

void syncworkingdirectory() {
    int directory = openchecked(".", O_RDONLY | O_DIRECTORY);
    syncchecked(directory);
    ::close(directory);
}

// Brings the whole file into the page cache.
void warm(const char *name) {
    alignedbuffer buffer(plainbuffersize);
    int descriptor = openchecked(name, O_RDONLY);
    readthrough(descriptor, buffer);
    ::close(descriptor);
}

off_t offsetofrecord(std::size_t index) { return static_cast<off_t>(index * recordsize); }

void truncatetorecords(std::size_t count) {
    int descriptor = openchecked(records::datafilename, O_WRONLY);
    if (ftruncate(descriptor, offsetofrecord(count)) != 0) {
        fail("ftruncate");
    }
    syncchecked(descriptor);
    ::close(descriptor);
}

// --- SQLite ---

constexpr std::array<const char *, 18> columnnames = {
    "id",         "name",      "age",     "gender",  "weight",   "height",
    "haircolor",  "eyecolor",  "crime",   "place",   "court",    "lawyer",
    "conviction", "startdate", "enddate", "contact", "relation", "phone"};

std::array<std::string_view, 18> fieldtexts(const prisoner &record) {
    using records::fieldtext;
    return {fieldtext(record.id),         fieldtext(record.name),      fieldtext(record.age),
            fieldtext(record.gender),     fieldtext(record.weight),    fieldtext(record.height),
            fieldtext(record.haircolor),  fieldtext(record.eyecolor),  fieldtext(record.crime),
            fieldtext(record.place),      fieldtext(record.court),     fieldtext(record.lawyer),
            fieldtext(record.conviction), fieldtext(record.startdate), fieldtext(record.enddate),
            fieldtext(record.contact),    fieldtext(record.relation),  fieldtext(record.phone)};
}

class database {
public:
    explicit database(const char *name) {
        if (sqlite3_open(name, &connection) != SQLITE_OK) {
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(connection));
        }
    }
    ~database() { sqlite3_close(connection); }
    database(const database &) = delete;
    database &operator=(const database &) = delete;

    void run(const std::string &sql) {
        char *message = nullptr;
        if (sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
            std::string text = message == nullptr ? "?" : message;
            sqlite3_free(message);
            throw std::runtime_error("sqlite: " + text + " in " + sql);
        }
    }
    sqlite3 *handle() const { return connection; }

private:
    sqlite3 *connection = nullptr;
};

class statement {
public:
    statement(database &in, const std::string &sql) {
        if (sqlite3_prepare_v2(in.handle(), sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
            throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(in.handle()));
        }
    }
    ~statement() { sqlite3_finalize(prepared); }
    statement(const statement &) = delete;
    statement &operator=(const statement &) = delete;
    sqlite3_stmt *handle() const { return prepared; }

private:
    sqlite3_stmt *prepared = nullptr;
};

void bindtext(statement &into, int position, std::string_view text) {
    if (sqlite3_bind_text(into.handle(), position, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
        throw std::runtime_error("sqlite: bind");
    }
}

// Two tables of the same records, the second with an index on the ID that ignores letter case
// as the search screen does.
void makedatabase(std::size_t count) {
    database made(databasename);
    made.run("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;");
    std::string columns;
    std::string placeholders;
    for (std::size_t column = 0; column < columnnames.size(); ++column) {
        columns += std::string(column == 0 ? "" : ", ") + columnnames[column] + " TEXT";
        placeholders += std::string(column == 0 ? "?" : ", ?");
    }
    made.run("BEGIN");
    for (const char *table : {"plain", "indexed"}) {
        made.run(std::string("CREATE TABLE ") + table + " (" + columns + ")");
        statement insert(made,
                         std::string("INSERT INTO ") + table + " VALUES (" + placeholders + ")");
        for (std::size_t index = 0; index < count; ++index) {
            std::array<std::string_view, 18> texts = fieldtexts(benchsupport::samplerecord(index));
            for (std::size_t column = 0; column < texts.size(); ++column) {
                bindtext(insert, static_cast<int>(column + 1), texts[column]);
            }
            if (sqlite3_step(insert.handle()) != SQLITE_DONE) {
                throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(made.handle()));
            }
            sqlite3_reset(insert.handle());
        }
    }
    made.run("CREATE INDEX indexedbyid ON indexed (id COLLATE NOCASE)");
    made.run("COMMIT");
}

// Every matching row, all its columns read; the count of rows.
std::size_t lookup(statement &query) {
    std::size_t rows = 0;
    std::size_t bytes = 0;
    int stepped = SQLITE_ROW;
    while ((stepped = sqlite3_step(query.handle())) == SQLITE_ROW) {
        for (int column = 0; column < static_cast<int>(columnnames.size()); ++column) {
            benchmark::DoNotOptimize(sqlite3_column_text(query.handle(), column));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(query.handle(), column));
        }
        ++rows;
    }
    sqlite3_reset(query.handle());
    benchmark::DoNotOptimize(bytes);
    return stepped == SQLITE_DONE ? rows : 0;
}

// --- the benchmarks ---

using timer = std::chrono::steady_clock;

// Times `operation` in every iteration, and runs `restore` untimed after it; either returns
// false to stop the benchmark with an error.
template <typename timedpart, typename untimedpart>
void measure(benchmark::State &state, timedpart &&operation, untimedpart &&restore) {
    for (auto _ : state) {
        timer::time_point start = timer::now();
        bool done = operation();
        timer::time_point end = timer::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!done) {
            state.SkipWithError("the operation did not do what it should");
            return;
        }
        if (!restore()) {
            state.SkipWithError("the file could not be restored");
            return;
        }
    }
}

bool nothing() { return true; }

// As the search screen: every record's ID compared ignoring case, a match taken into the
// working record.
void scan(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    measure(
        state,
        [&] {
            records::datafile file;
            if (!file.openforreading()) {
                return false;
            }
            std::size_t found = 0;
            while (records::found match =
                       file.nextwithid(data.lastidinsmallletters, records::lettercase::ignored)) {
                records::a = *match.record;
                ++found;
            }
            file.close();
            return found == 1 && !file.failed();
        },
        nothing);
}

void scanbaseline(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    measure(
        state,
        [&] {
            int descriptor = openchecked(records::datafilename, O_RDONLY);
            std::size_t bytes = readthrough(descriptor, buffer);
            ::close(descriptor);
            return bytes == data.count * recordsize;
        },
        nothing);
}

// As the edit screen: up to the first record of the ID, one field changed, rewritten in place.
void edit(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    bool other = false;
    measure(
        state,
        [&] {
            records::datafile file;
            if (!file.openforupdating()) {
                return false;
            }
            records::found match = file.nextwithid(data.lastid, records::lettercase::exact);
            if (!match) {
                return false;
            }
            const prisoner shown = *match.record;
            records::a = shown;
            other = !other;
            records::setfield(records::a.court, other ? "SUPREME COURT" : "HIGH COURT");
            bool rewritten =
                file.rewriteinplace(match.offset, shown, records::a) == records::change::done;
            file.close();
            return rewritten;
        },
        nothing);
}

void editbaseline(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    prisoner changed = data.last;
    measure(
        state,
        [&] {
            int descriptor = openchecked(records::datafilename, O_RDWR);
            std::size_t bytes = readthrough(descriptor, buffer);
            writechecked(descriptor, reinterpret_cast<const char *>(&changed), recordsize,
                         offsetofrecord(data.count - 1));
            syncchecked(descriptor);
            ::close(descriptor);
            return bytes == data.count * recordsize;
        },
        nothing);
}

// As the add screen: the whole file checked for the new ID, then the record added.
void add(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    std::string_view newid = benchsupport::absentid;
    prisoner added = benchsupport::samplerecord(0);
    records::setfield(added.id, newid);
    measure(
        state,
        [&] {
            records::datafile file;
            if (!file.openforadding()) {
                return false;
            }
            bool duplicate = false;
            while (file.nextwithid(newid, records::lettercase::exact)) {
                duplicate = true;
            }
            records::a = added;
            bool appended = !duplicate && !file.failed() &&
                            file.appendrecord(records::a) == records::change::done;
            file.close();
            return appended;
        },
        [&] {
            truncatetorecords(data.count);
            return true;
        });
}

void addbaseline(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    prisoner added = benchsupport::samplerecord(0);
    measure(
        state,
        [&] {
            int descriptor = openchecked(records::datafilename, O_RDWR);
            std::size_t bytes = readthrough(descriptor, buffer);
            writechecked(descriptor, reinterpret_cast<const char *>(&added), recordsize,
                         offsetofrecord(data.count));
            syncchecked(descriptor);
            ::close(descriptor);
            return bytes == data.count * recordsize;
        },
        [&] {
            truncatetorecords(data.count);
            return true;
        });
}

// As the delete screen: the file rewritten without the last record's ID; that record is put
// back afterwards, so the file is the same for the next iteration.
void drop(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    measure(
        state,
        [&] {
            records::tempcopy copy;
            return copy.opendatafile() && copy.createtemp() == records::change::done &&
                   copy.dropbyid(data.lastid) == records::change::done;
        },
        [&] {
            struct stat status {};
            if (stat(records::datafilename, &status) != 0 ||
                status.st_size != offsetofrecord(data.count - 1)) {
                return false;
            }
            int descriptor = openchecked(records::datafilename, O_WRONLY);
            writechecked(descriptor, reinterpret_cast<const char *>(&data.last), recordsize,
                         offsetofrecord(data.count - 1));
            syncchecked(descriptor);
            ::close(descriptor);
            return true;
        });
}

// A whole copy of the file, put on disk and renamed over it, as durably as the delete does.
void dropbaseline(benchmark::State &state, const sample &data) {
    insidedirectory inside(data.directory);
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    measure(
        state,
        [&] {
            int source = openchecked(records::datafilename, O_RDONLY);
            int target = openchecked(copyname, O_WRONLY | O_CREAT | O_TRUNC);
            std::size_t copied = 0;
            for (;;) {
                ssize_t got = ::read(source, buffer.data(), buffer.size());
                if (got < 0) {
                    fail("read");
                }
                if (got == 0) {
                    break;
                }
                writechecked(target, buffer.data(), static_cast<std::size_t>(got),
                             static_cast<off_t>(copied));
                copied += static_cast<std::size_t>(got);
            }
            syncchecked(target);
            ::close(target);
            ::close(source);
            if (std::rename(copyname, records::datafilename) != 0) {
                fail("rename");
            }
            syncworkingdirectory();
            return copied == data.count * recordsize;
        },
        nothing);
}

void sqlitelookup(benchmark::State &state, const sample &data, const char *table) {
    insidedirectory inside(data.directory);
    warm(databasename);
    database opened(databasename);
    statement query(opened,
                    std::string("SELECT * FROM ") + table + " WHERE id = ?1 COLLATE NOCASE");
    bindtext(query, 1, data.lastidinsmallletters);
    measure(
        state, [&] { return lookup(query) == 1; }, nothing);
}

// --- the table ---

struct row {
    const char *operation;   // the benchmark's name, before its record count
    const char *description; // what the table calls it
    const char *baseline;    // the name of its baseline
    const char *baselinedescription;
    double target; // the largest ratio allowed at the largest size, or 0
};

constexpr std::array<row, 6> rows = {{
    {"scan", "search: scan, ID ignoring case", "scan-baseline", "read the file", 1.25},
    {"edit", "edit: find ID, rewrite in place", "edit-baseline", "read + 386-byte write + fsync",
     1.25},
    {"add", "add: duplicate check, append", "add-baseline", "read + append + fsync", 1.25},
    {"delete", "delete: rewrite without the ID", "delete-baseline",
     "copy + fsync + rename + fsync dir", 1.3},
    {"sqlite-unindexed", "SQLite lookup, no index", "scan-baseline", "read the file", 0},
    {"sqlite-indexed", "SQLite lookup, index on ID", "scan-baseline", "read the file", 0},
}};

std::string nameof(const char *operation, std::size_t count) {
    return std::string(operation) + "/" + std::to_string(count);
}

// A median for the table; 0 stands for one not measured (filtered out, or failed).
std::string duration(double seconds) {
    std::array<char, 32> text{};
    if (seconds == 0) {
        return "-";
    }
    if (seconds < 1e-3) {
        std::snprintf(text.data(), text.size(), "%.1f us", seconds * 1e6);
    } else if (seconds < 1) {
        std::snprintf(text.data(), text.size(), "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text.data(), text.size(), "%.3f s", seconds);
    }
    return text.data();
}

std::string ratio(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", value);
    return text.data();
}

// The library's report as usual, on standard error; the table of medians on standard output.
class tablereporter : public benchmark::ConsoleReporter {
public:
    explicit tablereporter(std::vector<std::size_t> measuredcounts)
        : counts(std::move(measuredcounts)) {
        SetOutputStream(&std::cerr);
        SetErrorStream(&std::cerr);
    }

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
                !run.error_occurred) {
                medians[run.run_name.function_name] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::cout << "| records | operation | median | baseline | baseline median | ratio |\n"
                  << "|---:|---|---:|---|---:|---:|\n";
        for (std::size_t count : counts) {
            for (const row &each : rows) {
                double measured = median(each.operation, count);
                double baseline = median(each.baseline, count);
                std::cout << "| " << count << " | " << each.description << " | "
                          << duration(measured) << " | " << each.baselinedescription << " | "
                          << duration(baseline) << " | "
                          << (measured == 0 || baseline == 0 ? "-" : ratio(measured / baseline))
                          << " |\n";
            }
        }
        reporttargets();
    }

private:
    double median(const char *operation, std::size_t count) const {
        auto found = medians.find(nameof(operation, count));
        return found == medians.end() ? 0 : found->second;
    }

    void reporttargets() const {
        std::size_t largest = counts.back();
        std::cout << "\nTargets (set for 10^6 records), at " << largest << " records:\n";
        for (const row &each : rows) {
            double measured = median(each.operation, largest);
            double baseline = median(each.baseline, largest);
            if (each.target == 0 || measured == 0 || baseline == 0) {
                continue;
            }
            double value = measured / baseline;
            std::cout << "  " << each.operation << ": " << ratio(value)
                      << " x its baseline, at most " << ratio(each.target) << ": "
                      << (value <= each.target ? "met" : "NOT MET") << "\n";
        }
        double scanned = median("scan", largest);
        double sqlite = median("sqlite-unindexed", largest);
        if (scanned != 0 && sqlite != 0) {
            std::cout << "  scan " << duration(scanned) << " against SQLite without an index "
                      << duration(sqlite) << ": " << (scanned < sqlite ? "met" : "NOT MET") << "\n";
        }
    }

    std::vector<std::size_t> counts;
    std::map<std::string, double> medians;
};

// The record counts: the --records=list argument, taken out of the arguments, or the four, and
// 10^7 after them with --large.
std::vector<std::size_t> takecounts(std::vector<char *> &arguments) {
    std::vector<std::size_t> counts = {1000, 10000, 100000, 1000000};
    constexpr std::string_view flag = "--records=";
    constexpr std::string_view large = "--large";
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        std::string_view text = *argument;
        if (text == large) {
            counts.push_back(10000000);
            arguments.erase(argument);
            break;
        }
        if (text.substr(0, flag.size()) != flag) {
            continue;
        }
        counts.clear();
        std::string list(text.substr(flag.size()));
        for (char *next = list.data(); *next != '\0';) {
            char *end = nullptr;
            unsigned long count = std::strtoul(next, &end, 10);
            if (end == next || count == 0 || (*end != ',' && *end != '\0')) {
                throw std::runtime_error("--records takes counts separated by commas");
            }
            counts.push_back(count);
            next = *end == ',' ? end + 1 : end;
        }
        arguments.erase(argument);
        break;
    }
    return counts;
}

void registerall(const std::deque<sample> &samples) {
    using function = void (*)(benchmark::State &, const sample &);
    const std::array<std::pair<const char *, function>, 8> plain = {{
        {"scan", scan},
        {"scan-baseline", scanbaseline},
        {"edit", edit},
        {"edit-baseline", editbaseline},
        {"add", add},
        {"add-baseline", addbaseline},
        {"delete", drop},
        {"delete-baseline", dropbaseline},
    }};
    for (const sample &data : samples) {
        std::vector<benchmark::internal::Benchmark *> registered;
        for (const auto &[operation, run] : plain) {
            registered.push_back(benchmark::RegisterBenchmark(nameof(operation, data.count).c_str(),
                                                              run, std::cref(data)));
        }
        for (const char *table : {"plain", "indexed"}) {
            if (data.count > largestdatabase) {
                break;
            }
            std::string operation =
                table == std::string_view("plain") ? "sqlite-unindexed" : "sqlite-indexed";
            registered.push_back(
                benchmark::RegisterBenchmark(nameof(operation.c_str(), data.count).c_str(),
                                             sqlitelookup, std::cref(data), table));
        }
        for (benchmark::internal::Benchmark *each : registered) {
            each->UseManualTime()
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(minimumseconds)
                ->Repetitions(repetitions)
                ->ReportAggregatesOnly(true);
        }
    }
}

} // namespace

int main(int argc, char **argv) {
    try {
        std::vector<char *> arguments(argv, argv + argc);
        std::vector<std::size_t> counts = takecounts(arguments);
        std::string interleaving = "--benchmark_enable_random_interleaving=true";
        arguments.insert(arguments.begin() + 1, interleaving.data());
        int count = static_cast<int>(arguments.size());
        benchmark::Initialize(&count, arguments.data());
        if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
            return 1;
        }

        scratchdirectory scratch;
        std::deque<sample> samples;
        for (std::size_t records : counts) {
            sample &data = samples.emplace_back();
            data.count = records;
            data.directory = scratch.path() / std::to_string(records);
            std::filesystem::create_directory(data.directory);
            data.last = benchsupport::samplerecord(records - 1);
            data.lastid = records::fieldtext(data.last.id);
            data.lastidinsmallletters = data.lastid;
            for (char &letter : data.lastidinsmallletters) {
                letter = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
            }
            std::cerr << "making " << records << " records in " << data.directory.string() << "\n";
            insidedirectory inside(data.directory);
            if (!benchsupport::writesamplefile(records::datafilename, records)) {
                fail("cannot write the data file");
            }
            if (records <= largestdatabase) {
                makedatabase(records);
            }
        }
        sync();

        registerall(samples);
        tablereporter reporter(counts);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "datafilebench: " << error.what() << "\n";
        return 1;
    }
}
