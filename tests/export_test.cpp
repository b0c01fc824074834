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
    std::string expected;
    std::string header = fieldnames;
    for (std::size_t at = 0; at <= header.size(); ++at) {
        std::size_t comma = std::min(header.find(',', at), header.size());
        expected += (at > 0 ? "|" : "") + hex(header.substr(at, comma - at));
        at = comma;
    }
    expected += "\n";
    for (const std::vector<std::string> &texts : textsof(bytesof(list))) {
        for (std::size_t field = 0; field < texts.size(); ++field) {
            expected += (field > 0 ? "|" : "") + hex(texts[field]);
        }
        expected += "\n";
    }
    EXPECT_EQ(read.output, expected);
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

// With --for-spreadsheet every field is quoted, and a guard stands wherever a spreadsheet that
// splits on commas, semicolons or tabs could begin a cell with a formula.
TEST_P(Spreadsheet, GuardsFormulaStartsOnlyWhenAsked) {
    workdir directory;
    directory.write(records::datafilename, bytesof(makerecord("A1", GetParam().text)));
    std::string header = fieldnames + "\r\n";
    std::string emptyfields;
    for (int field = 0; field < 16; ++field) {
        emptyfields += ",\"\"";
    }
    EXPECT_EQ(runtool(directory, "prisonrec-export", {"--for-spreadsheet"}).output,
              header + "\"A1\"," + GetParam().guarded + emptyfields + "\r\n");
    EXPECT_EQ(runtool(directory, "prisonrec-export").output,
              header + "A1," + GetParam().unguarded + std::string(16, ',') + "\r\n");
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

} // namespace
