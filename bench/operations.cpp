// Each way the screens touch the data file, and its baseline: the plain reads and writes that
// any way of doing the same must make. The edit, the add and the delete write their lines to the
// trail as the screens do: under one hold of the lock, the line appended and put on disk before
// the change, and kept once the change is made.
#include "operations.hpp"

#include "audit/change.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "files/files.hpp"
#include "plainfile.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "sampledata.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <span>
#include <string_view>
#include <utility>

namespace benchsupport {
namespace {

using records::prisoner;
using records::recordsize;

constexpr const char *copyname = "copy";

const audit::actor officer{"warden", "prisonrec"};

// Makes the change with its line in the trail, as a screen does; whether both were made.
template <class making> bool noted(int datafile, const audit::event &what, making change) {
    audit::change made(officer, datafile);
    return made.make(what, [&] {
        return change() ? records::changed{records::change::done}
                        : records::changed{records::change::failed};
    }) == records::change::done;
}

// As the search screen: every record's ID compared ignoring case, a match taken into the
// working record.
void scan(benchmark::State &state, const sample &data) {
    warm(records::datafilename);
    measure(
        state,
        [&] {
            records::datafile file;
            if (!file.openreading()) {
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
    warm(records::datafilename);
    bool other = false;
    measure(
        state,
        [&] {
            records::datafile file;
            if (!file.openupdating()) {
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
            bool rewritten = noted(file.openfile(), audit::editevent(shown, records::a), [&] {
                return file.rewriteinplace(match.offset, shown, records::a) ==
                       records::change::done;
            });
            file.close();
            return rewritten;
        },
        nothing);
}

// The plain part of an edit or an add: the data file read through, then the record written at
// the offset and put on disk; the count of bytes read.
std::size_t readthenwrite(const alignedbuffer &buffer, const prisoner &record, off_t offset) {
    int descriptor = openchecked(records::datafilename, O_RDWR);
    std::size_t bytes = readthrough(descriptor, buffer);
    writechecked(descriptor, bytesof(record), offset);
    syncchecked(descriptor);
    ::close(descriptor);
    return bytes;
}

void editbaseline(benchmark::State &state, const sample &data) {
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    prisoner changed = data.last;
    measure(
        state,
        [&] {
            return readthenwrite(buffer, changed, offsetofrecord(data.count - 1)) ==
                   data.count * recordsize;
        },
        nothing);
}

// Puts the data file back to the sample's records after an add.
bool cutadded(const sample &data) {
    truncatetorecords(data.count);
    return true;
}

// As the add screen: the whole file checked for the new ID, then the record added.
void add(benchmark::State &state, const sample &data) {
    warm(records::datafilename);
    std::string_view newid = absentid;
    prisoner added = samplerecord(0);
    records::setfield(added.id, newid);
    measure(
        state,
        [&] {
            records::datafile file;
            if (!file.openadding()) {
                return false;
            }
            bool duplicate = false;
            while (file.nextwithid(newid, records::lettercase::exact)) {
                duplicate = true;
            }
            records::a = added;
            bool appended = !duplicate && !file.failed() &&
                            noted(file.openfile(), audit::addevent(records::a), [&] {
                                return file.appendrecord(records::a) == records::change::done;
                            });
            file.close();
            return appended;
        },
        [&] { return cutadded(data); });
}

void addbaseline(benchmark::State &state, const sample &data) {
    warm(records::datafilename);
    alignedbuffer buffer(plainbuffersize);
    prisoner added = samplerecord(0);
    measure(
        state,
        [&] {
            return readthenwrite(buffer, added, offsetofrecord(data.count)) ==
                   data.count * recordsize;
        },
        [&] { return cutadded(data); });
}

// As the delete screen: the file rewritten without the last record's ID; that record is put
// back afterwards, so the file is the same for the next iteration.
void drop(benchmark::State &state, const sample &data) {
    warm(records::datafilename);
    measure(
        state,
        [&] {
            records::removal removing;
            if (!removing.opendatafile()) {
                return false;
            }
            audit::change change(officer, removing.openfile());
            if (!change || removing.cleartemp() != records::change::done ||
                removing.prepare(data.lastid) != records::change::done) {
                return false;
            }
            audit::event what = audit::deleteevent(data.lastid, removing.removed());
            return change.replace(removing.copy(), &what) == records::change::done;
        },
        [&] {
            struct stat status {};
            if (stat(records::datafilename, &status) != 0 ||
                status.st_size != offsetofrecord(data.count - 1)) {
                return false;
            }
            int descriptor = openchecked(records::datafilename, O_WRONLY);
            writechecked(descriptor, bytesof(data.last), offsetofrecord(data.count - 1));
            syncchecked(descriptor);
            ::close(descriptor);
            return true;
        });
}

// A whole copy of the file, put on disk and renamed over it, as durably as the delete does.
void dropbaseline(benchmark::State &state, const sample &data) {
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
                writechecked(target, {buffer.data(), static_cast<std::size_t>(got)},
                             static_cast<off_t>(copied));
                copied += static_cast<std::size_t>(got);
            }
            syncchecked(target);
            ::close(target);
            ::close(source);
            if (std::rename(copyname, records::datafilename) != 0) {
                fail("rename");
            }
            if (!files::syncdirectory()) {
                fail("fsync of the directory");
            }
            return copied == data.count * recordsize;
        },
        nothing);
}

// The trail beside the data file, so that no change makes it: a login, as a day begins.
void prepare(const sample &) {
    int data = ::open(records::datafilename, O_RDONLY | O_CLOEXEC);
    audit::trail trail;
    if (!trail.open(officer, data) || !trail.note(audit::loginevent(officer.officer))) {
        fail("the trail");
    }
    ::close(data);
}

void enlistall(const sample &data) {
    using function = void (*)(benchmark::State &, const sample &);
    const std::array<std::pair<const char *, function>, 8> benchmarks = {{
        {"scan", scan},
        {"scan-baseline", scanbaseline},
        {"edit", edit},
        {"edit-baseline", editbaseline},
        {"add", add},
        {"add-baseline", addbaseline},
        {"delete", drop},
        {"delete-baseline", dropbaseline},
    }};
    for (const auto &[operation, run] : benchmarks) {
        enlist(data, operation, run);
    }
}

constexpr std::array<row, 4> rows = {{
    {"scan", "search: scan, ID ignoring case", "scan-baseline", "read the file", 1.25},
    {"edit", "edit: find ID, rewrite in place", "edit-baseline", "read + 386-byte write + fsync",
     1.25},
    {"add", "add: duplicate check, append", "add-baseline", "read + append + fsync", 1.25},
    {"delete", "delete: rewrite without the ID", "delete-baseline",
     "copy + fsync + rename + fsync dir", 1.3},
}};

} // namespace

const group operationsgroup = {prepare, enlistall, rows, {}};

} // namespace benchsupport
