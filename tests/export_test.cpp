// prisonrec-export: CSV read back by an independent reader (Python's csv module), JSON Lines
// read back by Python's json module, the spreadsheet guard, and export then import giving back
// the same file.
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// Reads CSV on its input with Python's csv module, strictly, and prints each row as its fields'
// bytes in hex, joined by '|'.
const char *pythoncsv = R"(
import csv, io, sys
rows = csv.reader(io.TextIOWrapper(sys.stdin.buffer, encoding='latin-1', newline=''), strict=True)
for row in rows:
    print('|'.join(field.encode('latin-1').hex() for field in row))
)";

// Reads JSON Lines and prints each object's values as their UTF-8 bytes in hex, with its keys.
const char *pythonjson = R"(
import json, sys
for line in sys.stdin.buffer.read().decode('utf-8').split('\n')[:-1]:
    print('|'.join(key + '=' + value.encode('utf-8').hex() for key, value in json.loads(line).items()))
)";

std::string hex(std::string_view bytes) {
    std::string text;
    for (char c : bytes) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned char>(c));
        text += pair;
    }
    return text;
}

// What the readers of CSV below print for the header and the records' texts.
std::string hexrows(const std::vector<prisoner> &list) {
    std::string rows;
    std::string header = fieldnames;
    for (std::size_t at = 0; at <= header.size(); ++at) {
        std::size_t comma = std::min(header.find(',', at), header.size());
        rows += (at > 0 ? "|" : "") + hex(header.substr(at, comma - at));
        at = comma;
    }
    rows += "\n";
    for (const std::vector<std::string> &texts : textsof(bytesof(list))) {
        for (std::size_t field = 0; field < texts.size(); ++field) {
            rows += (field > 0 ? "|" : "") + hex(texts[field]);
        }
        rows += "\n";
    }
    return rows;
}

outcome python(const workdir &directory, const char *script, std::string_view input) {
    return runasis(directory, input, {"/usr/bin/python3", "-c", script});
}

// Records whose texts hold what CSV must quote, blanks at their ends, and bytes that are no UTF-8.
std::vector<prisoner> awkwardrecords() {
    prisoner first = samplerecord("A1", 'a');
    records::setfield(first.name, "Smith, John");
    records::setfield(first.crime, "said \"no\" twice");
    records::setfield(first.conviction, "line one\r\nline two\nthree\rfour");
    records::setfield(first.place, "  blanks kept  ");
    prisoner second = makerecord("B2", "caf\xc3\xa9 \xff\xfe");
    records::setfield(second.phone, "\"");
    return {first, second, makerecord("C3")};
}

TEST(Export, CsvReadBackByAnIndependentReaderGivesEveryTextByteForByte) {
    workdir directory;
    std::vector<prisoner> list = awkwardrecords();
    directory.write(records::datafilename, bytesof(list) + "torn tail");
    outcome exported = runtool(directory, "prisonrec-export");
    ASSERT_EQ(exported.status, 0) << exported.errors;
    ASSERT_TRUE(exported.output.starts_with(fieldnames + "\r\n"));
    outcome read = python(directory, pythoncsv, exported.output);
    ASSERT_EQ(read.status, 0) << read.errors;
    EXPECT_EQ(read.output, hexrows(list));
}

TEST(Export, CsvQuotesOnlyWhatNeedsItAndEndsLinesWithCrLf) {
    workdir directory;
    prisoner record = makerecord("A1", "Smith, J");
    records::setfield(record.crime, "x\"y");
    records::setfield(record.phone, "555 01");
    directory.write(records::datafilename, bytesof(record));
    outcome exported = runtool(directory, "prisonrec-export", {"--format=csv"});
    EXPECT_EQ(exported.output,
              fieldnames + "\r\nA1,\"Smith, J\",,,,,,,\"x\"\"y\",,,,,,,,,555 01\r\n");
}

TEST(Export, JsonLinesReplacesBytesThatAreNoUtf8AndSaysHowManyFields) {
    workdir directory;
    std::vector<prisoner> list = awkwardrecords();
    directory.write(records::datafilename, bytesof(list));
    outcome exported = runtool(directory, "prisonrec-export", {"--format=jsonl"});
    ASSERT_EQ(exported.status, 0);
    EXPECT_EQ(exported.errors, "prisonrec-export: 1 fields held bytes that are not UTF-8; each "
                               "bad sequence is written as one U+FFFD\n");
    outcome read = python(directory, pythonjson, exported.output);
    ASSERT_EQ(read.status, 0) << read.errors;
    EXPECT_EQ(occurrences(read.output, "\n"), 3u);
    // "café" kept, each of the two bad bytes one U+FFFD.
    EXPECT_NE(read.output.find("name=" + hex("caf\xc3\xa9 \xef\xbf\xbd\xef\xbf\xbd") + "|"),
              std::string::npos)
        << read.output;
    EXPECT_NE(read.output.find("crime=" + hex("said \"no\" twice") + "|"), std::string::npos);
    EXPECT_TRUE(read.output.starts_with("id=" + hex("A1") + "|name=")) << read.output;
}

struct formularow {
    const char *name;
    std::string text;
    std::string guarded;   // the CSV field with --for-spreadsheet
    std::string unguarded; // without it
    friend void PrintTo(const formularow &row, std::ostream *out) { *out << row.name; }
};

class Spreadsheet : public testing::TestWithParam<formularow> {};

// With --for-spreadsheet the file begins with UTF-8's byte order mark, every field is quoted,
// and a guard stands wherever a spreadsheet that splits on commas, semicolons or tabs could
// begin a cell with a formula or with the ' that it hides. Imported back with
// --from-spreadsheet, the guards are taken back and the file is the same, byte for byte.
TEST_P(Spreadsheet, GuardsFormulaStartsOnlyWhenAsked) {
    workdir directory;
    std::string records = bytesof(makerecord("A1", GetParam().text));
    directory.write(records::datafilename, records);
    std::string header = fieldnames + "\r\n";
    std::string emptyfields;
    for (int field = 0; field < 16; ++field) {
        emptyfields += ",\"\"";
    }
    outcome guarded = runtool(directory, "prisonrec-export", {"--for-spreadsheet"});
    EXPECT_EQ(guarded.output,
              "\xef\xbb\xbf" + header + "\"A1\"," + GetParam().guarded + emptyfields + "\r\n");
    EXPECT_EQ(runtool(directory, "prisonrec-export").output,
              header + "A1," + GetParam().unguarded + std::string(16, ',') + "\r\n");
    workdir back;
    outcome imported =
        runtool(back, "prisonrec-import", {"--from-spreadsheet", "-"}, guarded.output);
    ASSERT_EQ(imported.status, 0) << imported.errors;
    EXPECT_EQ(back.read(records::datafilename), records);
}

INSTANTIATE_TEST_SUITE_P(
    Export, Spreadsheet,
    testing::Values(formularow{"Equals", "=1+1", "\"'=1+1\"", "=1+1"},
                    formularow{"Plus", "+49 30", "\"'+49 30\"", "+49 30"},
                    formularow{"Minus", "-5", "\"'-5\"", "-5"},
                    formularow{"At", "@x", "\"'@x\"", "@x"},
                    formularow{"Tab", "\tx", "\"'\tx\"", "\tx"},
                    formularow{"CarriageReturn", "\rx", "\"'\rx\"", "\"\rx\""},
                    formularow{"CommaAfter", "=a,b", "\"'=a,b\"", "\"=a,b\""},
                    formularow{"AfterSemicolons", ";=cmd|' /C calc'!A0;",
                               "\";'=cmd|' /C calc'!A0;\"", ";=cmd|' /C calc'!A0;"},
                    formularow{"AfterATab", "a\t+1", "\"a\t'+1\"", "a\t+1"},
                    formularow{"AfterAComma", "x,-1", "\"x,'-1\"", "\"x,-1\""},
                    formularow{"TabAfterTab", "a\t\t@b", "\"a\t'\t'@b\"", "a\t\t@b"},
                    formularow{"QuoteInside", "a\"b;=c", "\"a\"\"b;'=c\"", "\"a\"\"b;=c\""},
                    formularow{"Inside", "a=b", "\"a=b\"", "a=b"},
                    // A ' that begins a cell is a spreadsheet's sign of a text, which it hides.
                    formularow{"Apostrophe", "'x", "\"''x\"", "'x"},
                    formularow{"ApostropheBeforeEquals", "'=x", "\"''=x\"", "'=x"},
                    formularow{"ApostropheAfterSemicolon", "a;'b", "\"a;''b\"", "a;'b"},
                    formularow{"ApostropheInside", "it's", "\"it's\"", "it's"},
                    formularow{"ApostropheAtTheEnd", "x,'", "\"x,''\"", "\"x,'\""},
                    formularow{"Empty", "", "\"\"", ""}),
    testsupport::casename());

TEST(Export, ThenImportIntoAnEmptyDirectoryGivesTheSameFile) {
    workdir from;
    std::vector<prisoner> list = awkwardrecords();
    list.push_back(samplerecord("D4", 'd'));
    from.write(records::datafilename, bytesof(list));
    outcome exported = runtool(from, "prisonrec-export");
    ASSERT_EQ(exported.status, 0);
    workdir to;
    outcome imported = runtool(to, "prisonrec-import", {"-"}, exported.output);
    ASSERT_EQ(imported.status, 0) << imported.errors;
    EXPECT_EQ(imported.output, "prisonrec-import: added 4 records to filename\n");
    EXPECT_EQ(to.read(records::datafilename), bytesof(list));
    EXPECT_EQ(to.mode(records::datafilename), 0600u);
}

TEST(Export, MissingDataFileGivesTheHeaderOnly) {
    workdir directory;
    outcome exported = runtool(directory, "prisonrec-export");
    EXPECT_EQ(exported.output, fieldnames + "\r\n");
    EXPECT_EQ(exported.status, 0);
    EXPECT_FALSE(directory.exists(records::datafilename));
}

// The header cannot be written: no record is read, and the reason is the header's.
TEST(Export, FullOutputFailsWithTheReason) {
    workdir directory;
    directory.write(records::datafilename,
                    bytesof(std::vector<prisoner>(30000, makerecord("A1", "Name"))));
    setmode(directory, records::datafilename, 0600);
    outcome exported =
        runasis(directory, "",
                {"/bin/sh", "-c", "exec " + programpath("prisonrec-export") + " >/dev/full"});
    EXPECT_EQ(exported.status, 2);
    EXPECT_EQ(exported.errors,
              "prisonrec-export: standard output cannot be written (No space left on device)\n");
}

// Reads CSV as a spreadsheet's "CSV UTF-8" with Python's csv module (the byte order mark taken by
// the encoding, the delimiter its first argument) and prints each row as its fields' bytes in hex.
const char *pythonsheet = R"(
import csv, io, sys
text = io.TextIOWrapper(sys.stdin.buffer, encoding='utf-8-sig', errors='surrogateescape', newline='')
for row in csv.reader(text, delimiter=sys.argv[1], strict=True):
    print('|'.join(field.encode('utf-8', 'surrogateescape').hex() for field in row))
)";

struct sheetrow {
    const char *name;
    std::vector<std::string> arguments;
    std::string delimiter;
    bool bom; // the file begins with UTF-8's byte order mark
    friend void PrintTo(const sheetrow &row, std::ostream *out) { *out << row.name; }
};

class Delimited : public testing::TestWithParam<sheetrow> {};

// Texts that hold every delimiter, quotes, line breaks and letters beyond ASCII, none of them
// where a guard would go: what a spreadsheet reads is the text itself, and what the import reads
// back is the file.
TEST_P(Delimited, ReadBackAsSpreadsheetsReadGivesEveryText) {
    workdir directory;
    prisoner first = samplerecord("A1", 'a');
    records::setfield(first.name, "Jos\xc3\xa9 Smith, J");
    records::setfield(first.crime, "said \"no\"; twice");
    records::setfield(first.conviction, "tab\there\r\nline two");
    prisoner second = makerecord("B2", "\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd \xcf\x83");
    records::setfield(second.place, "a,b;c\td");
    std::vector<prisoner> list = {first, second, makerecord("C3")};
    directory.write(records::datafilename, bytesof(list));
    outcome exported = runtool(directory, "prisonrec-export", GetParam().arguments);
    ASSERT_EQ(exported.status, 0) << exported.errors;
    EXPECT_EQ(exported.output.starts_with("\xef\xbb\xbf"), GetParam().bom);
    EXPECT_EQ(occurrences(exported.output, "\r\n"), occurrences(exported.output, "\n"));
    outcome read = runasis(directory, exported.output,
                           {"/usr/bin/python3", "-c", pythonsheet, GetParam().delimiter});
    ASSERT_EQ(read.status, 0) << read.errors;
    EXPECT_EQ(read.output, hexrows(list));
    // And imported back, its delimiter found from the header line: the same file.
    workdir back;
    std::vector<std::string> arguments = {"-"};
    if (GetParam().bom) {
        arguments.insert(arguments.begin(), "--from-spreadsheet");
    }
    outcome imported = runtool(back, "prisonrec-import", arguments, exported.output);
    ASSERT_EQ(imported.status, 0) << imported.errors;
    EXPECT_EQ(back.read(records::datafilename), bytesof(list));
}

INSTANTIATE_TEST_SUITE_P(
    Export, Delimited,
    testing::Values(
        sheetrow{.name = "Comma", .arguments = {}, .delimiter = ",", .bom = false},
        sheetrow{
            .name = "Semicolon", .arguments = {"--delimiter=;"}, .delimiter = ";", .bom = false},
        sheetrow{
            .name = "Tab", .arguments = {"--delimiter", "tab"}, .delimiter = "\t", .bom = false},
        sheetrow{.name = "SheetComma",
                 .arguments = {"--for-spreadsheet"},
                 .delimiter = ",",
                 .bom = true},
        sheetrow{.name = "SheetSemicolon",
                 .arguments = {"--for-spreadsheet", "--delimiter", ";"},
                 .delimiter = ";",
                 .bom = true},
        sheetrow{.name = "SheetTab",
                 .arguments = {"--for-spreadsheet", "--delimiter=\t"},
                 .delimiter = "\t",
                 .bom = true}),
    testsupport::casename());

// The IDs of the records an export wrote, in the format it wrote them.
std::vector<std::string> idsin(std::string_view format, const std::string &output) {
    std::vector<std::string> ids;
    std::string_view marker = format == "csv"     ? "\r\n"
                              : format == "jsonl" ? "{\"id\":\""
                                                  : "PRISONER'S ID IS: ";
    for (std::size_t at = output.find(marker); at != std::string::npos;
         at = output.find(marker, at)) {
        at += marker.size();
        std::size_t end = output.find_first_of(format == "text" ? "\n" : ",\"", at);
        if (end != std::string::npos && end > at) {
            ids.push_back(output.substr(at, end - at));
        }
    }
    return ids;
}

struct whererow {
    const char *name;
    std::vector<std::string> conditions;
    std::vector<std::string> ids; // chosen, in file order
    friend void PrintTo(const whererow &row, std::ostream *out) { *out << row.name; }
};

class Where : public testing::TestWithParam<whererow> {};

// Each condition chooses by a field's whole text (=) or a part of it (~), letters in any case
// by Unicode's folding; every --where must hold; the same records in every format. None chosen:
// status 1 and a line saying so.
TEST_P(Where, ChoosesTheSameRecordsInEveryFormat) {
    workdir directory;
    std::vector<prisoner> list = {
        makerecord("PR1", "Jos\xc3\xa9 Smith"),
        makerecord("PR2", "JOHN SMITHSON"),
        makerecord("PR3", "\xcf\x83\xcf\x89\xce\xba\xcf\x81\xce\xac\xcf\x84\xce\xb7\xcf\x82"),
        makerecord("PR4", "Ivan \xd0\x9f\xd0\xb5\xd1\x82\xd1\x80\xd0\xbe\xd0\xb2"),
        makerecord("XR15", "Stra\xc3\x9f"
                           "e"),
    };
    records::setfield(list[1].crime, "Theft");
    records::setfield(list[0].crime, "theft of a car");
    directory.write(records::datafilename, bytesof(list));
    for (std::string format : {"csv", "jsonl", "text"}) {
        std::vector<std::string> arguments = {"--format=" + format};
        for (const std::string &condition : GetParam().conditions) {
            arguments.push_back("--where");
            arguments.push_back(condition);
        }
        outcome exported = runtool(directory, "prisonrec-export", arguments);
        EXPECT_EQ(idsin(format, exported.output), GetParam().ids) << format << exported.output;
        EXPECT_EQ(exported.status, GetParam().ids.empty() ? 1 : 0) << format << exported.errors;
        EXPECT_EQ(exported.errors.empty(), !GetParam().ids.empty()) << exported.errors;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Export, Where,
    testing::Values(
        whererow{.name = "AccentedCapitals", .conditions = {"name~JOS\xc3\x89"}, .ids = {"PR1"}},
        whererow{
            .name = "WholeInAnyCase", .conditions = {"name=jos\xc3\xa9 SMITH"}, .ids = {"PR1"}},
        whererow{.name = "WholeIsNotAPart", .conditions = {"name=smith"}, .ids = {}},
        whererow{.name = "Part", .conditions = {"name~smith"}, .ids = {"PR1", "PR2"}},
        whererow{
            .name = "CombiningAccentTyped", .conditions = {"name~jose\xcc\x81"}, .ids = {"PR1"}},
        whererow{.name = "GreekFinalSigma",
                 .conditions = {"name=\xce\xa3\xce\xa9\xce\x9a\xce\xa1\xce\x86\xce\xa4\xce\x97"
                                "\xce\xa3"},
                 .ids = {"PR3"}},
        whererow{.name = "Cyrillic",
                 .conditions = {"name~\xd0\xbf\xd0\x95\xd0\xa2\xd0\xa0\xd0\x9e\xd0\x92"},
                 .ids = {"PR4"}},
        whererow{.name = "SharpS", .conditions = {"name=STRASSE"}, .ids = {"XR15"}},
        whererow{.name = "FieldNameInAnyCase", .conditions = {"CRIME=THEFT"}, .ids = {"PR2"}},
        whererow{.name = "EveryConditionHolds",
                 .conditions = {"name~smith", "crime~theft", "id~1"},
                 .ids = {"PR1"}},
        whererow{.name = "PartOfAnId", .conditions = {"id~r1"}, .ids = {"PR1", "XR15"}},
        whererow{.name = "EmptyWholeText",
                 .conditions = {"court="},
                 .ids = {"PR1", "PR2", "PR3", "PR4", "XR15"}},
        whererow{.name = "TextHoldsTheSigns", .conditions = {"name~a=b~c"}, .ids = {}}),
    testsupport::casename());

TEST(Export, WhereRefusesWhatIsNoCondition) {
    workdir directory;
    for (const char *wrong : {"shoesize=44", "name", "=x"}) {
        outcome exported = runtool(directory, "prisonrec-export", {"--where", wrong});
        EXPECT_EQ(exported.status, 2) << wrong;
        EXPECT_EQ(exported.output, "");
        EXPECT_NE(exported.errors.find("--where"), std::string::npos) << exported.errors;
    }
}

// The Unicode tables of the selection are small: under an address-space limit at which the
// plain export runs, a selection in any letter case runs too.
TEST(Export, WhereUnderASmallMemoryLimit) {
#ifdef PRISONREC_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs more address space than the limit here";
#else
    workdir directory;
    directory.write(records::datafilename, bytesof(makerecord("PR1", "Jos\xc3\xa9")));
    auto limited = [&](const std::vector<std::string> &arguments) {
        std::vector<std::string> command = {"/bin/sh", "-c", "ulimit -v 20000 && exec \"$@\"",
                                            "limited", programpath("prisonrec-export")};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return runasis(directory, "", command);
    };
    outcome plain = limited({});
    EXPECT_EQ(plain.status, 0) << plain.errors;
    outcome chosen = limited({"--where", "name~JOS\xc3\x89"});
    EXPECT_EQ(chosen.status, 0) << chosen.errors;
    EXPECT_EQ(chosen.output, plain.output);
#endif
}

// The text format: each record's ID, then the record as the menu's display shows it, and an
// empty line; control characters in caret notation.
TEST(Export, TextShowsEachRecordAsTheMenuDoes) {
    workdir directory;
    prisoner first = samplerecord("A1", 'a');
    prisoner second = makerecord("B2", "Jos\xc3\xa9");
    records::setfield(second.crime, "red\x1b[31m");
    directory.write(records::datafilename, bytesof(std::vector<prisoner>{first, second}));
    outcome exported = runtool(directory, "prisonrec-export", {"--format=text"});
    ASSERT_EQ(exported.status, 0) << exported.errors;
    prisoner shown = second;
    records::setfield(shown.crime, "red^[[31m");
    EXPECT_EQ(exported.output, "PRISONER'S ID IS: A1" + displayof(first) + "\n\n" +
                                   "PRISONER'S ID IS: B2" + displayof(shown) + "\n\n");
}

// The file named is written whole, mode 0600, or left as it was: a link is never written
// through, and a write that fails leaves no part of a file behind.
struct outputrow {
    const char *name;
    std::string path = "out.csv";
    std::string before = {};               // what is there before: "", "file", "link", "directory"
    std::vector<std::string> wrapper = {}; // runs the export; {} for itself
    int status = 0;
    std::string said = {}; // on standard error
    friend void PrintTo(const outputrow &row, std::ostream *out) { *out << row.name; }
};

class Output : public testing::TestWithParam<outputrow> {};

TEST_P(Output, IsWrittenWholeOrNotAtAll) {
    const outputrow &row = GetParam();
    workdir directory;
    directory.write(records::datafilename,
                    bytesof(std::vector<prisoner>(3000, samplerecord("A1", 'a'))));
    std::string expected = runtool(directory, "prisonrec-export").output;
    ASSERT_EQ(mkdir(directory.pathof("sub").c_str(), 0700), 0);
    if (row.before == "file") {
        directory.write(row.path, "the old export\n");
        setmode(directory, row.path, 0644);
    } else if (row.before == "link") {
        directory.write("target", "not to be written through\n");
        ASSERT_EQ(symlink("target", directory.pathof(row.path).c_str()), 0);
    } else if (row.before == "directory") {
        ASSERT_EQ(mkdir(directory.pathof(row.path).c_str(), 0700), 0);
    }
    const std::vector<std::string> listing = {"/bin/ls", "-a", ".", "sub"};
    std::string entriesbefore = runasis(directory, "", listing).output;
    std::vector<std::string> command = row.wrapper;
    command.insert(command.end(), {programpath("prisonrec-export"), "--output", row.path});
    outcome exported = runasis(directory, "", command);
    EXPECT_EQ(exported.status, row.status) << exported.errors;
    EXPECT_EQ(exported.output, "");
    EXPECT_EQ(exported.errors, row.said);
    if (row.status == 0) {
        EXPECT_EQ(directory.read(row.path), expected);
        EXPECT_EQ(directory.mode(row.path), 0600u);
        return;
    }
    EXPECT_EQ(runasis(directory, "", listing).output, entriesbefore);
    if (row.before == "records") {
        EXPECT_EQ(directory.read(row.path),
                  bytesof(std::vector<prisoner>(3000, samplerecord("A1", 'a'))));
    } else if (row.before == "file") {
        EXPECT_EQ(directory.read(row.path), "the old export\n");
    } else if (row.before == "link") {
        EXPECT_EQ(directory.read("target"), "not to be written through\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Export, Output,
    testing::Values(
        outputrow{.name = "New"}, outputrow{.name = "InADirectory", .path = "sub/out.csv"},
        outputrow{.name = "ReplacesAFile", .before = "file"},
        outputrow{.name = "Link",
                  .before = "link",
                  .status = 2,
                  .said = "prisonrec-export: out.csv is a symbolic link, which is never "
                          "written through; nothing written\n"},
        outputrow{.name = "LinkInADirectory",
                  .path = "sub/out.csv",
                  .before = "link",
                  .status = 2,
                  .said = "prisonrec-export: sub/out.csv is a symbolic link, which is never "
                          "written through; nothing written\n"},
        outputrow{.name = "Directory",
                  .before = "directory",
                  .status = 2,
                  .said = "prisonrec-export: out.csv is not a regular file; nothing written\n"},
        outputrow{.name = "TheRecords",
                  .path = "filename",
                  .before = "records",
                  .status = 2,
                  .said = "prisonrec-export: filename is a file of the records, never written "
                          "over; nothing written\n"},
        outputrow{.name = "TheTrailByAnotherPath",
                  .path = "sub/../prisonrec.audit",
                  .status = 2,
                  .said = "prisonrec-export: sub/../prisonrec.audit is a file of the records, "
                          "never written over; nothing written\n"},
        outputrow{.name = "NoSuchDirectory",
                  .path = "none/out.csv",
                  .status = 2,
                  .said = "prisonrec-export: none/out.csv cannot be written (No such file or "
                          "directory); nothing written\n"},
        outputrow{.name = "FileSizeLimit",
                  .before = "file",
                  .wrapper = {"/usr/bin/prlimit", "--fsize=100000"},
                  .status = 2,
                  .said = "prisonrec-export: out.csv cannot be written (File too large); nothing "
                          "written\n"}),
    testsupport::casename());

// On a device that fills up on the way (a tmpfs of 64 KiB, mounted in a namespace of its own):
// the old file stays, and no part of the new one is left. Skipped where nothing can be mounted.
TEST(Export, FullDeviceLeavesTheOldFileAndNoPart) {
    workdir directory;
    directory.write(records::datafilename,
                    bytesof(std::vector<prisoner>(3000, samplerecord("A1", 'a'))));
    ASSERT_EQ(mkdir(directory.pathof("small").c_str(), 0700), 0);
    std::string script = "mount -t tmpfs -o size=64k tmpfs small 2>/dev/null || exit 77\n"
                         "printf 'the old export\\n' > small/out.csv\n" +
                         programpath("prisonrec-export") +
                         " --output small/out.csv\n"
                         "status=$?\nls -a small\ncat small/out.csv\nexit $status\n";
    outcome ran = runasis(directory, "", {"/usr/bin/unshare", "-m", "/bin/sh", "-c", script});
    if (ran.status == 77) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.errors,
              "prisonrec-export: small/out.csv cannot be written (No space left on device); "
              "nothing written\n");
    EXPECT_EQ(ran.output, ".\n..\nout.csv\nthe old export\n");
}

} // namespace
