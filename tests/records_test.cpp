// The record's fields and the four ways of touching the data file, on real files in a
// temporary directory.
#include "files/changelock.hpp"
#include "files/files.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/program.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using records::prisoner;
using testsupport::bytesof;
using testsupport::makerecord;

// The whole reads and writes beneath the data file: a failure names what failed, on the file the
// caller named, with the system's reason; a read that meets the end gives what there was.
TEST(WholeReads, FailuresSayWhatFileAndWhy) {
    // The file holds six bytes and is opened for reading alone, so the same descriptor serves for
    // reads that meet the end and for a write that must fail.
    testsupport::workdir directory;
    directory.write("held", "abcdef");
    int reading = ::open(directory.pathof("held").c_str(), O_RDONLY | O_CLOEXEC);
    // On Linux a write to /dev/full fails with ENOSPC, which gives a full disk without filling
    // one. It is opened for writing alone, so a read from it fails too.
    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(reading, 0);
    ASSERT_GE(full, 0);

    char bytes[4] = {};
    // Four bytes are asked for from offset 4 of a six-byte file, so only "ef" is there. The short
    // count is a success, and the caller must look at it before using the buffer.
    files::result<std::size_t> got = files::readallat(reading, bytes, 4, "held");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 2u) << "the file ends after two bytes";
    // Offset 6 is exactly the end: the result is a count of 0, not a failure. The 9 from value_or
    // would show if a failure came back instead.
    EXPECT_EQ(files::readallat(reading, bytes, 6, "held").value_or(9), 0u);

    files::result<> written = files::writeall(reading, "xyz", "held");
    ASSERT_FALSE(written);
    EXPECT_EQ(files::describe(written.why()), "held cannot be written (Bad file descriptor)");
    files::result<> nospace = files::writeallat(full, "xyz", 0, "/dev/full");
    ASSERT_FALSE(nospace);
    EXPECT_EQ(nospace.why().errnum, ENOSPC);
    files::result<std::size_t> unread = files::readallat(full, bytes, 0, "/dev/full");
    ASSERT_FALSE(unread);
    // The listed wording puts a colon after the file's name, where the default wording above runs
    // on as one sentence.
    EXPECT_EQ(files::describe(unread.why(), files::wording::listed),
              "/dev/full: cannot be read (Bad file descriptor)");
    ::close(reading);
    ::close(full);
}

TEST(Fields, FullWidthWithoutTerminator) {
    prisoner record{};
    // The name is filled to its thirtieth byte with no zero to end it. The text must stop at the
    // field's width, because a search for a zero would run on into other fields.
    std::memset(record.name, 'N', sizeof record.name);
    std::memset(record.age, 'A', sizeof record.age);
    EXPECT_EQ(records::fieldtext(record.name), std::string(30, 'N'));
}

TEST(Fields, SetFieldCutsAndZeroesRest) {
    prisoner record{};
    // With every byte set to 'x' beforehand, a byte that setfield leaves alone stays visible. In a
    // zeroed record, a missing zero at the end of a field would go unnoticed.
    std::memset(&record, 'x', sizeof record);
    records::setfield(record.id, "ABCDEFGHIJKLMNOP");
    records::setfield(record.age, "7");
    // The id is ten bytes wide, so sixteen letters are cut to nine and the tenth byte is kept for
    // the zero. The one-letter age gets five zeros after it, filling its six bytes.
    EXPECT_EQ(std::string(record.id, sizeof record.id), std::string("ABCDEFGHI") + '\0');
    EXPECT_EQ(std::string(record.age, sizeof record.age), std::string("7") + std::string(5, '\0'));
    EXPECT_EQ(record.gender[0], 'x') << "the next field was touched";
    // The length of 4 is given because a view made from the bare literal would end at the zero
    // inside it. The 'x' behind that zero must not reach the field: the four bytes become Q, 1,
    // zero, zero.
    records::setfield(record.name, std::string_view("Q1\0x", 4));
    EXPECT_EQ(std::string(record.name, 4), std::string("Q1\0\0", 4)) << "a typed zero ends it";
}

TEST(Fields, TypedIdsComparedWhole) {
    prisoner record = makerecord("Ab12");
    EXPECT_TRUE(records::fieldequals(record.id, "Ab12"));
    EXPECT_FALSE(records::fieldequals(record.id, "ab12"));
    EXPECT_FALSE(records::fieldequals(record.id, "Ab12 "));
    EXPECT_TRUE(records::fieldequalsfolded(record.id, "aB12"));
    EXPECT_FALSE(records::fieldequalsfolded(record.id, "aB1"));
    // An id may fill all ten bytes with no zero after it. Ten typed letters then match, and eleven
    // must not, though the first ten agree.
    std::memset(record.id, 'Z', sizeof record.id);
    EXPECT_TRUE(records::fieldequals(record.id, "ZZZZZZZZZZ"));
    EXPECT_FALSE(records::fieldequals(record.id, "ZZZZZZZZZZZ"));
}

TEST(Fields, OnlyAsciiLettersFold) {
    // These bytes lie 0x20 away from the ones they are compared with, just as a capital lies from
    // its small letter: 0xc4 and 0xe4, '@' and '`', '[' and '{'. Folding by that bit alone,
    // without checking for A to Z, would wrongly make them equal.
    prisoner record = makerecord("\xc4@[");
    EXPECT_FALSE(records::fieldequalsfolded(record.id, "\xe4@["));
    EXPECT_FALSE(records::fieldequalsfolded(record.id, "\xc4`{"));
}

// A data file's or a removal's changes, made under the lock as every change makes them:
// `underlock(file)->appendrecord(record)` holds it for that one call.
template <class handle> class underlock {
public:
    // EXPECT is used because a fatal ASSERT returns from its function, which a constructor does
    // not allow. If the lock is not held the test is marked as failed, but the call behind the
    // arrow still runs.
    explicit underlock(handle &changed) : of(changed) { EXPECT_TRUE(lock.held()); }
    // The temporary, and the lock in it, last until the end of the full expression, so the lock
    // covers the whole call and is let go before the next statement. A function that takes its own
    // lock, such as deletebyid, must not be called inside that expression.
    handle *operator->() { return &of; }

private:
    files::changelock lock;
    handle &of;
};

// A delete as the delete screen makes it, with no line in the trail: the copy without the ID's
// records put in place.
records::changed deletebyid(records::removal &removing, std::string_view id) {
    // One lock covers the copying, the access and the putting in place. If it were let go in
    // between, a record added by another instance after the copy was made would be lost when the
    // copy took the file's name. The caller has already called opendatafile and cleartemp, the
    // latter under a lock of its own.
    files::changelock lock;
    records::changed ended = removing.prepare(id);
    if (ended == records::change::done) {
        // The access is carried over before the copy gets the data file's name, so the name does
        // not stand for a file with other permissions even for a moment.
        ended = removing.copy().keepaccess();
    }
    // The first step that does not end in done decides the result, and its failure is handed on
    // with the system's error number, which FailedCopyKeepsEveryRecord looks at.
    return ended == records::change::done ? removing.copy().putinplace() : ended;
}

// An add that takes the lock first, and is refused as busy where another holds it.
records::changed appendlocked(records::datafile &file, const prisoner &record) {
    files::changelock lock;
    // Where underlock marks the test as failed when the lock is not held, this hands the refusal
    // back as a result, so that a test can expect it.
    return lock.held() ? file.appendrecord(record) : records::lockrefusal(lock);
}

// Each test works in a fresh directory of its own, as its working directory.
class DataFile : public testing::Test {
protected:
    testsupport::workdir directory;
    // It is built from the directory, so it must be declared after it. Members are destroyed in
    // reverse order, so this one ends while the directory object still exists.
    testsupport::insidedir inside{directory};

    std::vector<std::string> scanids() {
        // A new handle is opened for each scan, so the IDs come from the file that has the name
        // now, not from one that a delete has since replaced.
        records::datafile file;
        std::vector<std::string> ids;
        if (!file.openreading()) {
            // The marker stands in the list where IDs are expected, so a file that does not open
            // fails the comparison and cannot pass for an empty one.
            return {"(cannot open)"};
        }
        prisoner record{};
        while (file.readrecord(record)) {
            ids.emplace_back(records::fieldtext(record.id));
        }
        return ids;
    }
    // The bytes are read without the data file's own code, so a fault in its reading cannot hide
    // one in its writing.
    std::string contents() { return directory.read(records::datafilename); }
};

// A write that runs past this file size fails, as on a full disk.
class filesizelimit {
public:
    explicit filesizelimit(rlim_t bytes) {
        // Going past the limit raises SIGXFSZ, which would end the test program. With the signal
        // ignored, the write returns EFBIG instead, and the tests look for that number.
        std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays where it was, so the destructor can
        // raise the soft one again without privileges. The limit holds for the whole process, so
        // tests keep the object in a block of its own.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~filesizelimit() { setrlimit(RLIMIT_FSIZE, &saved); }
    filesizelimit(const filesizelimit &) = delete;
    filesizelimit &operator=(const filesizelimit &) = delete;

private:
    rlimit saved{};
};

TEST_F(DataFile, ScanIgnoresTrailingPiece) {
    std::string three = bytesof({makerecord("1"), makerecord("2"), makerecord("3")});
    // The pieces are nothing at all, a single byte and 385 bytes. None of them may turn up as a
    // fourth record.
    for (std::size_t piece : {0UL, 1UL, 385UL}) {
        directory.write(records::datafilename, three + std::string(piece, 'x'));
        EXPECT_EQ(scanids(), (std::vector<std::string>{"1", "2", "3"})) << piece;
    }
    directory.write(records::datafilename, "");
    // An empty list also shows that the file was opened, since scanids returns its marker when it
    // cannot open one.
    EXPECT_TRUE(scanids().empty());
}

// More records than several read-aheads hold, and a trailing piece after them.
constexpr int manyrecords = 3500;

// A record's ID is its place in the list, counted from 0, so a missing or moved record shows up by
// its number.
std::vector<prisoner> numberedrecords(int count) {
    std::vector<prisoner> many;
    for (int i = 0; i < count; ++i) {
        many.push_back(makerecord(std::to_string(i)));
    }
    return many;
}

// The default of -1 equals no index, so nothing is left out. With a count of 3 and 1 skipped the
// result is "0", "2".
std::vector<std::string> numberedids(int count, int skipped = -1) {
    std::vector<std::string> ids;
    for (int i = 0; i < count; ++i) {
        if (i != skipped) {
            ids.push_back(std::to_string(i));
        }
    }
    return ids;
}

TEST_F(DataFile, ScanSpansManyReadAheads) {
    directory.write(records::datafilename, bytesof(numberedrecords(manyrecords)) + "torn");
    EXPECT_EQ(scanids(), numberedids(manyrecords));
}

TEST_F(DataFile, UnreadableIsNotOpened) {
    records::datafile file;
    EXPECT_FALSE(file.openreading()) << "absent";
    EXPECT_FALSE(file.openupdating()) << "absent";
    EXPECT_FALSE(directory.exists(records::datafilename)) << "only adding creates the file";
    // The system lets a directory be opened for reading, so a successful open does not prove that
    // there is a data file. The kind of the file has to be checked as well.
    ASSERT_EQ(mkdir(records::datafilename, 0700), 0);
    EXPECT_FALSE(file.openreading()) << "a directory";
    EXPECT_FALSE(file.openadding()) << "a directory";
}

TEST_F(DataFile, AddCreatesPrivateFile) {
    // With no umask, the mode found afterwards is the one the code asked for. A umask such as 077
    // would hide a mode that is too wide. The old umask is put back before the assertion, which
    // may leave the test early.
    mode_t previous = umask(0);
    records::datafile file;
    bool opened = file.openadding();
    umask(previous);
    ASSERT_TRUE(opened);
    EXPECT_EQ(directory.mode(records::datafilename), 0600U);
    prisoner record = makerecord("A1", "Name");
    ASSERT_EQ(underlock(file)->appendrecord(record), records::change::done);
    EXPECT_EQ(contents(), bytesof(record));
}

TEST_F(DataFile, AddedRecordSeenByNextScan) {
    records::datafile file;
    ASSERT_TRUE(file.openadding());
    ASSERT_EQ(underlock(file)->appendrecord(makerecord("1")), records::change::done);
    file.rewind();
    prisoner record{};
    // Reading one record puts the handle in the middle of a scan. If it kept what it had read
    // ahead across the next add and the rewind, record 2 would be absent from the second scan.
    ASSERT_TRUE(file.readrecord(record));
    ASSERT_EQ(underlock(file)->appendrecord(makerecord("2")), records::change::done);
    file.rewind();
    std::vector<std::string> ids;
    while (file.readrecord(record)) {
        ids.emplace_back(records::fieldtext(record.id));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"1", "2"}));
}

TEST_F(DataFile, AddToTornFileLandsOnGrid) {
    std::string two = bytesof({makerecord("1"), makerecord("2")});
    // The new record must start where the hundred stray bytes start, right after two whole
    // records. Appended behind them, it would lie 100 bytes off the grid, and a scan would read
    // it, and whatever came later, from the wrong place.
    directory.write(records::datafilename, two + std::string(100, 'x'));
    records::datafile file;
    ASSERT_TRUE(file.openadding());
    prisoner added = makerecord("3", "New");
    ASSERT_EQ(underlock(file)->appendrecord(added), records::change::done);
    EXPECT_EQ(contents(), two + bytesof(added));
}

TEST_F(DataFile, FailedAddLeavesNoPart) {
    std::string two = bytesof({makerecord("1"), makerecord("2")});
    // Nothing of the record fits, or only a part of it.
    for (rlim_t room : {0UL, 100UL}) {
        // The file is written anew for each round, so what the first round leaves cannot help or
        // harm the second.
        directory.write(records::datafilename, two);
        records::datafile file;
        ASSERT_TRUE(file.openadding());
        records::changed added = {records::change::done};
        {
            // With room for 0 bytes the write fails at once. With room for 100 the first hundred
            // bytes can reach the file before the failure, and the add has to cut them off again.
            // The block ends the limit before the results are checked.
            filesizelimit full(two.size() + room);
            added = underlock(file)->appendrecord(makerecord("3"));
        }
        EXPECT_EQ(added.result, records::change::failed) << room;
        EXPECT_EQ(added.failure.errnum, EFBIG) << room << ": the failure keeps the system's reason";
        EXPECT_EQ(contents(), two) << room;
    }
}

TEST_F(DataFile, RewriteChangesOnlyThatRecord) {
    std::vector<prisoner> three = {makerecord("1"), makerecord("2"), makerecord("3")};
    directory.write(records::datafilename, bytesof(three));
    records::datafile file;
    ASSERT_TRUE(file.openupdating());
    records::found second = file.nextwithid("2", records::lettercase::exact);
    ASSERT_TRUE(second);
    prisoner record = *second.record;
    // The record is kept as it was found, because rewriteinplace takes both this and the new
    // contents: the old one tells whether the place still holds the record that is being changed.
    const prisoner shown = record;
    records::setfield(record.court, "High Court");
    EXPECT_EQ(underlock(file)->rewriteinplace(second.offset + 1, shown, record),
              records::change::failed)
        << "an offset inside a record is no record's start";
    // The refused attempt above must have written nothing. If it had, the record at this offset
    // would no longer equal the one shown, and the whole-file comparison below would differ.
    ASSERT_EQ(underlock(file)->rewriteinplace(second.offset, shown, record), records::change::done);
    EXPECT_EQ(records::fieldtext(record.court), "High Court");
    three[1] = record;
    EXPECT_EQ(contents(), bytesof(three));
    ASSERT_TRUE(file.readrecord(record)) << "the scan goes on after the rewritten record";
    EXPECT_EQ(records::fieldtext(record.id), "3");
}

class DropById : public DataFile {};

TEST_F(DropById, RemovesIdKeepsOrderAndMode) {
    // "X" occurs twice and "x" once. A delete compares the ID exactly, so both capitals go and the
    // small letter stays, leaving four of six records.
    std::vector<prisoner> records = {makerecord("1"), makerecord("X"), makerecord("2"),
                                     makerecord("x"), makerecord("X"), makerecord("3")};
    directory.write(records::datafilename, bytesof(records) + "torn");
    // The mode differs from the 0600 that a newly created data file gets, so a copy that kept its
    // own mode would be noticed.
    chmod(records::datafilename, 0640);
    {
        records::removal copy;
        ASSERT_TRUE(copy.opendatafile());
        ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
        EXPECT_FALSE(directory.exists(records::tempfilename)) << "the copy has no name yet";
        ASSERT_EQ(deletebyid(copy, "X"), records::change::done);
    }
    EXPECT_EQ(scanids(), (std::vector<std::string>{"1", "2", "x", "3"}));
    EXPECT_EQ(contents().size(), 4 * records::recordsize) << "the trailing piece is gone";
    EXPECT_EQ(directory.mode(records::datafilename), 0640U);
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

TEST_F(DropById, CopyOfManyKeepsOthersInOrder) {
    std::vector<prisoner> many = numberedrecords(manyrecords);
    directory.write(records::datafilename, bytesof(many) + "torn");
    {
        records::removal copy;
        ASSERT_TRUE(copy.opendatafile());
        ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
        // Only the whole ID counts: "150" and "15" are in the file too and must stay.
        ASSERT_EQ(deletebyid(copy, "1500"), records::change::done);
    }
    many.erase(many.begin() + 1500);
    // The comparison is made inside EXPECT_TRUE so that a mismatch prints the message and not two
    // strings of 3500 records.
    EXPECT_TRUE(contents() == bytesof(many)) << "the other records, byte for byte";
    EXPECT_EQ(scanids(), numberedids(manyrecords, 1500));
}

// The copy goes a read-ahead block at a time, in runs of kept records: records of the ID at
// either edge of a block, and a run of them across one, must go without taking a neighbour.
TEST_F(DropById, RecordsOfTheIdAtTheEdgesOfABlockGoAndNoOther) {
    constexpr int block = static_cast<int>(records::recordblock::count);
    std::vector<prisoner> many = numberedrecords(manyrecords);
    // The places are the first record, a pair across the first edge, a run of four across the
    // second edge and the last record. If a block held 100 records, they would be 0, 99, 100, 198,
    // 199, 200, 201 and 3499.
    std::set<int> dropped = {0,         block - 1,     block,          2 * block - 2, 2 * block - 1,
                             2 * block, 2 * block + 1, manyrecords - 1};
    for (int place : dropped) {
        records::setfield(many[static_cast<std::size_t>(place)].id, "X");
    }
    directory.write(records::datafilename, bytesof(many) + "torn");
    {
        records::removal copy;
        ASSERT_TRUE(copy.opendatafile());
        ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
        ASSERT_EQ(deletebyid(copy, "X"), records::change::done);
    }
    // The expected file is built from the same list by place, so it keeps the order and shows any
    // neighbour that went along with a dropped record.
    std::vector<prisoner> kept;
    for (int place = 0; place < manyrecords; ++place) {
        if (!dropped.contains(place)) {
            kept.push_back(many[static_cast<std::size_t>(place)]);
        }
    }
    EXPECT_TRUE(contents() == bytesof(kept)) << "the other records, byte for byte";
}

TEST_F(DropById, DroppingOnlyRecordLeavesEmptyFile) {
    directory.write(records::datafilename, bytesof(makerecord("1")));
    records::removal copy;
    ASSERT_TRUE(copy.opendatafile());
    ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
    ASSERT_EQ(deletebyid(copy, "1"), records::change::done);
    // The data file must still be there with no bytes in it; deleting the last record does not
    // delete the file.
    EXPECT_EQ(contents(), "");
}

TEST_F(DropById, TempLeftBehindIsReplaced) {
    directory.write(records::datafilename, bytesof({makerecord("1"), makerecord("2")}));
    // The leftover is filled with bytes that belong to no record. If the copy were written into it
    // without replacing it, some of them could end up in the data file.
    directory.write(records::tempfilename, std::string(1000, 'j'));
    records::removal copy;
    ASSERT_TRUE(copy.opendatafile());
    ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
    ASSERT_EQ(deletebyid(copy, "2"), records::change::done);
    EXPECT_EQ(contents(), bytesof(makerecord("1")));
}

TEST_F(DropById, WithoutDataFileCreatesNothing) {
    records::removal copy;
    // Opening for adding creates the file, but opening for a delete must not, as there would be
    // nothing to delete from.
    EXPECT_FALSE(copy.opendatafile());
    EXPECT_FALSE(directory.exists(records::datafilename));
}

TEST_F(DropById, UncreatableTempLeavesFileUntouched) {
    std::string two = bytesof({makerecord("1"), makerecord("2")});
    directory.write(records::datafilename, two);
    // A directory under the temporary name cannot be unlinked as a file can, so the name cannot be
    // freed. The failure comes from cleartemp, before any copying has started.
    ASSERT_EQ(mkdir(records::tempfilename, 0700), 0);
    {
        records::removal copy;
        ASSERT_TRUE(copy.opendatafile());
        EXPECT_EQ(underlock(copy)->cleartemp(), records::change::failed);
    }
    EXPECT_EQ(contents(), two);
}

TEST_F(DropById, FailedCopyKeepsEveryRecord) {
    std::vector<prisoner> many;
    for (int i = 0; i < 600; ++i) {
        many.push_back(makerecord(std::to_string(i)));
    }
    std::string all = bytesof(many);
    directory.write(records::datafilename, all);
    records::changed dropped = {records::change::done};
    {
        records::removal copy;
        ASSERT_TRUE(copy.opendatafile());
        ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
        // Dropping one of 600 records needs a copy of 599, but the write may go no further than
        // 100 records and 7 bytes, so it stops inside a record. The limit is set after cleartemp,
        // so that it is the copying that fails.
        filesizelimit full(100 * records::recordsize + 7);
        dropped = deletebyid(copy, "5");
    }
    EXPECT_EQ(dropped.result, records::change::failed);
    EXPECT_EQ(dropped.failure.errnum, EFBIG) << "the failure keeps the system's reason";
    EXPECT_EQ(contents(), all);
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

TEST_F(DropById, UnfinishedTempIsRemoved) {
    directory.write(records::datafilename, bytesof(makerecord("1")));
    {
        records::removal copy;
        ASSERT_TRUE(copy.opendatafile());
        // The removal ends here without prepare having been called, as when a user backs out. It
        // must leave neither a temporary file nor a change in the data.
        ASSERT_EQ(underlock(copy)->cleartemp(), records::change::done);
    }
    EXPECT_FALSE(directory.exists(records::tempfilename));
    EXPECT_EQ(contents(), bytesof(makerecord("1")));
}

} // namespace

// Two instances in one directory, played out with two handles in one process.
class TwoHandles : public DataFile {};

TEST_F(TwoHandles, IdAddedElsewhereIsRefused) {
    directory.write(records::datafilename, bytesof(makerecord("1")));
    records::datafile mine;
    records::datafile theirs;
    ASSERT_TRUE(mine.openadding());
    ASSERT_TRUE(theirs.openadding());
    prisoner record{};
    // Reading to the end means this handle has seen the whole file, and no "7" in it. The add must
    // therefore look again under the lock and not rely on what was read before.
    while (mine.readrecord(record)) {
    }
    ASSERT_EQ(underlock(theirs)->appendrecord(makerecord("7", "theirs")), records::change::done);
    EXPECT_EQ(underlock(mine)->appendrecord(makerecord("7", "mine")), records::change::duplicate);
    EXPECT_EQ(contents(), bytesof({makerecord("1"), makerecord("7", "theirs")}));
}

TEST_F(TwoHandles, AddAfterDeleteEntersNewFile) {
    directory.write(records::datafilename, bytesof({makerecord("1"), makerecord("2")}));
    records::datafile adding;
    ASSERT_TRUE(adding.openadding());
    prisoner record{};
    // The handle has the file open from before the delete. The delete puts a new file under the
    // name, so an add through the old descriptor would go into a file that no longer has a name,
    // and be lost.
    while (adding.readrecord(record)) {
    }
    {
        records::removal deleting;
        ASSERT_TRUE(deleting.opendatafile());
        ASSERT_EQ(underlock(deleting)->cleartemp(), records::change::done);
        ASSERT_EQ(deletebyid(deleting, "1"), records::change::done);
    }
    ASSERT_EQ(underlock(adding)->appendrecord(makerecord("3")), records::change::done);
    EXPECT_EQ(contents(), bytesof({makerecord("2"), makerecord("3")}));
}

// A new data file put in the place of the one an edit of the second record has open.
struct replacedcase {
    const char *name;
    void (*replace)(); // in the working directory
    records::change result;
    std::optional<std::string> after; // the data file afterwards; nothing where none is named
    // GoogleTest calls this to print a parameter. Without it, a failure would show the row as raw
    // bytes.
    friend void PrintTo(const replacedcase &row, std::ostream *out) { *out << row.name; }
};

// It returns nothing because the ASSERT macros need a void function. A fatal failure here leaves
// only this function, so the test wraps the call in ASSERT_NO_FATAL_FAILURE in order to stop as
// well.
void deleting(std::string_view id) {
    records::removal removal;
    ASSERT_TRUE(removal.opendatafile());
    ASSERT_EQ(underlock(removal)->cleartemp(), records::change::done);
    ASSERT_EQ(deletebyid(removal, id), records::change::done);
}

prisoner editedtwo() {
    prisoner record = makerecord("2");
    records::setfield(record.court, "changed");
    return record;
}

// DataFile is already a testing::Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class EditOfReplacedFile : public DataFile, public testing::WithParamInterface<replacedcase> {};

TEST_P(EditOfReplacedFile, GoesIntoTheFileNamedWhileItHoldsTheRecordThere) {
    directory.write(records::datafilename, bytesof({makerecord("1"), makerecord("2")}));
    records::datafile editing;
    ASSERT_TRUE(editing.openupdating());
    records::found match = editing.nextwithid("2", records::lettercase::exact);
    ASSERT_TRUE(match);
    const prisoner shown = *match.record;
    ASSERT_NO_FATAL_FAILURE(GetParam().replace());
    prisoner record = editedtwo();
    // The offset was found in the file opened earlier, but the change must go into the one that
    // has the name now. It is made only if that file holds the shown record at that offset.
    EXPECT_EQ(underlock(editing)->rewriteinplace(match.offset, shown, record).result,
              GetParam().result);
    if (GetParam().after) {
        EXPECT_EQ(contents(), *GetParam().after);
    } else {
        EXPECT_FALSE(directory.exists(records::datafilename));
    }
}

// Deleting "nobody" puts a full copy in place, so record 2 is still at its offset and the edit
// goes into the new file. Deleting "1" moves record 2 to the start, so its old offset is now the
// end of the file and the edit is refused as replaced.
INSTANTIATE_TEST_SUITE_P(
    TwoHandles, EditOfReplacedFile,
    testing::Values(replacedcase{.name = "ByADeleteOfNoRecord",
                                 .replace = [] { deleting("nobody"); },
                                 .result = records::change::done,
                                 .after = bytesof({makerecord("1"), editedtwo()})},
                    // The record is no longer where it was found.
                    replacedcase{.name = "ByADeleteOfTheRecordBefore",
                                 .replace = [] { deleting("1"); },
                                 .result = records::change::replaced,
                                 .after = bytesof(makerecord("2"))},
                    replacedcase{.name = "ByNothing",
                                 .replace = [] { ASSERT_EQ(unlink(records::datafilename), 0); },
                                 .result = records::change::replaced,
                                 .after = std::nullopt},
                    // A link is never followed, whatever it names.
                    replacedcase{.name = "ByALink",
                                 .replace =
                                     [] {
                                         // The link names the very file that was open, so its
                                         // contents alone would be right. Reading back goes
                                         // through the link, which is how the row can check that
                                         // both records are unchanged.
                                         ASSERT_EQ(rename(records::datafilename, "records"), 0);
                                         ASSERT_EQ(symlink("records", records::datafilename), 0);
                                     },
                                 .result = records::change::failed,
                                 .after = bytesof({makerecord("1"), makerecord("2")})}),
    testsupport::casename());

TEST_F(TwoHandles, TwoDeletesNeverShareTemp) {
    std::vector<prisoner> four = {makerecord("1"), makerecord("2"), makerecord("3"),
                                  makerecord("4")};
    directory.write(records::datafilename, bytesof(four));
    {
        records::removal first;
        records::removal second;
        records::removal abandoned;
        ASSERT_TRUE(first.opendatafile());
        ASSERT_EQ(underlock(first)->cleartemp(), records::change::done);
        // All three removals open the data file before the first delete replaces it. The second
        // must therefore copy from the file named at the time of its own delete: a copy of what it
        // opened here would bring record "1" back.
        ASSERT_TRUE(second.opendatafile());
        ASSERT_EQ(underlock(second)->cleartemp(), records::change::done);
        ASSERT_TRUE(abandoned.opendatafile());
        ASSERT_EQ(underlock(abandoned)->cleartemp(), records::change::done);
        ASSERT_EQ(deletebyid(first, "1"), records::change::done);
        ASSERT_EQ(deletebyid(second, "3"), records::change::done);
    }
    EXPECT_EQ(contents(), bytesof({four[1], four[3]}));
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

TEST_F(TwoHandles, ChangeWaitsThenReportsBusy) {
    std::string one = bytesof(makerecord("1"));
    directory.write(records::datafilename, one);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // The holder has to be another process, since a second lock within one process is refused as a
    // fault and not as busy. The pipe tells the parent when the lock is held, so that it does not
    // try too early.
    pid_t holder = fork();
    if (holder == 0) {
        files::changelock lock;
        char held = lock.held() ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) {
            // _exit leaves the child without running destructors or the rest of the test program,
            // which belong to the parent.
            _exit(1);
        }
        // The child outlasts the parent's wait for the lock and is normally killed. The time limit
        // ends it by itself if an assertion makes the parent leave early.
        sleep(30);
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    ASSERT_EQ(held, 'y');
    records::datafile file;
    ASSERT_TRUE(file.openadding());
    EXPECT_EQ(appendlocked(file, makerecord("2")), records::change::busy);
    kill(holder, SIGKILL);
    // The lock is let go when the holder's process ends. Waiting for that end makes sure the last
    // add meets a free lock.
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(contents(), one);
    EXPECT_EQ(appendlocked(file, makerecord("2")), records::change::done) << "once it is free";
}

namespace {

// A change is made under one lock: a second one taken while this process holds it is a fault of
// the program, which a build with assertions stops at; without them it is refused at once.
TEST(ChangeLockDeathTest, SecondInOneProcessIsAFault) {
    testsupport::workdir directory;
    testsupport::insidedir inside(directory);
    // With assertions the block runs in a child process that must die with the given message;
    // without them it runs in this process and its own checks count.
    EXPECT_DEBUG_DEATH(
        {
            files::changelock first;
            EXPECT_TRUE(first.held());
            files::changelock second;
            EXPECT_FALSE(second.held());
            EXPECT_EQ(files::describe(second.failure()),
                      "prisonrec.lock cannot be locked twice (Resource deadlock avoided)");
        },
        "while this process holds one");
    // Where the block ran in this process, its first lock was taken here, so this succeeds only if
    // the end of the block released it. The refused second one must not have upset that either.
    files::changelock again;
    EXPECT_TRUE(again.held()) << "the lock is let go with the changelock that held it";
}

} // namespace
