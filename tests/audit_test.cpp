// The trail of changes, prisonrec.audit, and its reader prisonrec-audit: the chain of lines as
// written, undone and cut back; the texts and records in it, byte for byte; the trail's mode and
// owner; the verification of a damaged chain and of a data file changed behind the trail; a
// record's history and a delete put back; what reaches the system log; the quick reading of a
// line for the verification, which must judge every line as the full JSON parse does.
#include "audit/change.hpp"
#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "files/error.hpp"
#include "records/datafile.hpp"
#include "records/fields.hpp"
#include "review/digest.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

using audit::json;
using records::prisoner;
using namespace testsupport;

// The trail's calls and the tests use this as a relative path, so it means the file in whatever
// directory the process stands in at that moment.
const std::string trailname = audit::trailfilename;

// Splits at each line break and drops the break itself, which matters because the trail's hashes
// are taken over lines without it. "a\nb\n" gives two lines and no empty third one, "a\n\nb" keeps
// its empty middle line, and an empty text gives no lines.
std::vector<std::string> linesof(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // end has no value when it is declared; the condition sets it before anything reads it. After
    // each line, start moves one past the break that was found.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(text.substr(start, end - start));
    }
    // Text after the last break still counts as a line, so output or a file that does not end in a
    // break loses nothing here.
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

// The reverse of linesof for a text that ends in a break. Every line gets a break, the last too,
// so a test that wants a torn last line has to cut the joined text itself.
std::string joined(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

// The record comes by value, so the caller's own stays as it was and can serve as the "before" of
// an edit whose "after" is the result.
prisoner renamed(prisoner record, std::string_view name) {
    records::setfield(record.name, name);
    return record;
}

// A record whose texts are no UTF-8 and whose fields carry bytes after their texts.
prisoner awkwardrecord(std::string_view id) {
    // The leftovers are set in every field first and the name is then cleared and written anew, so
    // only the name has zero bytes after its text. Its stored form is therefore short enough to be
    // spelled out in a test, while the other fields keep their leftovers. The copied size takes in
    // the closing zero byte.
    prisoner record = withleftovers(samplerecord(id, 'w'));
    const char name[] = "Jos\xe9 \\ \xff";
    std::memset(record.name, 0, sizeof record.name);
    std::memcpy(record.name, name, sizeof name);
    return record;
}

// A working directory with the trail's calls made inside it, as the program makes them.
class Trail : public testing::Test {
protected:
    // Declared before the member built from it: members are made in this order and destroyed in
    // reverse, so the directory outlives the stay inside it.
    workdir directory;
    insidedir inside{directory};

    // Appends the event and keeps it, for the officer, the data file's mode for a new trail.
    void record(const audit::event &what, std::string_view officer = "warden") {
        // The descriptor is -1 when there is no data file yet. That is a case of its own and not a
        // failure here: the change is made all the same, and a new trail then gets the mode that
        // the NoDataFile case below expects.
        int data = ::open(records::datafilename, O_RDONLY);
        audit::change change({std::string(officer), "prisonrec"}, data);
        // A failed ASSERT leaves this helper only, not the test that called it; the calling test
        // goes on and is marked as failed.
        ASSERT_TRUE(change) << files::describe(change.failure());
        ASSERT_TRUE(change.note(what));
        if (data >= 0) {
            ::close(data);
        }
    }
    // The trail's entries, without its first line (which names its format), and that line.
    std::vector<std::string> lines() const { return trailentries(directory.read(trailname)); }
    // splittrail gives the first line without its break, so the break is put back here. A test can
    // then write head() + joined(lines) and get a whole trail file, but has to hash the bare line
    // and not this text.
    std::string head() const { return splittrail(directory.read(trailname)).head + "\n"; }
    json line(std::size_t number) const { return json::parse(lines().at(number - 1)); }

    // The records and the trail of an office's day: a record from before the trail, two added,
    // one of them edited and the other deleted, then a login.
    void day() {
        // Written before the first entry, with no entry for P0 at any time, so the verification
        // has to count P0 as a record from before the trail.
        directory.write(records::datafilename, bytesof(samplerecord("P0", 'p')));
        record(audit::loginevent("warden"));
        record(audit::addevent(samplerecord("A1", 'a')));
        record(audit::addevent(samplerecord("B2", 'b')));
        // Seqs are fixed by this order, and later tests rely on them: login 1, add A1 2, add B2 3,
        // this edit 4, delete B2 5, login of keeper 6.
        record(audit::editevent(samplerecord("A1", 'a'), renamed(samplerecord("A1", 'a'), "Anne")));
        record(audit::deleteevent("B2", std::vector{samplerecord("B2", 'b')}));
        record(audit::loginevent("keeper"), "keeper");
        // The record calls write to the trail and leave the data file alone, so the file is
        // brought here to what the entries say: P0 untouched, A1 renamed, B2 gone. Without this
        // step the verification would miss A1.
        directory.write(records::datafilename, bytesof({samplerecord("P0", 'p'),
                                                        renamed(samplerecord("A1", 'a'), "Anne")}));
    }
    outcome run(const std::vector<std::string> &arguments) {
        return runtool(directory, "prisonrec-audit", arguments);
    }
};

// The other tests work out their expected hashes with this same function, so a wrong one would
// agree with itself there. The value for "abc" is a published one and ties the function to real
// SHA-256.
TEST(TrailHash, IsSha256InHex) {
    EXPECT_EQ(audit::sha256hex("abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// Walks the whole chain once. Each entry's prev is compared to a hash worked out from the bytes of
// the line before it, beginning with the format line, so a gap, a wrong order or a hash taken over
// the line break would show at the first entry it touches.
TEST_F(Trail, ChainsEachLineToTheOneBefore) {
    day();
    std::vector<std::string> written = lines();
    ASSERT_EQ(written.size(), 6u);
    // The first entry carries the hash of the line that names the trail's format and identifier.
    json named = json::parse(head());
    EXPECT_EQ(named["format"], "prisonrec.audit");
    EXPECT_EQ(named["version"], 2);
    // regex_match has to cover the whole text, so this demands exactly 32 lowercase hex digits and
    // not merely that many somewhere in it.
    EXPECT_TRUE(std::regex_match(named["trail"].get<std::string>(), std::regex("[0-9a-f]{32}")));
    std::string before = audit::sha256hex(splittrail(directory.read(trailname)).head);
    const std::regex utc("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    for (std::size_t at = 0; at < written.size(); ++at) {
        json parsed = json::parse(written[at]);
        EXPECT_EQ(parsed["seq"], at + 1) << written[at];
        EXPECT_EQ(parsed["prev"], before) << written[at];
        EXPECT_TRUE(std::regex_match(parsed["time"].get<std::string>(), utc)) << written[at];
        EXPECT_EQ(parsed["account"]["uid"], getuid());
        EXPECT_TRUE(parsed["host"].is_string());
        EXPECT_EQ(parsed["program"], "prisonrec");
        // Hashes the stored bytes and not a new dump of the parsed line: the chain covers the
        // exact text, so even a different spacing would make another hash.
        before = audit::sha256hex(written[at]);
    }
    EXPECT_EQ(line(1)["officer"], "warden");
    EXPECT_EQ(line(6)["officer"], "keeper");
    json edit = line(4);
    EXPECT_EQ(edit["event"], "edit");
    // An edit stores only the fields that differ. The two versions of A1 differ in the name alone,
    // so each side holds one key.
    EXPECT_EQ(edit["before"], (json{{"name", "Name a"}}));
    EXPECT_EQ(edit["after"], (json{{"name", "Anne"}}));
    EXPECT_EQ(line(5)["removed"].size(), 1u);
}

TEST_F(Trail, UndoneLineLeavesTheTrailAsItWas) {
    record(audit::loginevent("warden"));
    std::string before = directory.read(trailname);
    {
        // The trail and its pending lines live in an inner block, so their destructors have run by
        // the time the file is compared after it.
        audit::trail written;
        ASSERT_TRUE(written.open({"warden", "prisonrec"}));
        audit::pending line = written.append(audit::addevent(samplerecord("A1", 'a')));
        ASSERT_TRUE(line);
        // The line is in the file as soon as it is appended, before anyone keeps it. That is why
        // undoing it has to cut the file back.
        EXPECT_EQ(lines().size(), 2u);
        EXPECT_TRUE(line.undo());
        EXPECT_EQ(directory.read(trailname), before);
        // Neither kept nor undone: undone all the same.
        audit::pending forgotten = written.append(audit::addevent(samplerecord("B2", 'b')));
        // The undone line before this one gave its number back, so seq 2 is handed out a second
        // time. The destructor at the end of the block takes this line away too.
        EXPECT_EQ(forgotten.seq(), 2u);
    }
    EXPECT_EQ(directory.read(trailname), before);
    record(audit::addevent(samplerecord("C3", 'c')));
    EXPECT_EQ(line(2)["seq"], 2);
    EXPECT_EQ(line(2)["prev"], audit::sha256hex(lines()[0]));
}

TEST_F(Trail, FirstLineUndoneLeavesNoTrail) {
    audit::trail written;
    ASSERT_TRUE(written.open({"warden", "prisonrec"}));
    // Opening alone creates nothing; the file comes into being with the first append. Undoing that
    // first line therefore has to remove the whole file, including the line that names the format,
    // and not leave an empty trail behind.
    EXPECT_FALSE(directory.exists(trailname));
    audit::pending line = written.append(audit::loginevent("warden"));
    ASSERT_TRUE(directory.exists(trailname));
    EXPECT_TRUE(line.undo());
    EXPECT_FALSE(directory.exists(trailname));
}

// The records of an import, and the line that the trail writes for them a record at a time.
struct streamedcase {
    const char *name;
    std::vector<prisoner> records;
    // GoogleTest finds this by the type of its argument and prints the case's name instead of a
    // dump of its bytes. The other case types below do the same.
    friend void PrintTo(const streamedcase &row, std::ostream *out) { *out << row.name; }
};

class TrailStreamed : public Trail, public testing::WithParamInterface<streamedcase> {
protected:
    // The feed holds a reference to the records, so they have to outlive it. all_of stops at the
    // first record that each() refuses and passes that on as false; for no records at all it gives
    // true, so an empty import counts as a feed that worked.
    static audit::recordfeed feedof(const std::vector<prisoner> &records) {
        return [&records](const std::function<bool(std::string_view)> &each) {
            return std::all_of(records.begin(), records.end(), [&](const prisoner &record) {
                return each(audit::recordtext(record));
            });
        };
    }
};

// The bytes of the whole line made at once, with the hash that the next line carries. Over a
// megabyte of records goes into part lines before the change's own line, none longer than a line
// may be, each chained to the one before, which together hold the records of the whole line.
TEST_P(TrailStreamed, WritesTheWholeChangeInBoundedLines) {
    // The written lines are compared to a line made in one piece by lineof. Where the import fits
    // on one line the comparison is byte for byte; where it was split, the records are gathered
    // from all its lines and compared, and then the rest of the last line.
    const std::vector<prisoner> &records = GetParam().records;
    record(audit::loginevent("warden"));
    {
        audit::trail written;
        ASSERT_TRUE(written.open({"", "prisonrec-import"}));
        // The head is written before the feed has given any record, so the number of records has
        // to be known and passed in beforehand.
        audit::pending streamed = written.appendstreamed(
            audit::importhead("in.csv", records.size()), "added", feedof(records));
        ASSERT_TRUE(streamed);
        streamed.keep();
        // The streamed lines are never held as one text, so the hash the trail keeps is checked
        // against one taken from the file. If they differed, the next entry would break the chain.
        EXPECT_EQ(written.lasthash(), audit::sha256hex(lines().back()));
        EXPECT_EQ(streamed.seq(), lines().size());
        // The next line straight after it, as the trail reads the streamed lines back.
        ASSERT_TRUE(written.open({"keeper", "prisonrec"}));
        ASSERT_TRUE(written.note(audit::loginevent("keeper")));
    }
    std::vector<std::string> written = lines();
    ASSERT_GE(written.size(), 3u);
    // Index 0 is the first login and the last index is the keeper's, so the change's own line is
    // the last but one and its part lines are 1 to own - 1. With three lines in all, own is 1 and
    // there are no parts.
    std::size_t own = written.size() - 2; // the change's own line
    json added = json::array();
    for (std::size_t at = 1; at <= own; ++at) {
        // The size is without the line break, so "less than" leaves room for the break within the
        // limit.
        EXPECT_LT(written[at].size(), audit::linelimit) << "line " << at;
        json parsed = json::parse(written[at]);
        EXPECT_EQ(parsed["seq"], at + 1);
        EXPECT_EQ(parsed["prev"], audit::sha256hex(written[at - 1]));
        if (at < own) {
            EXPECT_EQ(parsed["event"], "import");
            // Parts count from 1 and the first one stands at index 1, right after the login, so
            // here the index and the part number are the same.
            EXPECT_EQ(parsed["part"], at);
        }
        // Should a line lack the key, the lookup gives null, and a loop over null makes no pass;
        // such a line adds no records to the collection.
        for (const json &each : parsed["added"]) {
            added.push_back(each);
        }
    }
    json last = json::parse(written[own]);
    // A change on a single line may leave the key out. The default of 0 then matches own - 1,
    // which is also 0.
    EXPECT_EQ(last.value("parts", 0u), own - 1);
    json whole = audit::lineof(own + 1, audit::sha256hex(written[own - 1]),
                               {"", "prisonrec-import"}, audit::importevent("in.csv", records));
    // The time is the one value the two lines cannot be expected to share, since they are made at
    // different moments, so it is copied over before comparing.
    whole["time"] = last["time"];
    EXPECT_EQ(whole["added"], added);
    if (own == 1) {
        // Compares texts and not parsed values, so the order of keys and the spelling of each
        // escape in the streamed line have to be those of dump().
        EXPECT_EQ(written[own], whole.dump());
    } else {
        whole["parts"] = own - 1;
        whole.erase("added");
        last.erase("added");
        EXPECT_EQ(last, whole);
    }
    // The keeper's login is at index own + 1, which line() counts as own + 2. It has to chain to
    // the change's last line and not to one of its parts.
    EXPECT_EQ(line(own + 2)["prev"], audit::sha256hex(written[own]));
}

// IDs run from M0 upwards, so no two records share one, and the fill letter goes round the
// alphabet: record 25 gets 'z' and record 26 gets 'a' again.
std::vector<prisoner> manyrecords(std::size_t count) {
    std::vector<prisoner> records;
    for (std::size_t at = 0; at < count; ++at) {
        records.push_back(samplerecord("M" + std::to_string(at), static_cast<char>('a' + at % 26)));
    }
    return records;
}

// Valid UTF-8 of three bytes a character, so these texts are stored as plain strings, unlike those
// of awkwardrecord. The quotes and the backslash in the crime add escapes within the same text.
prisoner fullwidth(std::string_view id) {
    prisoner record = samplerecord(id, 'f');
    records::setfield(record.name, "\xef\xbc\xa1\xef\xbd\x8e\xef\xbd\x8e\xef\xbd\x85");
    records::setfield(record.crime, "\xe7\xaa\x83\xe7\x9b\x97 \"\\\"");
    return record;
}

// Every byte that JSON escapes in a way of its own, and DEL, which it does not.
prisoner escapedbytes(std::string_view id) {
    prisoner record = samplerecord(id, 'e');
    // As the only record of its import it stays on one line, where the bytes are compared exactly:
    // an escape that means the same but is spelled otherwise than dump() does it would fail.
    records::setfield(record.name, "\b\t\n\f\r\x01\x1f\x7f\"\\/");
    return record;
}

// NoRecord covers a feed that gives nothing and still has to produce an entry. OverAMegabyte is
// the case that needs part lines; the small ones keep own at 1 and get the comparison by bytes.
INSTANTIATE_TEST_SUITE_P(
    Imports, TrailStreamed,
    testing::Values(streamedcase{.name = "NoRecord", .records = {}},
                    streamedcase{.name = "OneRecord", .records = {samplerecord("A1", 'a')}},
                    streamedcase{
                        .name = "NoUtf8AndFullWidth",
                        .records = {awkwardrecord("A1"), fullwidth("B2"), samplerecord("C3", 'c')}},
                    streamedcase{.name = "EscapedBytes", .records = {escapedbytes("E1")}},
                    streamedcase{.name = "OverAMegabyte", .records = manyrecords(8000)}),
    casename());

// A feed that fails leaves no line: the trail as it was, and the reason told.
TEST_F(Trail, StreamedLineWhoseFeedFailsIsNotWritten) {
    record(audit::loginevent("warden"));
    std::string before = directory.read(trailname);
    std::vector<prisoner> records = manyrecords(8000);
    audit::trail written;
    ASSERT_TRUE(written.open({"", "prisonrec-import"}));
    // Kept so that the object's own state can be checked as well as the file: after the failure
    // the trail must still chain from this hash.
    std::string hash = written.lasthash();
    std::size_t given = 0;
    audit::pending streamed =
        written.appendstreamed(audit::importhead("in.csv", records.size()), "added",
                               [&](const std::function<bool(std::string_view)> &each) {
                                   for (const prisoner &one : records) {
                                       // The counter is compared before it grows, so 6000 records
                                       // are handed over and the next one fails. errno is set just
                                       // before false is returned, because failure() is expected
                                       // to report that very value.
                                       if (given++ == 6000) {
                                           errno = EIO;
                                           return false;
                                       }
                                       each(audit::recordtext(one));
                                   }
                                   return true;
                               });
    EXPECT_FALSE(streamed);
    EXPECT_EQ(written.failure(), EIO);
    EXPECT_EQ(directory.read(trailname), before);
    EXPECT_EQ(written.lasthash(), hash);
    // The same trail object stays usable after the failed change, and the login takes seq 2 as if
    // the import had not been tried.
    EXPECT_TRUE(written.note(audit::loginevent("keeper")));
    EXPECT_EQ(line(2)["seq"], 2);
}

TEST_F(Trail, TornLastLineIsCutAtOpen) {
    record(audit::loginevent("warden"));
    record(audit::loginevent("keeper"));
    std::string whole = directory.read(trailname);
    // The added bytes have no line break, which is what marks a line as torn. They begin like an
    // entry with seq 3, the number the next real entry has to take.
    directory.write(trailname, whole + R"({"seq":3,"prev":"ab)");
    record(audit::loginevent("third"));
    std::vector<std::string> now = lines();
    ASSERT_EQ(now.size(), 3u);
    // The two complete lines have to come through the cut byte for byte; only what follows the
    // last break may go.
    EXPECT_EQ(head() + joined({now[0], now[1]}), whole);
    EXPECT_EQ(line(3)["seq"], 3);
    EXPECT_EQ(line(3)["prev"], audit::sha256hex(now[1]));
}

TEST_F(Trail, NeverFollowsASymbolicLink) {
    // The link's target exists and could be written to, so an open that followed the link would
    // succeed. ELOOP shows that the link itself was refused, and the target is checked to be empty
    // still.
    directory.write("elsewhere", "");
    ASSERT_EQ(symlink("elsewhere", trailname.c_str()), 0);
    audit::trail written;
    EXPECT_FALSE(written.open({"warden", "prisonrec"}));
    EXPECT_EQ(written.failure(), ELOOP);
    EXPECT_EQ(directory.read("elsewhere"), "");
}

// datafile says whether there is a data file before the trail is made; where it is false, datamode
// is not used.
struct modecase {
    const char *name;
    bool datafile;
    unsigned datamode;
    unsigned trailmode;
    friend void PrintTo(const modecase &row, std::ostream *out) { *out << row.name; }
};

class TrailMode : public Trail, public testing::WithParamInterface<modecase> {};

TEST_P(TrailMode, NewTrailTakesTheDataFilesModeAndOwner) {
    const modecase &row = GetParam();
    // Giving a file to another owner needs root, so the owner and group are checked only there.
    // The mode is checked for every user.
    bool root = geteuid() == 0;
    if (row.datafile) {
        directory.write(records::datafilename, bytesof(samplerecord("A1", 'a')));
        setmode(directory, records::datafilename, row.datamode);
        if (root) {
            ASSERT_EQ(chown(records::datafilename, 4321, 4322), 0);
        }
    }
    // A mask of 077 takes all group and other bits from a newly created file, so 0660 would come
    // out as 0600. The GroupDataFile case can pass only if the trail sets its mode itself and does
    // not leave it to the creating call.
    umask(077);
    record(audit::loginevent("warden"));
    // The mask belongs to the whole process and would go on to shape the files of later tests. A
    // failed ASSERT inside record returns to this point, so this line is reached then as well.
    umask(022);
    struct stat status {};
    ASSERT_EQ(lstat(trailname.c_str(), &status), 0);
    // Keeps the permission bits together with the set-ID and sticky bits, and drops the file type
    // that st_mode also carries.
    EXPECT_EQ(status.st_mode & 07777, row.trailmode);
    if (root && row.datafile) {
        EXPECT_EQ(status.st_uid, 4321u);
        EXPECT_EQ(status.st_gid, 4322u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Created, TrailMode,
    testing::Values(
        modecase{.name = "NoDataFile", .datafile = false, .datamode = 0, .trailmode = 0600},
        modecase{.name = "PrivateDataFile", .datafile = true, .datamode = 0600, .trailmode = 0600},
        modecase{.name = "GroupDataFile", .datafile = true, .datamode = 0660, .trailmode = 0660}),
    casename());

// bytes is the text as a field or an argument holds it, stored the JSON value that the trail has
// to write for it.
struct textcase {
    const char *name;
    std::string bytes;
    json stored;
    friend void PrintTo(const textcase &row, std::ostream *out) { *out << row.name; }
};

class TrailText : public testing::TestWithParam<textcase> {};

TEST_P(TrailText, ComesBackByteForByte) {
    const textcase &row = GetParam();
    json value = audit::textvalue(row.bytes);
    EXPECT_EQ(value, row.stored);
    // Goes through dump and parse as a text in the file does. A JSON string can hold only valid
    // UTF-8, and dump() throws on anything else, so bytes that are not valid need the "escaped"
    // form to get this far.
    EXPECT_EQ(audit::textfrom(json::parse(value.dump())), row.bytes);
}

// Valid UTF-8 is stored as it is, backslashes included. Anything else becomes an object whose text
// writes a bad byte as \xNN and doubles each backslash, so the two cannot be confused on the way
// back: the bytes 5c ff become \\\xff. The zero byte case passes a length of 3, since a string
// made from the bare literal would end after the "a".
INSTANTIATE_TEST_SUITE_P(
    Texts, TrailText,
    testing::Values(
        textcase{.name = "Ascii", .bytes = "warden", .stored = "warden"},
        textcase{.name = "Utf8", .bytes = "Jos\xc3\xa9", .stored = "Jos\xc3\xa9"},
        textcase{.name = "BackslashInUtf8", .bytes = "a\\b", .stored = "a\\b"},
        textcase{.name = "Latin1", .bytes = "Jos\xe9", .stored = {{"escaped", "Jos\\xe9"}}},
        textcase{.name = "BackslashBesideBadByte",
                 .bytes = "\\\xff",
                 .stored = {{"escaped", "\\\\\\xff"}}},
        textcase{.name = "CutCharacter", .bytes = "\xc3", .stored = {{"escaped", "\\xc3"}}},
        textcase{.name = "ZeroByte",
                 .bytes = std::string("a\0b", 3),
                 .stored = {{"escaped", "a\\x00b"}}}),
    casename());

TEST_F(Trail, RecordsComeBackByteForByte) {
    prisoner awkward = awkwardrecord("A1");
    record(audit::addevent(awkward));
    // A user name that was refused may be any bytes at all, and these two are no valid UTF-8, so
    // they have to be stored in the escaped form too.
    record(audit::loginrefusedevent("\xff\xfe"));
    json add = line(1);
    EXPECT_EQ(add["after"]["name"], (json{{"escaped", "Jos\\xe9 \\\\ \\xff"}}));
    // The text of the crime is followed by leftover bytes, so the whole field is stored and not
    // only the part up to its first zero byte. That is what makes the comparison of the records'
    // full bytes below possible.
    EXPECT_TRUE(add["after"]["crime"].contains("escaped")) << add["after"]["crime"];
    std::optional<prisoner> back = audit::recordfrom(add["after"]);
    ASSERT_TRUE(back);
    EXPECT_EQ(bytesof(*back), bytesof(awkward));
    EXPECT_EQ(line(2)["user"], (json{{"escaped", "\\xff\\xfe"}}));
}

// Damage done to the day's six lines, and the line of the report that must name it.
struct chaincase {
    const char *name;
    std::function<void(std::vector<std::string> &)> damage;
    std::string named;
    friend void PrintTo(const chaincase &row, std::ostream *out) { *out << row.name; }
};

class TrailChain : public Trail, public testing::WithParamInterface<chaincase> {};

TEST_P(TrailChain, VerifyNamesTheDamagedLine) {
    day();
    std::vector<std::string> damaged = lines();
    GetParam().damage(damaged);
    std::string text = head() + joined(damaged);
    // This case cannot be made by its damage function, as joined gives every line its break. The
    // break is taken off here and ten more bytes with it, so the last entry is cut in the middle.
    if (std::string(GetParam().name) == "TornLastLine") {
        text.pop_back();
        text.resize(text.size() - 10);
    }
    directory.write(trailname, text);
    outcome ran = run({"--verify"});
    EXPECT_EQ(ran.status, 1) << ran.output << ran.errors;
    EXPECT_NE(ran.output.find(GetParam().named), std::string::npos) << ran.output;
}

INSTANTIATE_TEST_SUITE_P(
    Damages, TrailChain,
    testing::Values(
        chaincase{
            .name = "LineChanged",
            .damage = [](auto &lines) { lines[2].replace(lines[2].find("Name b"), 6, "Name c"); },
            .named = "line 4: changed (line 5 does not carry its hash)"},
        chaincase{.name = "LineRemoved",
                  .damage = [](auto &lines) { lines.erase(lines.begin() + 2); },
                  .named = "line 4: lines removed before it (seq goes from 2 to 4)"},
        chaincase{.name = "LinesSwapped",
                  .damage = [](auto &lines) { std::swap(lines[2], lines[3]); },
                  .named = "line 5: inserted or moved (seq 3 after seq 4)"},
        chaincase{.name = "LineInserted",
                  .damage = [](auto &lines) { lines.insert(lines.begin() + 2, lines[1]); },
                  .named = "line 4: inserted or moved (seq 2 after seq 2)"},
        chaincase{.name = "FirstLineCut",
                  .damage = [](auto &lines) { lines.erase(lines.begin()); },
                  .named = "line 2: seq 2 where the trail starts at 1"},
        chaincase{.name = "NoEntry",
                  .damage = [](auto &lines) { lines[1] = "not json"; },
                  .named = "line 3: not an entry of the trail"},
        chaincase{.name = "TornLastLine",
                  .damage = [](auto &) {},
                  .named = "line 7: incomplete, without its line break"}),
    casename());

TEST_F(Trail, VerifyAgreesWithAnUntouchedDay) {
    day();
    outcome ran = run({"--verify"});
    EXPECT_EQ(ran.status, 0) << ran.output << ran.errors;
    // The whole output is compared, so any extra finding fails the test. The seven lines are the
    // format line and six entries; of the two records, P0 and A1, only P0 has no entry.
    EXPECT_EQ(ran.output, "prisonrec.audit: 7 lines, the chain unbroken; the last line's hash " +
                              audit::sha256hex(lines()[5]) +
                              "\nfilename: 2 records, 1 of them from before the trail began; all "
                              "as the trail says\n");
    EXPECT_EQ(ran.errors, "");
}

// The data file as it is after the day, changed behind the trail, and what the report says.
struct filecase {
    const char *name;
    std::vector<prisoner> records;
    bool lastedit; // the trail ends with an edit of A1 that the file does not have
    // Adds a seventh entry that renames Anne to Annie, while the file still says Anne.
    std::string said;
    int status = 1; // a change in doubt is no disagreement
    friend void PrintTo(const filecase &row, std::ostream *out) { *out << row.name; }
};

class TrailFile : public Trail, public testing::WithParamInterface<filecase> {};

TEST_P(TrailFile, VerifyFindsWhatTheTrailDoesNotSay) {
    const filecase &row = GetParam();
    day();
    if (row.lastedit) {
        prisoner anne = renamed(samplerecord("A1", 'a'), "Anne");
        record(audit::editevent(anne, renamed(anne, "Annie")));
    }
    // Replaces the data file that day() left, after the last entry is written, so that the file
    // and the trail disagree in just the way the case describes.
    directory.write(records::datafilename, bytesof(row.records));
    outcome ran = run({"--verify"});
    EXPECT_EQ(ran.status, row.status) << ran.output << ran.errors;
    EXPECT_NE(ran.output.find(row.said), std::string::npos) << ran.output;
}

// The number in each report is the seq of the last entry that speaks of the record: 4 is the edit
// of A1 and 5 the delete of B2. In the last case the file matches the trail up to #6 but not #7,
// which may be a change that was cut short, so it is told as in doubt and the exit status stays 0.
INSTANTIATE_TEST_SUITE_P(
    Files, TrailFile,
    testing::Values(
        filecase{.name = "ChangedOutside",
                 .records = {samplerecord("P0", 'p'), renamed(samplerecord("A1", 'a'), "Zed")},
                 .lastedit = false,
                 .said = "record \"A1\": name is \"Zed\" in filename, \"Anne\" in the trail (#4, "
                         "edit)\n"},
        filecase{.name = "DeletedRecordBack",
                 .records = {samplerecord("P0", 'p'), renamed(samplerecord("A1", 'a'), "Anne"),
                             samplerecord("B2", 'b')},
                 .lastedit = false,
                 .said = "record \"B2\": in filename again, though deleted (#5, delete)\n"},
        filecase{.name = "RecordMissing",
                 .records = {samplerecord("P0", 'p')},
                 .lastedit = false,
                 .said = "record \"A1\": not in filename, though the trail has it (#4, edit)\n"},
        filecase{.name = "LastChangeInDoubt",
                 .records = {samplerecord("P0", 'p'), renamed(samplerecord("A1", 'a'), "Anne")},
                 .lastedit = true,
                 .said = "#7 (edit \"A1\"): in doubt: its change is not in filename",
                 .status = 0}),
    casename());

// A change whose line is on disk and which was never settled, as a crash leaves it: the next
// change (a repair with nothing else to do) decides it from the data file in a line of its own,
// and --verify and --id then show it as decided, never as tampering nor as made when it was not.
struct doubtcase {
    const char *name;
    std::vector<audit::event> before; // settled, as every change settles its line
    audit::event indoubt;
    std::vector<prisoner> records; // the data file as the crash left it
    bool made;
    friend void PrintTo(const doubtcase &row, std::ostream *out) { *out << row.name; }
};

class Doubt : public Trail, public testing::WithParamInterface<doubtcase> {};

TEST_P(Doubt, DecidedByTheNextChange) {
    const doubtcase &row = GetParam();
    // P0 is in the file from the start and in no entry, so each case also has a record that the
    // decision must leave alone.
    directory.write(records::datafilename, bytesof(samplerecord("P0", 'p')));
    for (const audit::event &each : row.before) {
        record(each);
    }
    {
        audit::trail written; // the line alone, the lock file never told it is settled
        ASSERT_TRUE(written.open({"warden", "prisonrec"}));
        audit::pending line = written.append(row.indoubt);
        ASSERT_TRUE(line);
        line.keep();
    }
    directory.write(records::datafilename, bytesof(row.records));
    // The undecided line is the last one, so the number of entries is also its place for line().
    // The deciding line has to come right after it.
    std::size_t doubtful = lines().size();

    outcome next = runtool(directory, "prisonrec-check", {"--repair"});
    // The repair may report something or nothing; what matters here is the line it adds, so only
    // status 2 is ruled out.
    EXPECT_NE(next.status, 2) << next.output;
    ASSERT_EQ(lines().size(), doubtful + 1) << "no line decides it";
    json decided = line(doubtful + 1);
    EXPECT_EQ(decided["event"], "decided");
    EXPECT_EQ(decided["of"], line(doubtful)["seq"]);
    EXPECT_EQ(decided["change"], row.indoubt.name);
    EXPECT_EQ(decided["made"], row.made);

    outcome verified = run({"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.output;
    // One line on the chain and one on the data file are all that an agreeing report has. A third
    // would be a finding.
    EXPECT_EQ(occurrences(verified.output, "\n"), 2u) << "a finding:\n" << verified.output;
    EXPECT_NE(verified.output.find("all as the trail says"), std::string::npos) << verified.output;

    outcome history = run({"--id", "A1"});
    // Neither text contains the other, so finding " was made" cannot come from a line that says it
    // was not made.
    EXPECT_NE(history.output.find(row.made ? " was made" : " was not made"), std::string::npos)
        << history.output;
    // Compares two truths: the remark about the version before has to be there when the change was
    // not made and has to be missing when it was.
    EXPECT_EQ(history.output.find("not made: the version before stands") != std::string::npos,
              !row.made)
        << history.output;
    EXPECT_EQ(run({"--verify"}).output, verified.output) << "decided once, and not again";
}

// The two versions of A1 that the cases choose between. EditNotMade and EditMade have the same
// entries and differ only in which of the two the data file holds.
prisoner annwas() { return samplerecord("A1", 'a'); }
prisoner annnow() { return renamed(samplerecord("A1", 'a'), "Ann"); }

// Each kind of change is decided by whether its result is in the data file. The import names A1 as
// its second record, so the history of A1 has to find the change through a record that is not the
// first.
INSTANTIATE_TEST_SUITE_P(
    LeftByACrash, Doubt,
    testing::Values(doubtcase{.name = "AddNotMade",
                              .before = {},
                              .indoubt = audit::addevent(annwas()),
                              .records = {samplerecord("P0", 'p')},
                              .made = false},
                    doubtcase{.name = "AddMade",
                              .before = {},
                              .indoubt = audit::addevent(annwas()),
                              .records = {samplerecord("P0", 'p'), annwas()},
                              .made = true},
                    doubtcase{.name = "EditNotMade",
                              .before = {audit::addevent(annwas())},
                              .indoubt = audit::editevent(annwas(), annnow()),
                              .records = {samplerecord("P0", 'p'), annwas()},
                              .made = false},
                    doubtcase{.name = "EditMade",
                              .before = {audit::addevent(annwas())},
                              .indoubt = audit::editevent(annwas(), annnow()),
                              .records = {samplerecord("P0", 'p'), annnow()},
                              .made = true},
                    doubtcase{.name = "DeleteNotMade",
                              .before = {audit::addevent(annwas())},
                              .indoubt = audit::deleteevent("A1", std::vector{annwas()}),
                              .records = {samplerecord("P0", 'p'), annwas()},
                              .made = false},
                    doubtcase{.name = "ImportNotMade",
                              .before = {},
                              .indoubt = audit::importevent(
                                  "in.csv", std::vector{samplerecord("B2", 'b'), annwas()}),
                              .records = {samplerecord("P0", 'p')},
                              .made = false}),
    casename());

TEST_F(Trail, HistoryShowsEveryVersionAndRestoreBringsTheDeleteBack) {
    prisoner kept = samplerecord("P0", 'p');
    prisoner awkward = awkwardrecord("A1");
    // Only the name changes, so the leftover bytes in the other fields remain. The restore further
    // down has to bring these back as well.
    prisoner edited = renamed(awkward, "Ann");
    directory.write(records::datafilename, bytesof(kept));
    record(audit::addevent(awkward));
    record(audit::editevent(awkward, edited), "keeper");
    record(audit::deleteevent("A1", std::vector{edited}));
    directory.write(records::datafilename, bytesof(kept));

    outcome history = run({"--id", "A1"});
    EXPECT_EQ(history.status, 0) << history.errors;
    std::vector<std::string> shown = linesof(history.output);
    // Each of the two versions takes 19 lines, a "version" line and the fields below it. The add
    // is at 0 with its version at 1 to 19, the edit at 20 with its version at 21 to 39, and the
    // delete at 40 with "removed" at 41, which makes 42.
    ASSERT_EQ(shown.size(), 1u + 19u + 1u + 19u + 2u) << history.output;
    EXPECT_TRUE(shown[0].starts_with("#1 ")) << shown[0];
    EXPECT_NE(shown[0].find(" add \"A1\" by \"warden\""), std::string::npos) << shown[0];
    EXPECT_EQ(shown[1], "    version 1:");
    EXPECT_EQ(shown[3], "      name: \"Jos\\xe9 \\\\ \\xff\"");
    EXPECT_NE(shown[20].find(" edit \"A1\" by \"keeper\""), std::string::npos) << shown[20];
    EXPECT_NE(shown[20].find("name \"Jos\\xe9 \\\\ \\xff\" -> \"Ann\""), std::string::npos);
    EXPECT_EQ(shown[21], "    version 2:");
    EXPECT_EQ(shown[23], "      name: \"Ann\"");
    EXPECT_NE(shown[40].find(" delete \"A1\" by \"warden\""), std::string::npos) << shown[40];
    EXPECT_EQ(shown[41], "    removed");

    outcome restored = run({"--restore", "3"});
    EXPECT_EQ(restored.status, 0) << restored.errors;
    EXPECT_EQ(restored.output, "restored 1 records of #3 as #4\n");
    EXPECT_EQ(restored.errors, "");
    // The record comes back after the ones that are there, in the version that was deleted, with
    // the name "Ann", and not as it was first added.
    EXPECT_EQ(directory.read(records::datafilename), bytesof({kept, edited}));
    json line4 = line(4);
    EXPECT_EQ(line4["event"], "restore");
    EXPECT_EQ(line4["of"], 3);
    // The tool was run without an officer's login, so the entry has null for the officer and names
    // the tool as its program.
    EXPECT_TRUE(line4["officer"].is_null());
    EXPECT_EQ(line4["program"], "prisonrec-audit");

    // The restore is refused the second time because A1 is in the file again; otherwise each run
    // would add one more copy. Entry #2 is the edit and has no removed records to put back.
    outcome again = run({"--restore", "3"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.errors, "prisonrec-audit: record \"A1\" is in filename again; nothing was "
                            "restored\n");
    EXPECT_EQ(directory.read(records::datafilename), bytesof({kept, edited}));
    outcome nodelete = run({"--restore", "2"});
    EXPECT_EQ(nodelete.status, 1);
    EXPECT_EQ(nodelete.errors, "prisonrec-audit: #2 is no delete; nothing was restored\n");

    // The two refused restores must not have left a line or a record behind, or the verification
    // would find something.
    outcome verified = run({"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.output;
}

TEST_F(Trail, SelectionsAndJsonLines) {
    day();
    outcome all = run({});
    EXPECT_EQ(all.status, 0) << all.errors;
    EXPECT_EQ(linesof(all.output).size(), 6u) << all.output;
    outcome stored = run({"--format=jsonl"});
    // Without a selection the JSON output is the file byte for byte, with the format line. The
    // selections below give only the entries that match, so that line is missing from them.
    EXPECT_EQ(stored.output, directory.read(trailname));
    outcome officer = run({"--format=jsonl", "--officer", "keeper"});
    EXPECT_EQ(officer.output, lines()[5] + "\n");
    outcome byid = run({"--format=jsonl", "--id=B2"});
    // Entries 3 and 5 are the add and the delete of B2. The login entries carry no ID, and the
    // edit belongs to A1.
    EXPECT_EQ(byid.output, joined({lines()[2], lines()[4]}));
    outcome later = run({"--format=jsonl", "--since", "2999-01-01"});
    EXPECT_EQ(later.output, "");
    // Takes the other form of the option, with "=" and a full time, where the selection before it
    // had a separate argument and a bare date.
    outcome earlier = run({"--since=2000-01-01T00:00:00Z"});
    EXPECT_EQ(linesof(earlier.output).size(), 6u);
}

// Without a trail there is nothing to check the records against, so the one record counts as older
// than the trail and the exit status is 0.
TEST_F(Trail, AbsentTrailIsNoFinding) {
    directory.write(records::datafilename, bytesof(samplerecord("P0", 'p')));
    outcome ran = run({"--verify"});
    EXPECT_EQ(ran.status, 0) << ran.output << ran.errors;
    EXPECT_NE(ran.output.find("filename: 1 records, 1 of them from before the trail began"),
              std::string::npos);
}

// A line as the trail writes it, at seq 1 for the warden.
std::string lineofevent(const audit::event &what) {
    // Goes straight to the text without a file or a chain, which is enough here, as the digests
    // look at one line by itself.
    return audit::lineof(1, audit::zerohash, {"warden", "prisonrec"}, what).dump();
}

std::string added() { return lineofevent(audit::addevent(samplerecord("A1", 'a'))); }

// Starts from a real edit entry and swaps only its two sides for the given JSON. Everything around
// them stays as the trail writes it, so a case tests the reading of the sides alone.
std::string edited(const json &before, const json &after) {
    json line = json::parse(lineofevent(
        audit::editevent(samplerecord("A1", 'a'), renamed(samplerecord("A1", 'a'), "B"))));
    line["before"] = before;
    line["after"] = after;
    return line.dump();
}

// Changes the first place only: replacing "{" reaches the outermost brace and no other. A text
// that is not found fails the test and gives the line back unchanged, so a case cannot quietly
// test an unaltered line. EXPECT is used because ASSERT cannot stand in a function that returns a
// value.
std::string replaced(std::string line, std::string_view from, std::string_view to) {
    std::size_t at = line.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? line : line.replace(at, from.size(), to);
}

// The keys of the line in the opposite order.
std::string reordered(const std::string &line) {
    // Only the outer keys are turned round; the records inside keep their order. This relies on
    // audit::json keeping its keys in the order in which they were put in.
    json parsed = json::parse(line);
    json turned = json::object();
    std::vector<std::pair<std::string, json>> members;
    for (const auto &[key, value] : parsed.items()) {
        members.emplace_back(key, value);
    }
    for (auto each = members.rbegin(); each != members.rend(); ++each) {
        turned[each->first] = each->second;
    }
    return turned.dump();
}

// What the verification reads of a line, as text for a comparison: entry, seq, prev, event, ID,
// the records whole and the fields of an edit.
std::string readof(const review::digest &made) {
    // The seq is shown only for an entry, so two readings that both find no entry are not told
    // apart by a number that means nothing.
    std::string text = made.entry ? "entry " + std::to_string(made.seq) : "no entry";
    text += " prev=" + std::string(made.prev) + " event=" + made.event +
            " id=" + made.id.value_or("(none)") + (made.unreadable ? " unreadable" : "");
    for (const prisoner &record : made.whole) {
        text += " record=" + bytesof(record);
    }
    // known is a set of bits, one for each place in fieldplaces: the value 2 shows the second
    // field alone. A field outside the set is left out, so one that a reading never filled is not
    // compared.
    auto fields = [&](const char *name, const prisoner &record, std::uint32_t known) {
        text += std::string(" ") + name + "=";
        for (std::size_t at = 0; at < records::fieldplaces.size(); ++at) {
            if ((known >> at & 1u) != 0) {
                // The whole width of the field is taken, not just its text, so a difference in the
                // bytes after the text shows up too.
                std::span<const char> field = records::fieldplaces[at].in(record);
                text += std::string(records::fieldplaces[at].name) + ":" +
                        std::string(field.data(), field.size()) + ";";
            }
        }
    };
    fields("before", made.before, made.beforefields);
    fields("after", made.after, made.afterfields);
    return text;
}

// A line, and whether the quick reading takes it (it declines any other to the full parse).
struct readcase {
    const char *name;
    std::string line;
    bool quick;
    friend void PrintTo(const readcase &row, std::ostream *out) { *out << row.name; }
};

class TrailDigest : public testing::TestWithParam<readcase> {};

// Three readings of one line: the quick one, the full parse, and digestline, which has to come out
// like the full parse whichever way it went. The quick result is compared only where it accepted
// the line, because a declined line may have been read in part.
TEST_P(TrailDigest, ReadsALineAsTheFullParseDoes) {
    const readcase &row = GetParam();
    review::digest quick;
    review::digest full;
    review::digest made;
    EXPECT_EQ(review::quickdigest(row.line, quick), row.quick);
    review::fulldigest(row.line, full);
    review::digestline(7, row.line, made);
    EXPECT_EQ(readof(made), readof(full));
    EXPECT_EQ(made.number, 7u);
    // The hash has to be that of the line's raw bytes, whichever reading was used, or the chain
    // would depend on how a line was parsed.
    EXPECT_EQ(made.ownhash(), audit::sha256hex(row.line));
    if (row.quick) {
        EXPECT_EQ(readof(quick), readof(full));
    }
}

// false means only that the line is left to the full parse, not that it is bad: "Spaced" is good
// JSON in another layout. true does not mean an entry either: "{}" is taken and holds none.
// SeqBeyondItsType is 2^64, one more than 64 bits can hold. An unknown key is passed over on the
// sides of an edit, but in a whole record it sends the line to the full parse.
INSTANTIATE_TEST_SUITE_P(
    Lines, TrailDigest,
    testing::Values(
        readcase{.name = "Add", .line = added(), .quick = true},
        readcase{.name = "Edit",
                 .line = lineofevent(audit::editevent(samplerecord("A1", 'a'),
                                                      renamed(samplerecord("A1", 'a'), "Anne"))),
                 .quick = true},
        readcase{.name = "Delete",
                 .line = lineofevent(audit::deleteevent(
                     "A1", std::vector{samplerecord("A1", 'a'), samplerecord("A1", 'b')})),
                 .quick = true},
        readcase{
            .name = "Import",
            .line = lineofevent(audit::importevent("in.csv", std::vector{samplerecord("A1", 'a')})),
            .quick = true},
        readcase{.name = "Restore",
                 .line = lineofevent(audit::restoreevent(4, std::vector{samplerecord("A1", 'a')})),
                 .quick = true},
        readcase{.name = "Login", .line = lineofevent(audit::loginevent("warden")), .quick = true},
        readcase{.name = "Repair",
                 .line = lineofevent(audit::repairevent({{"cut", 3}, {"kept", {1, -2, true}}})),
                 .quick = true},
        readcase{
            .name = "Utf8Name", .line = replaced(added(), "Name a", "Jos\xc3\xa9"), .quick = true},
        readcase{.name = "KeysReordered", .line = reordered(added()), .quick = true},
        readcase{.name = "EmptyObject", .line = "{}", .quick = true},
        readcase{.name = "EditPassesOverAnUnknownKey",
                 .line = edited({{"nickname", {1, 2}}, {"name", "A"}}, {{"name", "B"}}),
                 .quick = true},
        readcase{.name = "EscapedRecord",
                 .line = lineofevent(audit::addevent(awkwardrecord("A1"))),
                 .quick = false},
        readcase{
            .name = "Spaced", .line = replaced(added(), "\"seq\":", "\"seq\": "), .quick = false},
        readcase{.name = "PrevEscaped",
                 .line = replaced(added(), "\"prev\":\"0", "\"prev\":\"\\u0030"),
                 .quick = false},
        readcase{.name = "SeqTwice", .line = replaced(added(), "{", "{\"seq\":5,"), .quick = false},
        readcase{
            .name = "EventTwice",
            .line = replaced(added(), "\"event\":\"add\"", "\"event\":\"add\",\"event\":\"x\""),
            .quick = false},
        readcase{.name = "SeqFraction",
                 .line = replaced(added(), "\"seq\":1", "\"seq\":1.0"),
                 .quick = false},
        readcase{.name = "SeqNegative",
                 .line = replaced(added(), "\"seq\":1", "\"seq\":-1"),
                 .quick = false},
        readcase{.name = "SeqBeyondItsType",
                 .line = replaced(added(), "\"seq\":1", "\"seq\":18446744073709551616"),
                 .quick = false},
        readcase{.name = "SeqLeadingZero",
                 .line = replaced(added(), "\"seq\":1", "\"seq\":01"),
                 .quick = false},
        readcase{.name = "NumberOverflowElsewhere",
                 .line = replaced(added(), "\"uid\":0", "\"uid\":1e999"),
                 .quick = false},
        readcase{.name = "ByteNotUtf8",
                 .line = replaced(added(), "Name a", "Name \xff"),
                 .quick = false},
        readcase{
            .name = "ControlByte", .line = replaced(added(), "Name a", "Name\ta"), .quick = false},
        readcase{.name = "TextAfterTheObject", .line = added() + "x", .quick = false},
        readcase{.name = "ByteOrderMark", .line = "\xef\xbb\xbf" + added(), .quick = false},
        readcase{.name = "NotAnObject", .line = "[1,2]", .quick = false},
        readcase{.name = "DeeplyNested",
                 .line = replaced(added(), "\"host\":",
                                  "\"deep\":" + std::string(100, '[') + std::string(100, ']') +
                                      ",\"host\":"),
                 .quick = false},
        readcase{.name = "EventNoText", .line = replaced(added(), "\"add\"", "7"), .quick = false},
        readcase{.name = "IdEscaped",
                 .line = replaced(added(), "\"id\":\"A1\",\"after\"",
                                  "\"id\":{\"escaped\":\"A\\\\x01\"},\"after\""),
                 .quick = false},
        readcase{.name = "RecordFieldUnknown",
                 .line = replaced(added(), "\"after\":{", "\"after\":{\"nickname\":\"x\","),
                 .quick = false},
        readcase{.name = "RecordFieldMissing",
                 .line = replaced(added(), "\"after\":{\"id\":\"A1\",", "\"after\":{"),
                 .quick = false},
        readcase{.name = "EditFieldTwice",
                 .line = replaced(edited({{"name", "A"}}, {{"name", "B"}}),
                                  R"("after":{"name":"B")", R"("after":{"name":"B","name":"C")"),
                 .quick = false},
        readcase{.name = "EditFieldTooLong",
                 .line = edited({{"name", "A"}}, {{"name", std::string(40, 'n')}}),
                 .quick = false},
        readcase{.name = "EditFieldNoText",
                 .line = edited({{"name", "A"}}, {{"name", 5}}),
                 .quick = false}),
    casename());

// The quick reading passes over eight bytes of a string at a time: each byte that needs the full
// parse (or ends the string) is found at every place in a word.
TEST(TrailQuickReading, FindsEachByteAtEveryPlaceOfAWord) {
    // These go into the JSON text itself, so "\\\\" is an escaped backslash there and "\\\"" an
    // escaped quote. The last one is the start of a three-byte character whose end is missing.
    const std::vector<std::string> bytes = {"\t",   "\x01",     "\\\\", "\\\"",
                                            "\x7f", "\xc3\xa9", "\xff", "\xe2\x82"};
    for (const std::string &placed : bytes) {
        // Eighteen places cover more than two words of eight bytes, so each offset within a word
        // is met wherever the string begins. The filler keeps the length the same: at 3 there are
        // three letters before the byte and fourteen after it, and at 17 the byte stands right
        // before the closing quote.
        for (std::size_t at = 0; at <= 17; ++at) {
            std::string name = std::string(at, 'n') + placed + std::string(17 - at, 'm');
            std::string line = replaced(added(), "Name a", name);
            review::digest made;
            review::digest full;
            review::digestline(1, line, made);
            review::fulldigest(line, full);
            EXPECT_EQ(readof(made), readof(full)) << testing::PrintToString(name);
        }
    }
}

TEST_F(Trail, VerifyReadsALineInAnyLayout) {
    day();
    std::vector<std::string> laidout = lines();
    // The add of B2 with its keys reordered and spaced, and the lines after it chained anew.
    laidout[2] = replaced(reordered(laidout[2]), "\"seq\":", "\"seq\": ");
    // Has to run from front to back: a new prev changes that line's bytes and with them the hash
    // the next line must carry. For the same reason the chain cannot be mended at the altered line
    // alone.
    for (std::size_t at = 3; at < laidout.size(); ++at) {
        json parsed = json::parse(laidout[at]);
        parsed["prev"] = audit::sha256hex(laidout[at - 1]);
        laidout[at] = parsed.dump();
    }
    directory.write(trailname, head() + joined(laidout));
    outcome ran = run({"--verify"});
    EXPECT_EQ(ran.status, 0) << ran.output << ran.errors;
    EXPECT_EQ(ran.output, "prisonrec.audit: 7 lines, the chain unbroken; the last line's hash " +
                              audit::sha256hex(laidout[5]) +
                              "\nfilename: 2 records, 1 of them from before the trail began; all "
                              "as the trail says\n");
}

// The system log of a test: a datagram socket of its own, bound over /dev/log in a private mount
// namespace (with a /dev of its own) in which a child does its work.
class TrailLog : public Trail {
protected:
    // TearDown runs even when SetUp has skipped the test, so -1 has to mean that there is no
    // socket to close.
    int socketfd = -1;
    std::string socketpath;

    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "a mount namespace needs root";
        }
        socketpath = directory.pathof("log");
        socketfd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address starts as all zeros and one byte less than its size is copied, so the path
        // ends in a zero byte even if it were cut.
        std::strncpy(address.sun_path, socketpath.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(socketfd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        // Limits the wait for a message to five seconds. One that was never sent then gives an
        // empty text and a failed comparison instead of a test that hangs.
        timeval patience{.tv_sec = 5, .tv_usec = 0};
        setsockopt(socketfd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    }
    void TearDown() override {
        if (socketfd >= 0) {
            ::close(socketfd);
        }
    }
    // Runs the work in a child whose /dev/log is the test's socket: its exit status, or 99
    // where the namespace cannot be made.
    int withlog(const std::function<void()> &work) {
        pid_t child = fork();
        if (child == 0) {
            // The order matters: first a mount namespace of the child's own, then every mount in
            // it made private so that nothing done here reaches the rest of the system, and only
            // then an empty file system over /dev, which hides the real log socket.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
                _exit(99);
            }
            // A bind mount needs something to be mounted on, and the new /dev is empty, so a plain
            // file is made for the log. /dev/null is made as a plain file for the same reason, for
            // whatever the work opens there.
            int target = ::open("/dev/log", O_CREAT | O_WRONLY, 0666);
            int null = ::open("/dev/null", O_CREAT | O_WRONLY, 0666);
            if (target < 0 || null < 0 ||
                mount(socketpath.c_str(), "/dev/log", nullptr, MS_BIND, nullptr) != 0) {
                _exit(99);
            }
            // The child may have inherited a connection to the log that was opened before the
            // fork. Closing it makes the next message connect again, this time through the new
            // /dev/log.
            closelog();
            work();
            // Leaves without the exit handlers and destructors of the test program, which belong
            // to the parent.
            _exit(0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        // A child that was killed by a signal has no exit status and gives -1, which is neither
        // success nor the 99 of a missing namespace.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string received() {
        char message[4096];
        // Each call takes one datagram, which is one log message, so the messages come out one by
        // one in the order in which they were sent.
        ssize_t got = recv(socketfd, message, sizeof message, 0);
        return got < 0 ? std::string() : std::string(message, static_cast<std::size_t>(got));
    }
};

TEST_F(TrailLog, LoginsToAuthprivChangesWithoutTheirText) {
    directory.write(records::datafilename, "");
    int status = withlog([this] {
        record(audit::loginevent("warden"));
        record(audit::loginrefusedevent("intruder"));
        record(audit::addevent(samplerecord("A1", 'a')));
        record(audit::deleteevent("A1", std::vector{samplerecord("A1", 'a')}));
        record(audit::setupevent("added", "clerk"));
    });
    if (status == 99) {
        GTEST_SKIP() << "no private mount namespace here";
    }
    ASSERT_EQ(status, 0);
    std::vector<std::string> hashes;
    // The child's mounts are its own but the working directory is shared, so the parent can read
    // the trail that the child wrote and work out the hashes the messages should carry.
    for (const std::string &written : lines()) {
        hashes.push_back(audit::sha256hex(written));
    }
    // <85>: authpriv, notice; <84>: authpriv, warning; <13>: user, notice.
    std::vector<std::pair<std::string, std::string>> expected = {
        {"<85>", "seq=1 event=login user=warden hash=" + hashes[0]},
        {"<84>", "seq=2 event=loginrefused user=intruder hash=" + hashes[1]},
        {"<13>", "seq=3 event=add id=A1 hash=" + hashes[2]},
        {"<13>", "seq=4 event=delete id=A1 hash=" + hashes[3]},
        {"<85>", "seq=5 event=setup user=clerk hash=" + hashes[4]}};
    // The number in front is the facility times 8 plus the severity: authpriv is 10 and notice 5,
    // which gives 85; user is 1, which gives 13. Only the start and the end are compared, since
    // the time between them changes, and the whole message is searched for the record's name,
    // which must not be in it.
    for (const auto &[priority, text] : expected) {
        std::string message = received();
        EXPECT_TRUE(message.starts_with(priority)) << message;
        EXPECT_TRUE(message.ends_with(text)) << message;
        EXPECT_EQ(message.find("Name a"), std::string::npos) << message;
    }

    // The tool's own change, the restore, the same way.
    status = withlog([this] {
        // Entry 4 is the delete of A1. The restore becomes entry 6, so its hash is taken from the
        // line at index 5.
        execin(directory, {programpath("prisonrec-audit"), "--restore", "4"});
    });
    ASSERT_EQ(status, 0);
    std::string message = received();
    EXPECT_TRUE(message.starts_with("<13>")) << message;
    EXPECT_NE(message.find(" prisonrec-audit: "), std::string::npos) << message;
    EXPECT_TRUE(
        message.ends_with("seq=6 event=restore id=A1 hash=" + audit::sha256hex(lines().at(5))))
        << message;
}

} // namespace

// A line that no reader may take as an entry, appended after the day's: what the text view and
// the verification say of it, by its line number, and a change after it refused as on a damaged
// trail, the data file untouched.
struct hostilecase {
    const char *name;
    std::string line;
    std::string said; // after "line 8: " in the text view and the verification
};

class TrailHostile : public Trail, public testing::WithParamInterface<hostilecase> {};

TEST_P(TrailHostile, LineIsNoEntryAnywhere) {
    day();
    // PREV in a case stands for the hash of the day's last line. With the right one filled in, the
    // line fits the chain, and the flaw the case is named for is the only reason to refuse it.
    std::string prev = audit::sha256hex(lines().back());
    std::string line = GetParam().line;
    // The loop comes to an end because a hash is lowercase hex and can never contain the text it
    // replaces. A case without PREV passes through unchanged.
    for (std::size_t at; (at = line.find("PREV")) != std::string::npos;) {
        line.replace(at, 4, prev);
    }
    directory.write(trailname, directory.read(trailname) + line + "\n");
    std::string data = directory.read(records::datafilename);
    std::string expected = "line 8: " + GetParam().said;
    outcome shown = run({});
    // The text view tells of the bad line and still ends with 0, while the verification ends with
    // 1 for the same line.
    EXPECT_EQ(shown.status, 0) << shown.errors;
    EXPECT_NE(shown.output.find(expected + "\n"), std::string::npos) << shown.output;
    outcome verified = run({"--verify"});
    EXPECT_EQ(verified.status, 1) << verified.output << verified.errors;
    EXPECT_NE(verified.output.find(expected + "\n"), std::string::npos) << verified.output;
    audit::trail written;
    // A new entry would have to carry on from this line's seq and hash, so opening the trail
    // already fails, and the data file is left as it was.
    EXPECT_FALSE(written.open({"warden", "prisonrec"}));
    EXPECT_EQ(files::describe(written.why()),
              "prisonrec.audit ends in a line that is no entry of the trail");
    EXPECT_EQ(directory.read(records::datafilename), data);
}

// The first text is for an object whose seq is a number out of range or no whole number, the
// second for a line that does not count as an object with seq and prev at all.
const std::string badseq = "not an entry of the trail (its seq is no whole number from 1 to 2^63)";
const std::string noentry = "not an entry of the trail (no JSON object with seq and prev)";

// 9223372036854775809 is 2^63 + 1, the first number past the limit. 18446744073709551615 is 2^64 -
// 1, which becomes 0 when one is added in 64 bits. The repeated keys and the nested cases carry
// the proper seq 7, so it is their form alone that rules them out, and the hundred thousand
// brackets would exhaust a reader that calls itself once for each level.
INSTANTIATE_TEST_SUITE_P(
    Lines, TrailHostile,
    testing::Values(
        hostilecase{.name = "SeqFarTooLarge",
                    .line = R"({"seq":1.2e36,"prev":"PREV","event":"login"})",
                    .said = badseq},
        hostilecase{.name = "SeqNegative",
                    .line = R"({"seq":-5,"prev":"PREV","event":"login"})",
                    .said = badseq},
        hostilecase{.name = "SeqFraction",
                    .line = R"({"seq":3.7,"prev":"PREV","event":"login"})",
                    .said = badseq},
        hostilecase{.name = "SeqZero", .line = R"({"seq":0,"prev":"PREV"})", .said = badseq},
        hostilecase{.name = "SeqPastTwoToThe63",
                    .line = R"({"seq":9223372036854775809,"prev":"PREV"})",
                    .said = badseq},
        hostilecase{.name = "SeqOfAWrap",
                    .line = R"({"seq":18446744073709551615,"prev":"PREV"})",
                    .said = badseq},
        hostilecase{.name = "OnlyStartsLikeOne", .line = R"({"seq":0,"pr:})", .said = noentry},
        hostilecase{.name = "RepeatedSeq",
                    .line = R"({"seq":7,"prev":"PREV","seq":2,"event":"login"})",
                    .said = noentry},
        hostilecase{.name = "RepeatedKeyInARecord",
                    .line = R"({"seq":7,"prev":"PREV","event":"add","after":{"id":"X","id":"Y"}})",
                    .said = noentry},
        hostilecase{.name = "NestedTooDeep",
                    .line = R"({"seq":7,"prev":"PREV","x":[[[{}]]]})",
                    .said = noentry},
        hostilecase{.name = "HundredThousandBrackets",
                    .line = R"({"seq":7,"prev":"PREV","x":)" + std::string(100000, '[') +
                            std::string(100000, ']') + "}",
                    .said = noentry}),
    casename());

// A line of a hundred megabytes (sparse, of zero bytes) is refused by every reader as too long,
// by its line number, and a change after it is refused.
TEST_F(Trail, HundredMegabyteLineIsTooLong) {
    day();
    std::string before = directory.read(trailname);
    int descriptor = ::open(trailname.c_str(), O_WRONLY);
    ASSERT_GE(descriptor, 0);
    // 100 << 20 is 104857600 bytes, added to the size of the day's trail.
    off_t size = static_cast<off_t>(before.size()) + (off_t{100} << 20);
    ASSERT_EQ(ftruncate(descriptor, size), 0);
    // The break goes right after the zero bytes and makes this a complete line. Without it the
    // bytes would be a torn last line, which opening the trail cuts off instead of refusing.
    ASSERT_EQ(pwrite(descriptor, "\n", 1, size), 1);
    ::close(descriptor);
    const std::string said =
        "line 8: not an entry of the trail (longer than the 1 MiB a line may be; not read)\n";
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{}, {"--id", "A1"}, {"--verify"}}) {
        outcome ran = run(arguments);
        EXPECT_NE(ran.output.find(said), std::string::npos) << arguments.size() << ran.output;
        // The report has to stay short: none of the readers may print the line it complains about.
        EXPECT_LT(ran.output.size(), 4096u);
    }
    audit::trail written;
    EXPECT_FALSE(written.open({"warden", "prisonrec"}));
}

// A byte changed in a line's prev is that line's change alone, not the line's before it too.
TEST_F(Trail, ChangedPrevBlamesItsOwnLine) {
    day();
    std::vector<std::string> damaged = lines();
    // The text searched for is eight characters long, so adding ten lands on the third digit of
    // the hash. The choice between 'a' and 'b' makes sure that the digit really changes and stays
    // a hex digit.
    std::size_t at = damaged[3].find("\"prev\":\"") + 10;
    damaged[3][at] = damaged[3][at] == 'a' ? 'b' : 'a';
    directory.write(trailname, head() + joined(damaged));
    outcome ran = run({"--verify"});
    EXPECT_EQ(ran.status, 1);
    EXPECT_NE(ran.output.find("line 5: changed"), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("line 4: changed"), std::string::npos) << ran.output;
}

// A trail at the highest seq takes no more lines, and says why.
TEST_F(Trail, SeqPastTwoToThe63IsRefused) {
    // One bare entry without a format line is enough for a trail, as in the old format. It is a
    // good entry, so opening works; it is the append that has no number left to give.
    directory.write(trailname,
                    json{{"seq", audit::highestseq}, {"prev", audit::zerohash}}.dump() + "\n");
    audit::trail written;
    ASSERT_TRUE(written.open({"warden", "prisonrec"}));
    EXPECT_FALSE(written.append(audit::loginevent("warden")));
    EXPECT_EQ(files::describe(written.why()),
              "prisonrec.audit takes no more lines: the next seq would pass 2^63");
}

// Escapes and controls in a chained line's texts reach the text view escaped, never raw.
TEST_F(Trail, ControlsInAChainedLineAreEscaped) {
    day();
    json added = json::parse(lines().back());
    // The right seq and prev make this a proper entry of the chain, so the readers show its texts
    // instead of refusing the line.
    added["seq"] = 7;
    added["prev"] = audit::sha256hex(lines().back());
    added["time"] = "\x1b]0;owned\x07\x1b[2J";
    added["event"] = "login\xc2\x9b\xe2\x80\xae";
    added["user"] = "w\xe2\x81\xa6x";
    directory.write(trailname, directory.read(trailname) + added.dump() + "\n");
    // dump() writes the control bytes below 0x20 as escapes but leaves the longer UTF-8 characters
    // as they are, so those stand raw in the file. The JSON output therefore cannot be a plain
    // copy of this line.
    for (const std::vector<std::string> &arguments :
         std::vector<std::vector<std::string>>{{}, {"--format=jsonl"}}) {
        outcome ran = run(arguments);
        EXPECT_EQ(ran.status, 0);
        for (std::string_view raw : {"\x1b", "\x07", "\xc2\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"}) {
            EXPECT_EQ(ran.output.find(raw), std::string::npos) << ran.output;
        }
    }
}

// An import and a delete of many records, each written in several lines, read back as one change
// by every command: the text view shows each once with all its records, --id finds a record in
// a part line, the verification agrees with the data file, and the restore puts back every record
// of the delete. Part lines whose change's own line never came (a crash) are told as such, and
// their records are not expected in the data file.
TEST_F(Trail, ManyLineChangesReadBackAsOne) {
    std::vector<prisoner> imported;
    for (std::size_t at = 0; at < 9000; ++at) {
        imported.push_back(samplerecord("M" + std::to_string(at), 'm'));
    }
    std::vector<prisoner> gone(imported.begin(), imported.begin() + 4000);
    // All 4000 copies get the same ID, since one delete removes every record with its ID. They are
    // not in the imported file, so the data file agrees with the trail after the delete.
    for (prisoner &record : gone) {
        records::setfield(record.id, "G1");
    }
    directory.write(records::datafilename, bytesof(imported));
    record(audit::importevent("in.csv", imported));
    record(audit::deleteevent("G1", gone));
    std::size_t written = lines().size();
    ASSERT_GE(written, 4u); // each in two lines at least
    outcome shown = run({});
    EXPECT_EQ(shown.status, 0) << shown.errors;
    ASSERT_EQ(linesof(shown.output).size(), 2u) << shown.output;
    EXPECT_NE(shown.output.find(": 9000 records from \"in.csv\"\n"), std::string::npos);
    EXPECT_NE(shown.output.find(": 4000 records removed\n"), std::string::npos);
    outcome byid = run({"--id", "M5"});
    EXPECT_NE(byid.output.find("    version 1:\n      id: \"M5\"\n"), std::string::npos)
        << byid.output;
    outcome verified = run({"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.output;
    // The restore names the delete by its last line, the change's own, and still has to gather the
    // records from the part lines before it.
    outcome restored = run({"--restore", std::to_string(written)});
    EXPECT_EQ(restored.status, 0) << restored.errors;
    // The restore takes several lines as well, and the number it reports is that of its last one,
    // which equals the count of entries after it ran.
    EXPECT_EQ(restored.output, "restored 4000 records of #" + std::to_string(written) + " as #" +
                                   std::to_string(lines().size()) + "\n");

    // The restore's own part lines, without its last line, and a login after them.
    std::vector<std::string> now = lines();
    std::size_t parts = 0;
    // Starts at the line before the restore's own and steps back while the lines are parts. It
    // stops at the delete's own line, which has no key "part"; the key "parts" is a different one.
    while (json::parse(now[now.size() - 2 - parts]).contains("part")) {
        ++parts;
    }
    ASSERT_GT(parts, 0u);
    // Takes the restored records out of the data file again, because the restore is about to
    // become a change that was never finished.
    directory.write(records::datafilename, bytesof(imported));
    now.pop_back();
    directory.write(trailname, head() + joined(now));
    record(audit::loginevent("warden"));
    std::string unfinished = "lines " + std::to_string(written + 2) + "-" +
                             std::to_string(written + 1 + parts) +
                             ": the first lines of a change whose last line was never written";
    outcome after = run({});
    EXPECT_NE(after.output.find(unfinished), std::string::npos) << after.output;
    outcome checked = run({"--verify"});
    EXPECT_EQ(checked.status, 0) << checked.output;
    EXPECT_NE(checked.output.find(unfinished), std::string::npos) << checked.output;
}

// An import of 40000 rows, some megabytes in the trail: every reader but the verification (whose
// tables grow with the records it checks) runs within an address space of 40 MB, the bound a
// trail of any size keeps them in; the next change takes the last line, and all verifies.
TEST_F(Trail, EveryReaderWithinABoundedMemory) {
#ifdef PRISONREC_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs more address space than the bound here";
#else
    std::string rows = "id,name,crime\n";
    for (int row = 0; row < 40000; ++row) {
        rows += "P" + std::to_string(row) + ",Name " + std::to_string(row) + ",theft\n";
    }
    // Rows are numbered from 0, so P39999 is the last record. A reader that stops early or keeps
    // only part of the trail cannot find it.
    directory.write("in.csv", rows);
    ASSERT_EQ(runtool(directory, "prisonrec-import", {"in.csv"}).status, 0);
    ASSERT_GT(directory.read(trailname).size(), std::size_t{8} << 20);
    // Runs the tool through prlimit, which sets the limit on the address space, 41943040 bytes,
    // for that process alone. The test program itself is not held to it.
    auto bounded = [&](const std::string &tool, const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {"/usr/bin/prlimit", "--as=" + std::to_string(40 << 20),
                                            programpath(tool)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runasis(directory, "", command);
    };
    struct readcase {
        std::vector<std::string> arguments;
        std::string said;
    };
    for (const readcase &row :
         {readcase{.arguments = {}, .said = "records from \"in.csv\"\n"},
          readcase{.arguments = {"--format=jsonl"}, .said = "\"id\":\"P39999\""},
          readcase{.arguments = {"--id", "P39999"}, .said = "      name: \"Name 39999\"\n"},
          readcase{.arguments = {"--officer", "nobody"}, .said = ""},
          readcase{.arguments = {"--since", "2000-01-01"}, .said = ": 40000 records from"}}) {
        outcome ran = bounded("prisonrec-audit", row.arguments);
        EXPECT_EQ(ran.status, 0) << row.arguments.size() << ": " << ran.errors;
        EXPECT_NE(ran.output.find(row.said), std::string::npos) << row.arguments.size();
    }
    // The file has no crime column, and its import is one short entry. It still has to find the
    // end of a trail of megabytes to take its seq and hash from, and the verification then shows
    // that it fits.
    directory.write("more.csv", "id,name\nQ1,late\n");
    outcome added = runtool(directory, "prisonrec-import", {"more.csv"});
    EXPECT_EQ(added.status, 0) << added.errors;
    EXPECT_EQ(run({"--verify"}).status, 0);
#endif
}

// A trail written before its lines were bounded: no first line of the format, the first entry's
// prev 64 zeros, an import of megabytes on one line. It still reads and verifies, and takes the
// next change.
TEST_F(Trail, TrailOfTheOldFormatReadsAndVerifies) {
    std::vector<prisoner> imported;
    for (std::size_t at = 0; at < 9000; ++at) {
        imported.push_back(samplerecord("M" + std::to_string(at), 'm'));
    }
    audit::actor who{"warden", "prisonrec"};
    // Each line is made by lineof and chained by hand, because the trail's own writing would start
    // with a format line and split the import into parts.
    std::vector<std::string> old = {
        audit::lineof(1, audit::zerohash, who, audit::loginevent("warden")).dump()};
    old.push_back(audit::lineof(2, audit::sha256hex(old[0]), {"", "prisonrec-import"},
                                audit::importevent("in.csv", imported))
                      .dump());
    old.push_back(
        audit::lineof(3, audit::sha256hex(old[1]), who, audit::loginevent("warden")).dump());
    // Makes sure that the case tests what it should: an import that fitted within the limit would
    // say nothing about long lines in an old trail.
    ASSERT_GT(old[1].size(), audit::linelimit);
    directory.write(trailname, joined(old));
    directory.write(records::datafilename, bytesof(imported));
    outcome verified = run({"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("3 lines, the chain unbroken"), std::string::npos);
    outcome shown = run({"--id", "M8999"});
    EXPECT_NE(shown.output.find(": 9000 records from \"in.csv\"\n"), std::string::npos)
        << shown.output;
    // The new entry goes on from the old chain as it stands, with seq 4 and the hash of the third
    // line, and the mixed trail still verifies.
    record(audit::loginevent("keeper"), "keeper");
    EXPECT_EQ(line(4)["prev"], audit::sha256hex(old[2]));
    EXPECT_EQ(run({"--verify"}).status, 0);
}
