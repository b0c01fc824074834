// prisonrec-check on damaged directories, one damage a row, and --repair followed by a check:
// what is reported, the exit status, and that a repair keeps every record's text.
#include "files/files.hpp"
#include "records/datafile.hpp"
#include "settings/settings.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// A directory of good files: the records, the test login, both private.
void goodfiles(const workdir &directory, const std::vector<prisoner> &list) {
    directory.write(records::datafilename, bytesof(list));
    // Mode 0644 on this file is a finding of its own (see DataFileOpenToOthers), so a directory
    // meant to be good has the mode set here, not left to what the write gives.
    setmode(directory, records::datafilename, 0600);
    writetestsettings(directory);
}

// Two records, 772 bytes at 386 each, so whatever a test appends begins at offset 772.
std::vector<prisoner> tworecords() { return {samplerecord("A1", 'a'), samplerecord("B2", 'b')}; }

// Puts the bytes into the name field as they are, with no zero byte after them. Exactly 30 bytes
// therefore leave the field without a terminator, which makerecord's own argument is not used for
// here. More than 30 would run past the field, since the copy has no bound of its own.
prisoner withname(std::string_view id, std::string_view namebytes) {
    prisoner record = makerecord(id);
    std::copy(namebytes.begin(), namebytes.end(), record.name);
    return record;
}

// One row: make builds the damaged directory inside the test, reported and status say what
// prisonrec-check must answer. PrintTo lets googletest show a row by its name in messages.
struct damage {
    const char *name;
    std::function<void(const workdir &)> make;
    std::vector<std::string> reported; // each stands in the report
    // 0 when nothing counts as a problem, 1 when problems were found, 2 when the check could not
    // be done.
    int status;
    friend void PrintTo(const damage &row, std::ostream *out) { *out << row.name; }
};

std::vector<damage> damages() {
    // The list is captured by copy because the returned function runs in a test, long after the
    // temporary vector of the row is gone. The variable's name does not get in the way of
    // records::datafilename below: a name before :: is looked up among namespaces and types only.
    auto records = [](const std::vector<prisoner> &list) {
        return [list](const workdir &directory) { goodfiles(directory, list); };
    };
    // Offsets are the record number less one, times 386: record 4 lies at 1158. Where a row joins
    // several lines and the summary into one string, it also proves that nothing stands between
    // them: in ControlCharacters the tab, line feed and carriage return of a name bring no
    // finding, and a name with several control characters is reported once, by the first. Some
    // literals are split after a hex escape, because "\x9b2J" would take the 2 as a further hex
    // digit.
    return {
        {"TornTail",
         [](const workdir &directory) {
             goodfiles(directory, tworecords());
             // The tail must stay shorter than a record: 386 more bytes would count as a third
             // whole record, with an ID of x's, and not as a torn tail.
             directory.write(records::datafilename, bytesof(tworecords()) + std::string(100, 'x'));
         },
         {"filename: a torn tail of 100 bytes at offset 772, after 2 whole records"},
         1},
        {"FieldWithoutZero",
         records({makerecord("A1"), withname("B2", std::string(30, 'n'))}),
         {"record 2 (offset 386): the field name has no zero byte: its text fills all 30 bytes"},
         1},
        {"LeftoversAreHarmless",
         records({withleftovers(samplerecord("A1", 'a')), makerecord("B2")}),
         {"bytes after the text in 18 fields of 1 records (harmless"},
         0},
        {"EmptyId",
         records({makerecord("A1"), makerecord("")}),
         {"record 2 (offset 386): the ID is empty"},
         1},
        {"IdWithBlank",
         records({makerecord("A 1")}),
         {"record 1 (offset 0): the ID holds a blank (\"A 1\")"},
         1},
        {"IdLongerThanNine",
         [](const workdir &directory) {
             prisoner record = makerecord("");
             // Ten bytes fill the id field to its end, so one damage gives two findings: no zero
             // byte is left, and the text is longer than 9.
             std::string id(10, '7');
             std::copy(id.begin(), id.end(), record.id);
             goodfiles(directory, {record});
         },
         {"record 1 (offset 0): the field id has no zero byte",
          "record 1 (offset 0): the ID is longer than 9 bytes (\"7777777777\")"},
         1},
        {"ExactDuplicate",
         records({makerecord("A1"), makerecord("B2"), makerecord("A1")}),
         {"record 3 (offset 772): the ID \"A1\" is also the ID of record 1 (offset 0)"},
         1},
        {"DuplicateIgnoringCase",
         records({makerecord("ab1"), makerecord("AB1")}),
         {"record 2 (offset 386): the ID \"AB1\" differs only in letter case from \"ab1\", the ID "
          "of record 1 (offset 0)"},
         1},
        {"TempLeftBehind",
         [](const workdir &directory) {
             goodfiles(directory, tworecords());
             // An empty file is enough: it is the presence of the name that is reported, not what
             // the file holds.
             directory.write(records::tempfilename, "");
         },
         {"temp: left behind"},
         1},
        {"DataFileOpenToOthers",
         [](const workdir &directory) {
             goodfiles(directory, tworecords());
             setmode(directory, records::datafilename, 0644);
         },
         {"filename: mode 0644 lets group or others at the records"},
         1},
        {"SettingsOpenToOthers",
         [](const workdir &directory) {
             goodfiles(directory, tworecords());
             // Read permission for the group alone already counts, with nothing granted to others.
             setmode(directory, settings::settingsfilename, 0640);
         },
         {"prisonrec.conf: mode 0640 lets group or others at the password hashes"},
         1},
        {"SettingsMissing",
         [](const workdir &directory) {
             // Written by hand, since goodfiles would also create the settings file that this row
             // needs to be absent.
             directory.write(records::datafilename, bytesof(tworecords()));
             setmode(directory, records::datafilename, 0600);
         },
         {"prisonrec.conf is missing: prisonrec would not start"},
         1},
        {"SettingsMalformed",
         [](const workdir &directory) {
             goodfiles(directory, tworecords());
             // One setting without the rest is not accepted. The row asks only for the
             // consequence, not for the wording of the reason.
             directory.write(settings::settingsfilename, "username=warden\n");
         },
         {"prisonrec would not start"},
         1},
        {"ControlCharacters",
         records({makerecord("A1", "\x1b]0;PWNED\x07\x1b[31mRED"), withname("B2", "a\tb\x7f"),
                  makerecord("C3", "two\nlines\r")}),
         {"record 1 (offset 0): the field name holds the control character \\x1b\n"
          "record 2 (offset 386): the field name holds the control character \\x7f\n"
          "prisonrec-check: 3 records, 2 problems\n"},
         1},
        // Beyond ASCII: a C1 control and bidi controls, each named by its bytes, beside
        // characters that share their lead bytes (U+00A0, U+20AC, U+2019) and are none.
        {"ControlsBeyondAscii",
         records({makerecord("A1", "a\xc2\x9b"
                                   "2J"),
                  withname("B2", "abc\xe2\x80\xae"
                                 "cba"),
                  makerecord("C3", "\xc2\xa0\xe2\x82\xac\xe2\x80\x99"),
                  makerecord("D\xe2\x81\xa6", "x")}),
         {"record 1 (offset 0): the field name holds the control character \\xc2\\x9b\n"
          "record 2 (offset 386): the field name holds the control character \\xe2\\x80\\xae\n"
          "record 4 (offset 1158): the field id holds the control character \\xe2\\x81\\xa6\n"
          "prisonrec-check: 4 records, 3 problems\n"},
         1},
        {"IdWithLineBreakOnOneLine",
         records({makerecord("A\n\x1b[2J")}),
         {"record 1 (offset 0): the ID holds a blank (\"A\\x0a\\x1b[2J\")\n"
          "prisonrec-check: 1 records, 1 problems\n"},
         1},
        {"IdWithEscape",
         records({makerecord("A\x1b"), makerecord("A\x1b")}),
         {"record 1 (offset 0): the field id holds the control character \\x1b\n",
          "record 2 (offset 386): the ID \"A\\x1b\" is also the ID of record 1 (offset 0)\n"},
         1},
        {"IdWithBidiControl",
         records({makerecord("A\xe2\x80\xae"), makerecord("A\xe2\x80\xae")}),
         {"record 2 (offset 386): the ID \"A\\xe2\\x80\\xae\" is also the ID of record 1 "
          "(offset 0)\n"},
         1},
        {"DataFileNotRegular",
         [](const workdir &directory) {
             writetestsettings(directory);
             // A directory takes the data file's name. Unlike an absent file, which counts as no
             // records and gives status 0, this stops the check and gives status 2.
             mkdir(directory.pathof(records::datafilename).c_str(), 0700);
         },
         {"filename: not a regular file", "prisonrec-check: the check could not be done"},
         2},
    };
}

class CheckDamage : public testing::TestWithParam<damage> {};

// Each expected text is searched for anywhere in the output, so further findings would not fail a
// row by themselves; only the status is compared exactly. A row that must exclude other findings
// has to include the summary line with its counts.
TEST_P(CheckDamage, ReportsEachFindingWithItsPlace) {
    workdir directory;
    GetParam().make(directory);
    outcome ran = runtool(directory, "prisonrec-check");
    for (const std::string &line : GetParam().reported) {
        EXPECT_NE(ran.output.find(line), std::string::npos) << line << "\n" << ran.output;
    }
    EXPECT_EQ(ran.status, GetParam().status) << ran.output;
}

// The rows are built when googletest registers the tests, before a working directory exists, which
// is why each carries a function to run later instead of a finished directory.
INSTANTIATE_TEST_SUITE_P(Check, CheckDamage, testing::ValuesIn(damages()), testsupport::casename());

// A file large enough that the check and the export read it ahead in blocks, by several threads,
// run as it is and with no thread to be had: what lies in the last, partial block of the read is
// found and written as what lies in the first.
struct largerun {
    const char *name;
    std::vector<std::string> tracing; // the tracer's options, empty to run the tool as it is
    friend void PrintTo(const largerun &row, std::ostream *out) { *out << row.name; }
};

class LargeFile : public testing::TestWithParam<largerun> {
protected:
    // 20000 records of 386 bytes are 7720000 bytes, the offset at which the torn tail is expected.
    // The offsets in the tests are written out, so changing this number means changing them too.
    static constexpr int count = 20000; // some 7.7 MB
    void SetUp() override {
        std::vector<prisoner> list;
        // Gives P0 to P19998 in records 1 to 19999. The last record, added after the loop, repeats
        // P5, which is record 6 because the numbers start at 0.
        for (int each = 0; each < count - 1; ++each) {
            list.push_back(makerecord("P" + std::to_string(each)));
        }
        list.push_back(makerecord("P5"));
        goodfiles(directory, list);
        // Writes the same records again with three bytes more, too few for a record, so the file
        // ends in a torn tail right behind the duplicate.
        directory.write(records::datafilename, bytesof(list) + "xyz");
    }
    // Both tests go through here, so each expectation holds for the plain run and the traced one
    // alike: failing to get a thread may change neither output nor status.
    outcome run(std::string_view tool) {
        if (GetParam().tracing.empty()) {
            return runtool(directory, tool);
        }
        return runasis(directory, "", traced(GetParam().tracing, tool));
    }
    workdir directory;
};

TEST_P(LargeFile, CheckFindsWhatLiesInTheLastBlock) {
    outcome ran = run("prisonrec-check");
    EXPECT_EQ(ran.status, 1) << ran.output << ran.errors;
    // Record 20000 starts at 19999 * 386 = 7719614 and record 6 at 5 * 386 = 1930. The count of 2
    // problems leaves no room for a finding about the mode or the settings.
    for (const char *line :
         {"record 20000 (offset 7719614): the ID \"P5\" is also the ID of record 6 (offset 1930)",
          "filename: a torn tail of 3 bytes at offset 7720000, after 20000 whole records",
          "prisonrec-check: 20000 records, 2 problems"}) {
        EXPECT_NE(ran.output.find(line), std::string::npos) << line << "\n" << ran.output;
    }
}

TEST_P(LargeFile, ExportGivesEveryRecordInOrder) {
    outcome ran = run("prisonrec-export");
    // The duplicate ID and the torn tail do not make the export fail, and the three bytes of the
    // tail must not appear in its output.
    EXPECT_EQ(ran.status, 0) << ran.errors;
    std::string expected = fieldnames + "\r\n";
    // 17 commas after the ID separate 18 fields, of which all but the first are empty.
    std::string emptyfields(17, ',');
    for (int each = 0; each < count - 1; ++each) {
        expected += "P" + std::to_string(each) + emptyfields + "\r\n";
    }
    expected += "P5" + emptyfields + "\r\n";
    // Compared inside EXPECT_TRUE so that a difference does not print two texts of some 20000
    // lines, as EXPECT_EQ would.
    EXPECT_TRUE(ran.output == expected) << "the export differs";
}

// The second row has strace answer every clone and clone3 with EAGAIN, the error of a system that
// has no thread to give. Its own trace goes to /dev/null and -qq silences its messages.
INSTANTIATE_TEST_SUITE_P(Tools, LargeFile,
                         testing::Values(largerun{"AsItIs", {}},
                                         largerun{"WithoutThreads",
                                                  {"-qq", "-o", "/dev/null", "-e",
                                                   "inject=clone,clone3:error=EAGAIN"}}),
                         testsupport::casename());

TEST(Check, CleanDirectoryGivesOnlyTheSummary) {
    workdir directory;
    goodfiles(directory, tworecords());
    outcome ran = runtool(directory, "prisonrec-check");
    // The whole output is compared, so a single extra line, even a harmless remark, fails the
    // test.
    EXPECT_EQ(ran.output, "prisonrec-check: 2 records, 0 problems\n");
    EXPECT_EQ(ran.status, 0);
}

// Many records of one ID, and one of it in other letters: each later copy is reported against
// the first record, the variant too.
TEST(Check, ManyEqualIdsAreEachReportedAgainstTheFirst) {
    constexpr int copies = 3000;
    std::vector<prisoner> list(copies, makerecord("SAME"));
    list.push_back(makerecord("same"));
    workdir directory;
    goodfiles(directory, list);
    outcome ran = runtool(directory, "prisonrec-check");
    EXPECT_EQ(ran.status, 1) << ran.errors;
    // 3000 copies give 2999 findings, as the first has nothing before it. Each must name record 1;
    // a check that compared with the nearest earlier copy would match this text only once.
    EXPECT_EQ(occurrences(ran.output, "the ID \"SAME\" is also the ID of record 1 (offset 0)\n"),
              static_cast<std::size_t>(copies - 1));
    EXPECT_NE(ran.output.find("record 2 (offset 386): the ID \"SAME\" is also the ID of record 1"),
              std::string::npos);
    // The variant is record 3001, at 3000 * 386 = 1158000. With it the problems come to 2999 + 1 =
    // 3000.
    EXPECT_NE(ran.output.find("record 3001 (offset 1158000): the ID \"same\" differs only in "
                              "letter case from \"SAME\", the ID of record 1 (offset 0)"),
              std::string::npos);
    EXPECT_NE(ran.output.find("prisonrec-check: 3001 records, 3000 problems\n"), std::string::npos);
}

// A report that cannot be written, found clean or not, repaired or not: the check failed.
struct lostreport {
    const char *name;
    std::vector<std::string> arguments;
    bool damaged;
    friend void PrintTo(const lostreport &row, std::ostream *out) { *out << row.name; }
};

class ReportLost : public testing::TestWithParam<lostreport> {};

TEST_P(ReportLost, FailsTheCheck) {
    workdir directory;
    goodfiles(directory, tworecords());
    if (GetParam().damaged) {
        directory.write(records::datafilename, bytesof(tworecords()) + "torn");
    }
    // A shell is needed for the redirection, and exec puts the tool in its place, so the status
    // seen is the tool's own.
    std::string command = "exec " + programpath("prisonrec-check");
    for (const std::string &argument : GetParam().arguments) {
        command += " " + argument;
    }
    // Writes to /dev/full fail with ENOSPC, as on a full disk. Standard error is not redirected,
    // so the message about it can still be read.
    outcome ran = runasis(directory, "", {"/bin/sh", "-c", command + " >/dev/full"});
    // Status 2 outranks the result of the check: without the lost report the clean row would end
    // with 0 and the torn one with 1.
    EXPECT_EQ(ran.status, 2) << ran.errors;
    EXPECT_EQ(ran.errors,
              "prisonrec-check: the report cannot be written (No space left on device)\n");
}

INSTANTIATE_TEST_SUITE_P(Check, ReportLost,
                         testing::Values(lostreport{"Clean", {}, false},
                                         lostreport{"Found", {}, true},
                                         lostreport{"Repaired", {"--repair"}, true}),
                         testsupport::casename());

// An absent data file is mentioned but is no problem, whereas absent settings are one (see
// SettingsMissing).
TEST(Check, MissingDataFileIsNoRecords) {
    workdir directory;
    writetestsettings(directory);
    outcome ran = runtool(directory, "prisonrec-check");
    EXPECT_EQ(ran.output,
              "filename: absent; no records yet\nprisonrec-check: 0 records, 0 problems\n");
    EXPECT_EQ(ran.status, 0);
}

// What the repair must mend: a torn tail, bytes after the texts, a "temp" left behind.
struct mendable {
    const char *name;
    std::string tail;
    bool leftovers;
    bool temp;
    friend void PrintTo(const mendable &row, std::ostream *out) { *out << row.name; }
};

class Repair : public testing::TestWithParam<mendable> {};

TEST_P(Repair, ThenCheckFindsNothingAndEveryTextIsKept) {
    const mendable &row = GetParam();
    std::vector<prisoner> list = {samplerecord("A1", 'a'), samplerecord("B2", 'b'),
                                  samplerecord("C3", 'c')};
    // list stays untouched as the expected result, while damaged is what goes to disk. Only the
    // middle record gets leftovers, so its neighbours show that mending one record does not
    // disturb the others.
    std::vector<prisoner> damaged = list;
    if (row.leftovers) {
        damaged[1] = withleftovers(damaged[1]);
    }
    workdir directory;
    goodfiles(directory, list);
    directory.write(records::datafilename, bytesof(damaged) + row.tail);
    setmode(directory, records::datafilename, 0600);
    if (row.temp) {
        directory.write(records::tempfilename, "half a copy");
    }
    outcome repaired = runtool(directory, "prisonrec-check", {"--repair"});
    // Status 0 means that nothing is left after the repair, although the same damaged file gives 1
    // when it is only checked.
    EXPECT_EQ(repaired.status, 0) << repaired.output;
    EXPECT_NE(repaired.output.find("repaired: "), std::string::npos) << repaired.output;
    // Compares bytes, not only texts: the tail must be gone and the bytes behind the texts must be
    // cleared.
    EXPECT_EQ(directory.read(records::datafilename), bytesof(list));
    // Measures the repaired file against the damaged one it came from, so a text that the damage
    // held cannot be lost unnoticed.
    EXPECT_EQ(textsof(directory.read(records::datafilename)), textsof(bytesof(damaged)));
    // The repair must not widen the permissions, or it would itself cause the finding of
    // DataFileOpenToOthers.
    EXPECT_EQ(directory.mode(records::datafilename), 0600u);
    EXPECT_FALSE(directory.exists(records::tempfilename));
    // A second run judges the file afresh, without relying on what the repair said of its own
    // work.
    outcome checked = runtool(directory, "prisonrec-check");
    EXPECT_EQ(checked.output, "prisonrec-check: 3 records, 0 problems\n");
    EXPECT_EQ(checked.status, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Check, Repair,
    testing::Values(mendable{"TornTail", std::string(57, '\x01'), false, false},
                    mendable{"Leftovers", "", true, false}, mendable{"StaleTemp", "", false, true},
                    mendable{"All", "xyz", true, true}),
    testsupport::casename());

// The new file has no name while it is written: a repair killed then leaves no "temp".
TEST(Check, RepairKilledWhileWritingLeavesTheFileAndNoTemp) {
    workdir directory;
    goodfiles(directory, tworecords());
    std::string before = bytesof(tworecords()) + "torn";
    directory.write(records::datafilename, before);
    std::vector<std::string> command =
        traced({"-qq", "-o", "/dev/null", "-e", "inject=pwrite64:signal=SIGKILL:when=1"},
               "prisonrec-check");
    // Arguments for the tool go behind its name, which ends the traced command; placed earlier
    // they would be taken as strace's.
    command.push_back("--repair");
    outcome repaired = runasis(directory, "", command);
    // Confirms that the run was really cut short. Had it finished, the checks below would say
    // nothing about a killed repair, hence ASSERT.
    ASSERT_EQ(repaired.status, -1) << repaired.output << repaired.errors;
    EXPECT_EQ(directory.read(records::datafilename), before);
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

TEST(Check, RepairKeepsWhatItMayNotChangeAndSaysItIsStillWrong) {
    workdir directory;
    // The two records share the ID A1 and the second name fills all 30 bytes. With the torn tail
    // that makes 3 problems, of which the repair removes only the tail: 2 remain and the status is
    // 1.
    std::vector<prisoner> list = {makerecord("A1"), withname("A1", std::string(30, 'n'))};
    goodfiles(directory, list);
    directory.write(records::datafilename, bytesof(list) + "torn");
    outcome repaired = runtool(directory, "prisonrec-check", {"--repair"});
    EXPECT_EQ(repaired.status, 1) << repaired.output;
    // Neither the equal IDs nor the full name may be altered, as either would mean changing or
    // cutting a record's text.
    EXPECT_EQ(directory.read(records::datafilename), bytesof(list));
    EXPECT_NE(repaired.output.find("3 problems, 2 left after the repair"), std::string::npos)
        << repaired.output;
}

TEST(Check, RepairOfACleanFileChangesNothing) {
    workdir directory;
    goodfiles(directory, tworecords());
    struct stat before {};
    stat(directory.pathof(records::datafilename).c_str(), &before);
    outcome repaired = runtool(directory, "prisonrec-check", {"--repair"});
    struct stat after {};
    stat(directory.pathof(records::datafilename).c_str(), &after);
    EXPECT_EQ(repaired.status, 0);
    // Equal contents would not show a needless rewrite. A new file put in place of the old one has
    // another inode, since both exist at the same time.
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was written anew";
}

} // namespace

namespace {

// A file of over two million records, mostly empty (sparse), with a pair of equal IDs in every
// thousand: its IDs take three passes of the table. The data file is read once, whatever the
// passes, and each kind of finding is listed up to a fixed number, then counted.
TEST(Check, LargeFileIsReadOnceAndEachKindOfFindingIsCounted) {
    // 2097152 + 100000 = 2197152 records, or 848100672 bytes.
    constexpr std::uint64_t count = (std::uint64_t{1} << 21) + 100000;
    constexpr std::uint64_t listed = 10000;
    workdir directory;
    writetestsettings(directory);
    // The file is made directly, because going through bytesof and goodfiles would hold all of it
    // in memory. It gets its private mode here.
    int made = ::open(directory.pathof(records::datafilename).c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(made, 0);
    // Extending the file fills it with zeros without storing them, and a record of zeros is one
    // whose ID is empty.
    ASSERT_EQ(ftruncate(made, static_cast<off_t>(count * records::recordsize)), 0);
    std::uint64_t pairs = 0;
    // Records at index 0 and 500 get I0, those at 1000 and 1500 get I1, and so on. The condition
    // keeps the second of a pair inside the file: the last start is 2196000, as 2197000 + 500
    // would lie beyond the end, which makes 2197 pairs.
    for (std::uint64_t at = 0; at + 500 < count; at += 1000, ++pairs) {
        std::string record = bytesof(makerecord("I" + std::to_string(pairs)));
        for (std::uint64_t index : {at, at + 500}) {
            ASSERT_TRUE(files::writeallat(
                made, record, static_cast<off_t>(index * records::recordsize), "the test file"));
        }
    }
    ::close(made);
    outcome ran =
        runasis(directory, "",
                traced({"-o", directory.pathof("trace"), "-y", "-e", "trace=read,pread64"},
                       "prisonrec-check"));
    EXPECT_EQ(ran.status, 1) << ran.errors;
    // The 2197 pairs stay below the limit of 10000, so every one is listed.
    EXPECT_EQ(occurrences(ran.output, " is also the ID of record "), pairs);
    EXPECT_NE(ran.output.find("record 501 (offset 193000): the ID \"I0\" is also the ID of record "
                              "1 (offset 0)\n"),
              std::string::npos);
    EXPECT_EQ(occurrences(ran.output, ": the ID is empty\n"), listed);
    // Of 2197152 records 4394 have an ID; the other 2192758 are empty, 10000 of them listed and
    // 2182758 only counted.
    EXPECT_NE(ran.output.find("prisonrec-check: and " + std::to_string(count - 2 * pairs - listed) +
                              " more records whose ID is empty, not listed\n"),
              std::string::npos);
    // Unlisted findings count too: 2192758 empty IDs and 2197 duplicates are 2194955 problems,
    // which is count - pairs.
    EXPECT_NE(ran.output.find("prisonrec-check: " + std::to_string(count) + " records, " +
                              std::to_string(count - pairs) + " problems\n"),
              std::string::npos);
    std::uint64_t bytesread = 0;
    for (const tracedcall &call : tracedlines(directory.pathof("trace"))) {
        // The last " = " is taken because the data that strace prints within the call could hold
        // the same characters. The number behind it is what the call returned, the bytes read.
        std::size_t result = call.line.rfind(" = ");
        if (call.line.find("/" + std::string(records::datafilename) + ">") != std::string::npos &&
            result != std::string::npos) {
            bytesread += std::stoull(call.line.substr(result + 3));
        }
    }
    // Allows a tenth above the file's size for blocks read twice at their edges; a second full
    // pass would come to twice the size and fail.
    EXPECT_LT(bytesread, count * records::recordsize * 11 / 10) << "read more than once";
}

} // namespace
