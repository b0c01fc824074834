// prisonrec-import: what it refuses (each with the data file left as it was), what it adds and
// where, --truncate, and an import beside a real prisonrec adding the same ID.
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/conversation.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// Two whole records, with B2 second. The tests lean on that order: a clash with B2 must be
// reported against record 2, and a record added after these two is record 3.
std::vector<prisoner> existing() { return {samplerecord("A1", 'a'), samplerecord("B2", 'b')}; }

// One refused input and the words it must draw. A row whose last member is left out runs with no
// extra arguments, which is why that member carries an empty default; the longer rows name their
// members so that skipped ones stay readable.
struct refusal {
    const char *name;
    std::string csv;
    std::string said;                        // stands on standard error
    std::vector<std::string> arguments = {}; // before the input's name
    // GoogleTest finds this function through the argument's type and uses it to print the
    // parameter. Printing the name alone keeps escape sequences, zero bytes and megabytes of input
    // out of the test's own output.
    friend void PrintTo(const refusal &row, std::ostream *out) { *out << row.name; }
};

class ImportRefusals : public testing::TestWithParam<refusal> {};

// Runs the tool on a file named in the directory, then checks three things in turn: the exit
// status with its message, the data file byte for byte, and that no temporary file was left
// behind.
TEST_P(ImportRefusals, SayWhyAndLeaveTheFileAsItWas) {
    workdir directory;
    // The four extra bytes make an incomplete third record. A successful import writes over such a
    // tail, so finding it unchanged afterwards shows that a refused one did not even begin to tidy
    // the file.
    std::string before = bytesof(existing()) + "torn";
    directory.write(records::datafilename, before);
    setmode(directory, records::datafilename, 0600);
    directory.write("in.csv", GetParam().csv);
    // A copy, because the parameter is shared and constant while the input's name still has to go
    // behind the options.
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.push_back("in.csv");
    outcome ran = runtool(directory, "prisonrec-import", arguments);
    // Status 1 means the input was read and turned down. An input that cannot be read, or a report
    // that cannot be written, gives 2 in the tests further down.
    EXPECT_EQ(ran.status, 1) << ran.errors;
    EXPECT_NE(ran.errors.find(GetParam().said), std::string::npos) << ran.errors;
    EXPECT_NE(ran.errors.find("nothing imported"), std::string::npos) << ran.errors;
    // The report of added records belongs to standard output, so a refusal must leave that stream
    // empty and say everything on standard error.
    EXPECT_EQ(ran.output, "");
    EXPECT_EQ(directory.read(records::datafilename), before);
    EXPECT_FALSE(directory.exists(records::tempfilename));
    // What it quotes of the input shows its control bytes, and only a short piece of it.
    for (char control : {'\x1b', '\x07', '\0'}) {
        // The search goes by the string's length, so it finds a zero byte too. ControlCharacters
        // and ZeroInColumnName feed in these very bytes, and the messages must spell them out, as
        // in \x1b or \x00.
        EXPECT_EQ(ran.errors.find(control), std::string::npos) << ran.errors;
    }
    // The bound matters for the oversized inputs. LongHeader is 3 << 20 bytes, 3145728, without a
    // line break, and LongColumnName may quote just 40 of its 300 bytes.
    EXPECT_LT(ran.errors.size(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(
    Import, ImportRefusals,
    testing::Values(
        refusal{"UnknownColumn", "id,name,shoesize\nC3,x,44\n",
                "line 1: unknown column \"shoesize\" (the columns are id, name, age, gender, "
                "weight, height, haircolor, eyecolor, crime, place, court, lawyer, conviction, "
                "startdate, enddate, contact, relation, phone); nothing imported\n"},
        refusal{"ColumnTwice", "id,name,name\nC3,x,y\n",
                "line 1: the column \"name\" is named twice"},
        refusal{.name = "ColumnTwiceInTwoCases",
                .csv = "id,Name,NAME\nC3,x,y\n",
                .said = "line 1: the column \"NAME\" is named twice"},
        // The delimiter that names the most known columns is taken, and named.
        refusal{.name = "UnknownColumnOfSemicolons",
                .csv = "id;name;shoesize\nC3;x;44\n",
                .said = "line 1: unknown column \"shoesize\" (the columns are id, name, age, "
                        "gender, weight, height, haircolor, eyecolor, crime, place, court, "
                        "lawyer, conviction, startdate, enddate, contact, relation, phone); the "
                        "header split at semicolons; nothing imported\n"},
        // A delimiter given that names no column, where another would name them all.
        refusal{.name = "SemicolonsGivenCommas",
                .csv = "id;name;age;crime\nC3;x;4;theft\n",
                .said = "line 1: unknown column \"id;name;age;crime\" (the columns are id, name, "
                        "age, gender, weight, height, haircolor, eyecolor, crime, place, court, "
                        "lawyer, conviction, startdate, enddate, contact, relation, phone); split "
                        "at semicolons, the header names known columns only (--delimiter=';'); "
                        "nothing imported\n",
                .arguments = {"--delimiter=,"}},
        refusal{.name = "TabsGivenSemicolons",
                .csv = "id\tname\nC3\tx\n",
                .said = "split at tabs, the header names known columns only (--delimiter=tab)",
                .arguments = {"--delimiter", ";"}},
        refusal{.name = "NoDelimiterSplitsIt",
                .csv = "ID|NAME\nC3|x\n",
                .said = "line 1: unknown column \"ID|NAME\" (the columns are id, name, age, "
                        "gender, weight, height, haircolor, eyecolor, crime, place, court, "
                        "lawyer, conviction, startdate, enddate, contact, relation, phone); "
                        "nothing imported\n"},
        refusal{"NoIdColumn", "name,age\nx,3\n", "line 1: the header names no column id"},
        refusal{"EmptyInput", "", "the input is empty"},
        refusal{"EmptyId", "id,name\nC3,x\n,y\n", "line 3: column id: the ID is empty"},
        refusal{"IdWithBlank", "id,name\n\"C 3\",x\n", "line 2: column id: the ID holds a blank"},
        refusal{"IdTooLong", "id\n0123456789\n",
                "line 2: column id: the ID is longer than 9 bytes"},
        refusal{"FieldTooLong", "id,name\nC3," + std::string(30, 'n') + "\n",
                "line 2: column name: 30 bytes, at most 29"},
        refusal{"ZeroByte", std::string("id,crime\nC3,a\0b\n", 16),
                "line 2: column crime: holds a zero byte"},
        refusal{"IdInTheFile", "id\nC3\nB2\n",
                "line 3: the ID \"B2\" is already the ID of record 2 of filename"},
        refusal{"IdOnAnEarlierRow", "id,name\nC3,x\nD4,\"multi\nline\"\nC3,z\n",
                "line 5: the ID \"C3\" is already on line 2"},
        // Every row refused is listed in the order of the lines, whatever refused it.
        refusal{"IdAgainAndIdWithBlank", "id,name\nA,1\nA,2\n\"B C\",3\n",
                "prisonrec-import: line 3: the ID \"A\" is already on line 2\n"
                "prisonrec-import: line 4: column id: the ID holds a blank\n"
                "prisonrec-import: 2 rows refused; nothing imported\n"},
        refusal{"FieldCount", "id,name\nC3,x,y\n",
                "line 2: 3 fields, but the header names 2 columns"},
        refusal{"OpenQuote", "id,name\nC3,\"never closed\n", "ends inside a quoted field"},
        refusal{"StrayQuote", "id,name\nC3,ab\"c\"\n", "not CSV"},
        refusal{"ControlCharacters", "id,name\nC3,\"\x1b]0;PWNED\x07\x1b[31mRED\"\n",
                "line 2: column name: holds the control character \\x1b"},
        refusal{"Delete", "id,crime\nC3,a\x7f\n",
                "line 2: column crime: holds the control character \\x7f"},
        refusal{"ControlInId", "id\nC\x08\n",
                "line 2: column id: holds the control character \\x08"},
        refusal{"C1Control",
                "id,name\nC3,a\xc2\x9b"
                "2J\n",
                "line 2: column name: holds the control character \\xc2\\x9b"},
        refusal{"BidiControl",
                "id,crime\nC3,abc\xe2\x80\xae"
                "cba\n",
                "line 2: column crime: holds the control character \\xe2\\x80\\xae"},
        refusal{"BidiInColumnName", "id,\xe2\x81\xa6x\n",
                "line 1: unknown column \"\\xe2\\x81\\xa6x\" (the columns are id,"},
        refusal{"ControlInColumnName", "id,\x1b[2J\n",
                "line 1: unknown column \"\\x1b[2J\" (the columns are id,"},
        refusal{"ZeroInColumnName", std::string("id,\0\n", 5),
                "line 1: unknown column \"\\x00\" (the columns are id, name, age, gender, "
                "weight, height, haircolor, eyecolor, crime, place, court, lawyer, conviction, "
                "startdate, enddate, contact, relation, phone); nothing imported\n"},
        refusal{"LongColumnName", "id," + std::string(300, 'x') + "\n",
                "line 1: unknown column \"" + std::string(40, 'x') + "\"... (300 bytes) (the"},
        refusal{"LongRow", "id,name\nC3,x\nD4," + std::string(5000, 'n') + "\nE5,y\n",
                "line 3: a row of more than 4096 bytes, longer than any record; nothing "
                "imported\n"},
        refusal{"LongQuotedRowOfLines", "id,name\nC3,\"" + std::string(5000, '\n') + "\"\n",
                "line 2: a row of more than 4096 bytes"},
        refusal{"HeaderOfCommas", std::string(100000, ','),
                "line 1: a row of more than 4096 bytes"},
        refusal{"LongHeader", std::string(3 << 20, 'h'), "line 1: a row of more than 4096 bytes"},
        refusal{"BareCarriageReturns", "id,name\rC3,x\r\rD4,\"two\rlines\"\rC3,z\r",
                "line 6: the ID \"C3\" is already on line 2"},
        refusal{"MixedLineEnds", "id\r\nA\rB\nA\r\n", "line 4: the ID \"A\" is already on line 2"}),
    testsupport::casename());

TEST(Import, ListsTwentyRefusedRowsThenHowManyMore) {
    workdir directory;
    std::string csv = "id\n";
    for (int row = 0; row < 25; ++row) {
        csv += "\"bad id\"\n";
    }
    // The argument "-" makes the tool read the CSV from standard input, which is the last argument
    // here.
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, csv);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(occurrences(ran.errors, ": column id: the ID holds a blank"), 20u) << ran.errors;
    EXPECT_NE(ran.errors.find("line 21: column id"), std::string::npos);
    EXPECT_NE(ran.errors.find("and 5 more rows refused"), std::string::npos);
    EXPECT_NE(ran.errors.find("25 rows refused; nothing imported"), std::string::npos);
    // The directory started without a data file, and a refused import must not create one.
    EXPECT_FALSE(directory.exists(records::datafilename));
}

// Rows of one ID, into a file that holds it twice already: each row is refused against the
// file's first record of it.
TEST(Import, ManyEqualIdsAreEachRefusedAgainstTheFirst) {
    // X7 stands as records 2 and 3, so the message shows which of them the lookup settles on: it
    // has to name record 2.
    workdir directory;
    std::string before = bytesof({makerecord("A1"), makerecord("X7"), makerecord("X7")});
    directory.write(records::datafilename, before);
    setmode(directory, records::datafilename, 0600);
    std::string csv = "id\n";
    for (int row = 0; row < 3000; ++row) {
        csv += "X7\n";
    }
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, csv);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(occurrences(ran.errors, ": the ID \"X7\" is already the ID of record 2 of filename"),
              20u)
        << ran.errors;
    EXPECT_NE(ran.errors.find("line 2: the ID"), std::string::npos);
    EXPECT_NE(ran.errors.find("and 2980 more rows refused"), std::string::npos);
    EXPECT_NE(ran.errors.find("3000 rows refused; nothing imported"), std::string::npos);
    EXPECT_EQ(directory.read(records::datafilename), before);
}

// Where the kernel cannot copy between the files, the records are copied by hand.
struct nokernelcopy {
    const char *name;
    const char *fault; // what strace makes copy_file_range do
    friend void PrintTo(const nokernelcopy &row, std::ostream *out) { *out << row.name; }
};

class ImportWithoutKernelCopy : public testing::TestWithParam<nokernelcopy> {};

// Whatever copy_file_range is made to answer, the outcome must be that of an ordinary import: old
// records kept, torn tail gone, new records behind them, no temporary file.
TEST_P(ImportWithoutKernelCopy, AddsEveryRecord) {
    workdir directory;
    directory.write(records::datafilename, bytesof(existing()) + "torn");
    setmode(directory, records::datafilename, 0600);
    // These are strace's options: -qq silences its own messages and -o /dev/null discards the
    // trace, which would otherwise go to standard error and mix with the tool's. The inject
    // expression tampers with the one system call and leaves the others alone.
    std::vector<std::string> command = traced(
        {"-qq", "-o", "/dev/null", "-e", std::string("inject=copy_file_range:") + GetParam().fault},
        "prisonrec-import");
    // Appended last so that it becomes the argument of prisonrec-import and not one of strace's.
    command.push_back("-");
    outcome ran = runasis(directory, "id,name\nC3,Third\nD4,Fourth\n", command);
    ASSERT_EQ(ran.status, 0) << ran.errors;
    std::vector<prisoner> after = existing();
    after.push_back(makerecord("C3", "Third"));
    after.push_back(makerecord("D4", "Fourth"));
    EXPECT_TRUE(directory.read(records::datafilename) == bytesof(after));
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

// With error= the call fails without being carried out. With retval=0 it reports success and no
// bytes, so a loop waiting for progress would never end and one taking it for the end of the file
// would lose records. With when=2+ the first call reaches the kernel and the later ones fail, so
// changing over to copying by hand must also work after a call that went through.
INSTANTIATE_TEST_SUITE_P(Import, ImportWithoutKernelCopy,
                         testing::Values(nokernelcopy{"NoSystemCall", "error=ENOSYS"},
                                         nokernelcopy{"AcrossFileSystems", "error=EXDEV"},
                                         nokernelcopy{"NotSupported", "error=EOPNOTSUPP"},
                                         nokernelcopy{"Invalid", "error=EINVAL"},
                                         nokernelcopy{"NothingCopied", "retval=0"},
                                         nokernelcopy{"SecondFileOnly", "error=ENOSYS:when=2+"}),
                         testsupport::casename());

// Covers several rules in one input: the header's order decides where a value goes, a quoted comma
// is data, blanks around a name are kept, and C3 and c3 are two different IDs because letter case
// counts.
TEST(Import, TakesColumnsInAnyOrderAndLeavesMissingOnesEmpty) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"-"},
                          "name,id\r\n\"Smith, J\",C3\r\n\" x \",c3\r\n");
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.output, "prisonrec-import: added 2 records to filename\n");
    EXPECT_EQ(directory.read(records::datafilename),
              bytesof({makerecord("C3", "Smith, J"), makerecord("c3", " x ")}));
    // A data file the import creates itself is readable and writable by its owner alone. One that
    // exists keeps its own mode, as the next test shows.
    EXPECT_EQ(directory.mode(records::datafilename), 0600u);
}

TEST(Import, AddsAfterTheLastWholeRecordOverATornTailAndKeepsTheMode) {
    workdir directory;
    // The 50 bytes are too few for a record and must vanish. The third record has to start right
    // where the second ends, or what follows would be read out of step.
    directory.write(records::datafilename, bytesof(existing()) + std::string(50, 'x'));
    // A mode other than the 0600 of a new file, so that a replacement file created with the
    // default would be noticed.
    setmode(directory, records::datafilename, 0640);
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, "id,name\nC3,Third\n");
    ASSERT_EQ(ran.status, 0) << ran.errors;
    std::vector<prisoner> after = existing();
    after.push_back(makerecord("C3", "Third"));
    EXPECT_EQ(directory.read(records::datafilename), bytesof(after));
    EXPECT_EQ(directory.mode(records::datafilename), 0640u);
}

// No rows is a success and not a refusal: status 0 and a report of 0 records. The missing data
// file stays missing rather than being created empty.
TEST(Import, HeaderOnlyAddsNothingAndMakesNoFile) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, "id,name\r\n");
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.output, "prisonrec-import: added 0 records to filename\n");
    EXPECT_FALSE(directory.exists(records::datafilename));
}

TEST(Import, MissingInputFileFails) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"absent.csv"});
    // Status 2 sets a failure to read the input apart from a refusal of what it holds, which is 1.
    EXPECT_EQ(ran.status, 2);
    EXPECT_NE(ran.errors.find("absent.csv cannot be read"), std::string::npos);
}

// A text too long for the name, and the part that must remain. Each text here is 30 bytes or more,
// so exactly one field is cut in each case, and the report's count of 1 holds for all of them.
struct cutrow {
    const char *name;
    std::string text;   // given for the name (29 bytes at most)
    std::string stored; // what --truncate keeps
    friend void PrintTo(const cutrow &row, std::ostream *out) { *out << row.name; }
};

class ImportTruncating : public testing::TestWithParam<cutrow> {};

TEST_P(ImportTruncating, CutsAtACharacterBoundary) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"--truncate", "-"},
                          "id,name\nC3," + GetParam().text + "\n");
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_NE(ran.output.find("(1 fields cut to their width)"), std::string::npos);
    EXPECT_EQ(directory.read(records::datafilename), bytesof(makerecord("C3", GetParam().stored)));
}

// The limit is 29 bytes, but a character is never split. In ThreeByteSign 27 letters and a
// three-byte sign make 30, so the sign goes entirely and 27 bytes stay; in LettersThatFit 27 + 2 =
// 29 fits and only "xyz" is lost. In ContinuationBytesAtTheEdge 26 + 3 = 29 bytes stay: stepping
// back over the stray bytes in search of a character's start would wrongly leave 26.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportTruncating,
    testing::Values(
        cutrow{"Ascii", std::string(35, 'n'), std::string(29, 'n')},
        // 28 bytes, then a two-byte letter that does not fit whole.
        cutrow{"TwoByteLetterAtTheEdge", std::string(28, 'n') + "\xc3\xa9", std::string(28, 'n')},
        cutrow{"ThreeByteSign", std::string(27, 'n') + "\xe2\x82\xac" + "x", std::string(27, 'n')},
        cutrow{"LettersThatFit", std::string(27, 'n') + "\xc3\xa9" + "xyz",
               std::string(27, 'n') + "\xc3\xa9"},
        // Bytes that are no UTF-8 are cut as bytes.
        cutrow{"OnlyContinuationBytes", std::string(35, '\xb0'), std::string(29, '\xb0')},
        cutrow{"ContinuationBytesAtTheEdge", std::string(26, 'n') + std::string(9, '\xb0'),
               std::string(26, 'n') + std::string(3, '\xb0')}),
    testsupport::casename());

// The ten-byte ID is one over the limit. Cut to "012345678" it would be a different ID, and two
// long ones could become the same, so --truncate does not apply to this column and the row is
// refused.
TEST(Import, NeverCutsAnId) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"--truncate", "-"}, "id\n0123456789\n");
    EXPECT_EQ(ran.status, 1);
    EXPECT_FALSE(directory.exists(records::datafilename));
}

// The add screen's dialogue for the ID "X9": up to its name prompt, then the rest of the record.
std::string addtoname() { return startscript() + choose(1) + lines({"first", "X9"}); }
// Answers the 17 fields that follow the ID, one for each remaining column of the 18, beginning
// with the name. The closing "n" has no line break behind it.
std::string restofrecord() {
    std::string rest;
    for (int field = 0; field < 17; ++field) {
        rest += "f\n";
    }
    return rest + "n";
}

// The ID is checked again when the add is saved. At the time X9 was typed it was still free; the
// import then takes it while the operator is at the name prompt, and the finished add must be
// turned away.
TEST(Import, BesideAnAddOfTheSameIdThatWasAskedFirstTheAddIsRefused) {
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(existing()));
    conversation operatorsession(directory, {programpath()});
    operatorsession.type(addtoname());
    // Fixes the order of events. The name prompt shows that the session has already accepted X9;
    // without waiting for it, the import might get in first and the test would exercise a
    // different case.
    ASSERT_TRUE(operatorsession.waitfor("ENTER PRISONER NAME: ")) << operatorsession.printed();
    // Status 0 here also shows that an operator sitting at a prompt does not hold up an import.
    outcome imported = runtool(directory, "prisonrec-import", {"-"}, "id,name\nX9,Imported\n");
    ASSERT_EQ(imported.status, 0) << imported.errors;
    operatorsession.type(restofrecord());
    ASSERT_TRUE(operatorsession.waitfor("\n\tTHE RECORD ALREADY EXISTS."))
        << operatorsession.printed();
    operatorsession.type("k6\nz");
    operatorsession.finish();
    std::vector<prisoner> after = existing();
    after.push_back(makerecord("X9", "Imported"));
    // One X9 is on file, the imported one. None of the "f" answers typed into the session may have
    // reached the disk.
    EXPECT_EQ(directory.read(records::datafilename), bytesof(after));
}

// The same clash the other way round: here the add is complete before the import starts, so the
// import is the one refused.
TEST(Import, AfterAnAddOfTheSameIdTheImportIsRefused) {
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(existing()));
    conversation operatorsession(directory, {programpath()});
    operatorsession.type(addtoname() + restofrecord());
    // The import may only start after this message, since before it the new record need not be in
    // the file.
    ASSERT_TRUE(operatorsession.waitfor("YOUR RECORD IS ADDED...")) << operatorsession.printed();
    // Read back from the disk rather than built here, so the later comparison holds whatever the
    // add screen stored in its fields.
    std::string added = directory.read(records::datafilename);
    outcome imported = runtool(directory, "prisonrec-import", {"-"}, "id,name\nX9,Imported\n");
    EXPECT_EQ(imported.status, 1);
    EXPECT_NE(imported.errors.find("the ID \"X9\" is already the ID of record 3"),
              std::string::npos)
        << imported.errors;
    operatorsession.type("k6\nz");
    operatorsession.finish();
    EXPECT_EQ(directory.read(records::datafilename), added);
}

// An input of several megabytes, parsed in pieces at once: each row two lines long, its name a
// quoted field holding a quote and a line break, so that the cuts between pieces must fall
// outside quotes and the lines must be counted across pieces.
struct largeinput {
    const char *name;
    std::string lastrow; // after the rows P0 to P39999, empty for none
    int status;
    std::string said; // stands on standard error, or on standard output for status 0
    friend void PrintTo(const largeinput &row, std::ostream *out) { *out << row.name; }
};

class ImportInPieces : public testing::TestWithParam<largeinput> {};

constexpr int largerows = 40000;

std::string largecsv() {
    std::string csv = "id,name\r\n";
    for (int row = 0; row < largerows; ++row) {
        csv += "P" + std::to_string(row) + ",\"Na\"\"me\n" + std::to_string(row) + "\"\r\n";
    }
    return csv;
}

// The row appended last is parsed far from the rows it is compared with, so an ID met twice and a
// line number both have to be right across the whole input.
TEST_P(ImportInPieces, KeepsTheRowsTheirLinesAndTheFirstFault) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, largecsv() + GetParam().lastrow);
    EXPECT_EQ(ran.status, GetParam().status) << ran.errors;
    const std::string &said = GetParam().status == 0 ? ran.output : ran.errors;
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
    // One bad row at the very end is enough to refuse the 40000 good ones before it: not even the
    // data file is created.
    if (GetParam().status != 0) {
        EXPECT_FALSE(directory.exists(records::datafilename));
        return;
    }
    std::vector<prisoner> rows;
    for (int row = 0; row < largerows; ++row) {
        // The expected name holds a single quote character and a real line feed. A line break is
        // therefore allowed in a field, unlike the control characters refused above.
        rows.push_back(makerecord("P" + std::to_string(row), "Na\"me\n" + std::to_string(row)));
    }
    // Compared as a plain truth value so that a failure does not print two files of 40000 records.
    EXPECT_TRUE(directory.read(records::datafilename) == bytesof(rows));
}

INSTANTIATE_TEST_SUITE_P(
    Import, ImportInPieces,
    testing::Values(largeinput{"AllTaken", "", 0, "added 40000 records to filename"},
                    largeinput{"LastRowRepeatsAnId", "P7,x\r\n", 1,
                               "line 80002: the ID \"P7\" is already on line 16"},
                    largeinput{"LastRowIsNoCsv", "P40000,ab\"c\"\r\n", 1, "line 80002: not CSV"}),
    testsupport::casename());

// Two rows with a long run of empty lines between them, longer than a piece, so that the pieces
// are cut among the empty lines and the lines are counted across them.
struct emptylines {
    const char *name;
    std::string empty;   // one empty line's break
    std::string lastrow; // on the line after the second row, empty for none
    int status;
    std::string said; // stands on standard error, or on standard output for status 0
    friend void PrintTo(const emptylines &row, std::ostream *out) { *out << row.name; }
};

class ImportAmidEmptyLines : public testing::TestWithParam<emptylines> {};

constexpr int emptyrun = 1200000;

// Empty lines give no record and no error, yet each counts as a line. Building the whole input
// with one kind of break checks the counting for each kind; CR LF is two bytes but one line, even
// where a cut falls between them.
TEST_P(ImportAmidEmptyLines, CountsEveryLine) {
    workdir directory;
    std::string csv = "id,name" + GetParam().empty + "A1,x" + GetParam().empty;
    for (int line = 0; line < emptyrun; ++line) {
        csv += GetParam().empty;
    }
    // B2 comes after the long run, and the optional faulty row directly below it, so the line
    // number in that row's message gives away any break counted twice or missed.
    csv += "B2,y" + GetParam().empty + GetParam().lastrow;
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, csv);
    EXPECT_EQ(ran.status, GetParam().status) << ran.errors;
    const std::string &said = GetParam().status == 0 ? ran.output : ran.errors;
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
    if (GetParam().status == 0) {
        EXPECT_TRUE(directory.read(records::datafilename) ==
                    bytesof({makerecord("A1", "x"), makerecord("B2", "y")}));
    } else {
        EXPECT_FALSE(directory.exists(records::datafilename));
    }
}

// The header is line 1, A1 line 2, the empty lines 3 to 1200002, B2 line 1200003.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportAmidEmptyLines,
    testing::Values(emptylines{.name = "LineFeeds",
                               .empty = "\n",
                               .lastrow = "",
                               .status = 0,
                               .said = "added 2 records to filename"},
                    emptylines{.name = "CarriageReturnLineFeeds",
                               .empty = "\r\n",
                               .lastrow = "C3,x,y\r\n",
                               .status = 1,
                               .said = "line 1200004: 3 fields, but the header names 2 columns"},
                    emptylines{.name = "CarriageReturns",
                               .empty = "\r",
                               .lastrow = "B2,z\r",
                               .status = 1,
                               .said = "line 1200004: the ID \"B2\" is already on line 1200003"}),
    testsupport::casename());

} // namespace

namespace {

// Line ends and a byte order mark as spreadsheets write them: the same records as plain LF.
struct spreadsheetinput {
    const char *name;
    std::string csv;
    friend void PrintTo(const spreadsheetinput &row, std::ostream *out) { *out << row.name; }
};

class ImportFromSpreadsheets : public testing::TestWithParam<spreadsheetinput> {};

// Three spellings of one table must give identical bytes on disk. The byte order mark has to be
// dropped before the header is read, as it would otherwise belong to the first column's name and
// "id" would not be recognised.
TEST_P(ImportFromSpreadsheets, GivesTheRecordsOfPlainCsv) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"-"}, GetParam().csv);
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.output, "prisonrec-import: added 2 records to filename\n");
    EXPECT_EQ(directory.read(records::datafilename),
              bytesof({makerecord("C3", "Smith, J"), makerecord("D4", "x")}));
}

// The last case ends without a line break, so the row D4,x must be taken at the end of the input
// as well.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportFromSpreadsheets,
    testing::Values(
        spreadsheetinput{"ByteOrderMark", "\xef\xbb\xbfid,name\r\nC3,\"Smith, J\"\r\nD4,x\r\n"},
        spreadsheetinput{"BareCarriageReturns", "id,name\rC3,\"Smith, J\"\rD4,x\r"},
        spreadsheetinput{"MarkAndBareReturns", "\xef\xbb\xbfid,name\rC3,\"Smith, J\"\rD4,x"}),
    testsupport::casename());

// Standard input closed, or the report on a full device: the import failed, status 2.
struct brokenstream {
    const char *name;
    std::string redirection; // for the shell
    std::string said;
    friend void PrintTo(const brokenstream &row, std::ostream *out) { *out << row.name; }
};

class ImportStreams : public testing::TestWithParam<brokenstream> {};

TEST_P(ImportStreams, FailWithTheReason) {
    workdir directory;
    directory.write("in.csv", "id\nC3\n");
    // The shell is there only to set up the redirection. The program's path and its argument
    // travel as $0 and $1, so the shell does not interpret them, and exec puts the tool in the
    // shell's place, so the status is the tool's own. A redirection starting with "<" needs "-" to
    // make the tool read standard input; the others read in.csv, so that only the report can fail.
    outcome ran = runasis(directory, "",
                          {"/bin/sh", "-c", "exec \"$0\" \"$1\" " + GetParam().redirection,
                           programpath("prisonrec-import"),
                           GetParam().redirection.starts_with("<") ? "-" : "in.csv"});
    EXPECT_EQ(ran.status, 2) << ran.errors;
    EXPECT_NE(ran.errors.find(GetParam().said), std::string::npos) << ran.errors;
}

// The forms <&- and >&- close a stream before the tool starts. On /dev/full a write fails as if
// the disk had no room, which may show only when buffered output is flushed.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportStreams,
    testing::Values(brokenstream{"InputClosed", "<&-", "standard input cannot be read"},
                    brokenstream{"ReportOnAFullDevice", ">/dev/full",
                                 "the report cannot be written"},
                    brokenstream{"ReportClosed", ">&-", "the report cannot be written"}),
    testsupport::casename());

// One way of writing the same two records. The cases that name no delimiter leave the choice to
// the tool.
struct delimitedrow {
    const char *name;
    std::string csv;
    std::vector<std::string> arguments = {}; // before the input's name
    friend void PrintTo(const delimitedrow &row, std::ostream *out) { *out << row.name; }
};

class ImportDelimited : public testing::TestWithParam<delimitedrow> {};

// The same two records, from files as spreadsheets and people write them: the delimiter taken
// from the header line (or given), the names in any letter case.
TEST_P(ImportDelimited, GivesTheSameRecords) {
    workdir directory;
    std::vector<std::string> arguments = GetParam().arguments;
    arguments.push_back("-");
    outcome ran = runtool(directory, "prisonrec-import", arguments, GetParam().csv);
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.output, "prisonrec-import: added 2 records to filename\n");
    // The values hold all three delimiters as data: a comma in the first name, a semicolon in its
    // crime and a tab in the second crime. Whichever one splits the file, one value needs quotes
    // and the other two must come through unsplit.
    prisoner first = makerecord("C3", "Smith, J");
    records::setfield(first.crime, "a;b");
    prisoner second = makerecord("D4", "Jos\xc3\xa9");
    records::setfield(second.crime, "tab\there");
    EXPECT_EQ(directory.read(records::datafilename), bytesof({first, second}));
}

// In Commas the name "Smith, J" is quoted and a;b stands bare; in Semicolons it is the other way
// round. The header names match in any letter case and also when they are quoted.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportDelimited,
    testing::Values(
        delimitedrow{.name = "Commas",
                     .csv = "id,name,crime\n\"C3\",\"Smith, J\",a;b\nD4,Jos\xc3\xa9,tab\there\n"},
        delimitedrow{.name = "Semicolons",
                     .csv = "id;name;crime\nC3;Smith, J;\"a;b\"\nD4;Jos\xc3\xa9;tab\there\n"},
        delimitedrow{.name = "Tabs",
                     .csv = "id\tname\tcrime\nC3\tSmith, J\ta;b\nD4\tJos\xc3\xa9\t\"tab\there\"\n"},
        // As a spreadsheet saves "CSV UTF-8" where the decimal sign is a comma.
        delimitedrow{
            .name = "SpreadsheetsSemicolons",
            .csv = "\xef\xbb\xbf\"ID\";\"Name\";\"Crime\"\r\n\"C3\";\"Smith, J\";\"a;b\"\r\n"
                   "\"D4\";\"Jos\xc3\xa9\";\"tab\there\"\r\n"},
        delimitedrow{.name = "MixedCaseHeader",
                     .csv = "Id,NAME,cRiMe\nC3,\"Smith, J\",a;b\nD4,Jos\xc3\xa9,tab\there\n"},
        // One column: every delimiter splits the header alike, and the comma is taken.
        delimitedrow{.name = "TabGiven",
                     .csv = "id\tname\tcrime\nC3\tSmith, J\ta;b\nD4\tJos\xc3\xa9\t\"tab\there\"\n",
                     .arguments = {"--delimiter=tab"}},
        delimitedrow{.name = "SemicolonGiven",
                     .csv = "id;name;crime\nC3;Smith, J;\"a;b\"\nD4;Jos\xc3\xa9;tab\there\n",
                     .arguments = {"--delimiter", ";"}}),
    testsupport::casename());

// One input for a dry run and what it must answer. The status decides which of the two streams is
// searched for the text.
struct dryrow {
    const char *name;
    std::string csv;
    int status;
    std::string said; // on standard output where it is 0, on standard error otherwise
    friend void PrintTo(const dryrow &row, std::ostream *out) { *out << row.name; }
};

class ImportDryRun : public testing::TestWithParam<dryrow> {};

// A dry run checks every row as an import does, against the file's IDs too, and says what it
// would do; the data file, the trail and the directory are as they were, and the lock is free.
TEST_P(ImportDryRun, ChecksEverythingAndWritesNothing) {
    workdir directory;
    // A real import comes first, so that there is a data file and a trail that could be changed,
    // and IDs for the rows to clash with: B2 becomes record 2.
    outcome first = runtool(directory, "prisonrec-import", {"-"}, "id,name\nA1,First\nB2,Second\n");
    ASSERT_EQ(first.status, 0) << first.errors;
    std::string records = directory.read(records::datafilename);
    std::string trail = directory.read("prisonrec.audit");
    // The first ls covers each entry, hidden ones included, with size, mode and full time stamps;
    // the second covers the directory itself. A temporary file created and removed again would
    // leave no entry behind but would change the directory's time.
    const std::vector<std::string> listing = {
        "/bin/sh", "-c", "ls -lA --time-style=full-iso && ls -ld --time-style=full-iso ."};
    std::string before = runasis(directory, "", listing).output;
    outcome ran = runtool(directory, "prisonrec-import", {"--dry-run", "-"}, GetParam().csv);
    EXPECT_EQ(ran.status, GetParam().status);
    EXPECT_NE((GetParam().status == 0 ? ran.output : ran.errors).find(GetParam().said),
              std::string::npos)
        << ran.output << ran.errors;
    EXPECT_EQ(directory.read(records::datafilename), records);
    EXPECT_EQ(directory.read("prisonrec.audit"), trail);
    // The contents were compared above; this also catches a file rewritten with the same bytes, by
    // its new time stamp.
    EXPECT_EQ(runasis(directory, "", listing).output, before);
    EXPECT_FALSE(changelocked(directory));
}

// The refusals carry the same words as those of a real import. WouldCut is refused since
// --truncate is not given: 40 bytes against the 29 allowed.
INSTANTIATE_TEST_SUITE_P(
    Import, ImportDryRun,
    testing::Values(
        dryrow{.name = "WouldAdd",
               .csv = "id,name\nC3,Third\nD4,Fourth\n",
               .status = 0,
               .said = "prisonrec-import: would add 2 records to filename; a dry run, nothing "
                       "written\n"},
        dryrow{.name = "WouldCut",
               .csv = "id,name\nC3," + std::string(40, 'n') + "\n",
               .status = 1,
               .said = "line 2: column name: 40 bytes, at most 29"},
        dryrow{.name = "IdInTheFile",
               .csv = "id\nC3\nB2\n",
               .status = 1,
               .said = "line 3: the ID \"B2\" is already the ID of record 2 of filename\n"
                       "prisonrec-import: 1 rows refused; nothing imported\n"},
        dryrow{.name = "UnknownColumn",
               .csv = "id,shoesize\nC3,44\n",
               .status = 1,
               .said = "unknown column \"shoesize\""}),
    testsupport::casename());

// With both options the long name is no reason to refuse: the cut is counted in the report but
// made nowhere. In a fresh directory neither the data file nor the trail may appear.
TEST(Import, DryRunSaysWhatTruncateWouldCut) {
    workdir directory;
    outcome ran = runtool(directory, "prisonrec-import", {"--dry-run", "--truncate", "-"},
                          "id,name\nC3," + std::string(40, 'n') + "\n");
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.output, "prisonrec-import: would add 1 records to filename (1 fields cut to "
                          "their width); a dry run, nothing written\n");
    EXPECT_FALSE(directory.exists(records::datafilename));
    EXPECT_FALSE(directory.exists("prisonrec.audit"));
}

// Without --from-spreadsheet a guard is text like any other; with it, exactly the guards are
// taken back.
TEST(Import, FromSpreadsheetTakesBackOnlyTheGuards) {
    // The phone has a quote before "+" at the start, one before "-" after a semicolon and one
    // before "=" after a blank. The name starts with two quotes and has another inside the word.
    std::string csv = "id,name,phone\n\"A1\",\"''it's\",\"'+34 612;'-1 '=x\"\n";
    workdir plain;
    ASSERT_EQ(runtool(plain, "prisonrec-import", {"-"}, csv).status, 0);
    prisoner kept = makerecord("A1", "''it's");
    records::setfield(kept.phone, "'+34 612;'-1 '=x");
    EXPECT_EQ(plain.read(records::datafilename), bytesof(kept));
    // A second directory, because the first already holds A1 and would refuse the same row.
    workdir unguarded;
    ASSERT_EQ(runtool(unguarded, "prisonrec-import", {"--from-spreadsheet", "-"}, csv).status, 0);
    // Just one of the two leading quotes goes, giving 'it's, and the quote inside the word stays.
    // In the phone the quotes before "+" and "-" go, while the one before "=" stays.
    prisoner taken = makerecord("A1", "'it's");
    // Only where a cell may begin: not after the blank.
    records::setfield(taken.phone, "+34 612;-1 '=x");
    EXPECT_EQ(unguarded.read(records::datafilename), bytesof(taken));
}

} // namespace
