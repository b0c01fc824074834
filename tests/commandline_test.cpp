// The command line of every program: --help and --version answered on standard output with
// status 0 and nothing else done, any other argument refused in one line of usage on standard
// error with status 2.
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/program.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace testsupport;

// Runs each listed program with given arguments in a directory made for that one test, and
// compares exit status, standard output and standard error with a table row. rows() builds the
// main table, crossing the program list with shared cases and then adding cases for single
// programs; CommandLines plays one row per test. answers() crosses the same list with the two
// informational options for AnswerUnwritten, which sends standard output to a device that refuses
// every write. The tests share no state but the constant program list.
struct commandrow {
    std::string name;
    std::string program;
    std::vector<std::string> arguments;
    std::string stdoutstart; // the output begins with it; empty: no output at all
    // False demands that standard error stay empty, not merely that it lack a usage line.
    bool usageonstderr;
    int status;
    std::string named{}; // the argument the refusal names, when it matters
    // GoogleTest finds this by argument-dependent lookup and prints the row's name when a test
    // fails, instead of the raw bytes of the struct.
    friend void PrintTo(const commandrow &row, std::ostream *out) { *out << row.name; }
};

// A name added here gets every shared row in both tables. Each name is also the text expected
// after "usage: " and at the start of the version line.
const std::vector<std::string> programs = {"prisonrec",        "prisonrec-setup",
                                           "prisonrec-check",  "prisonrec-export",
                                           "prisonrec-import", "prisonrec-audit"};

// GoogleTest allows no hyphen in a parameter's test name, so each hyphen is dropped and the next
// letter raised: "prisonrec-setup" with "unknown-option" gives PrisonrecSetupUnknownOption.
std::string testname(const std::string &program, const std::string &what) {
    std::string name;
    bool upper = true;
    for (char c : program + "-" + what) {
        if (c == '-') {
            upper = true;
            continue;
        }
        // The offset works only for lowercase ASCII letters, so each part between hyphens must
        // begin with one; a digit there would become a control character.
        name += upper ? static_cast<char>(c - 'a' + 'A') : c;
        upper = false;
    }
    return name;
}

std::vector<commandrow> rows() {
    std::vector<commandrow> all;
    for (const std::string &program : programs) {
        auto row = [&](const std::string &what, const std::vector<std::string> &arguments,
                       const std::string &start, bool usage, int status,
                       const std::string &named = "") {
            all.push_back(
                {testname(program, what), program, arguments, start, usage, status, named});
        };
        row("help", {"--help"}, "usage: " + program, false, 0);
        // The newline belongs to the expected start, so a longer version such as 1.0.01 does not
        // match.
        row("version", {"--version"}, program + " 1.0.0\n", false, 0);
        row("unknown-option", {"--bogus"}, "", true, 2, "--bogus");
        row("short-option", {"-x"}, "", true, 2, "-x");
        row("stray-operands", {"stray", "operand"}, "", true, 2);
    }
    const std::string importing = "prisonrec-import";
    // The bad option follows an operand here, so a parser that stopped looking at options after
    // the first operand would fail these rows.
    all.push_back(
        {"ImportFileThenUnknownOption", importing, {"data.csv", "--bad"}, "", true, 2, "--bad"});
    all.push_back({"ImportFileThenShortOption", importing, {"data.csv", "-q"}, "", true, 2, "-q"});
    all.push_back({"CheckOperandThenOptionWithValue",
                   "prisonrec-check",
                   {"stray", "--repair=yes"},
                   "",
                   true,
                   2,
                   "--repair=yes"});
    const std::string exporting = "prisonrec-export";
    all.push_back({"ExportValueMissing", exporting, {"--format"}, "", true, 2});
    all.push_back({"ExportUnknownFormat", exporting, {"--format=xml"}, "", true, 2});
    all.push_back({"ExportSpreadsheetWithJson",
                   exporting,
                   {"--format=jsonl", "--for-spreadsheet"},
                   "",
                   true,
                   2});
    all.push_back({"ImportWithoutFile", "prisonrec-import", {}, "", true, 2});
    all.push_back({"CheckOptionWithValue", "prisonrec-check", {"--repair=yes"}, "", true, 2});
    const std::string auditing = "prisonrec-audit";
    all.push_back({"AuditUnknownFormat", auditing, {"--format=xml"}, "", true, 2});
    all.push_back({"AuditVerifyWithSelection", auditing, {"--verify", "--id", "A1"}, "", true, 2});
    all.push_back({"AuditRestoreNoNumber", auditing, {"--restore", "x7"}, "", true, 2});
    all.push_back({"AuditRestoreZero", auditing, {"--restore=0"}, "", true, 2});
    all.push_back({"AuditSinceNoTime", auditing, {"--since", "yesterday"}, "", true, 2});
    return all;
}

class CommandLines : public testing::TestWithParam<commandrow> {};

TEST_P(CommandLines, AnswerOrRefuseAndDoNothingElse) {
    const commandrow &row = GetParam();
    const std::string &program = row.program;
    workdir directory;
    writetestsettings(directory);
    std::vector<std::string> command = {programpath(program)};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    // Were the dialogue to start, this would log in and leave.
    outcome ran = runasis(directory, startscript() + endsession(), command);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, row.status) << ran.output << ran.errors;
    // Every string starts with the empty string, so an empty expectation needs its own exact
    // comparison to mean no output.
    if (row.stdoutstart.empty()) {
        EXPECT_EQ(ran.output, "");
    } else {
        EXPECT_TRUE(ran.output.starts_with(row.stdoutstart)) << ran.output;
    }
    if (row.usageonstderr) {
        EXPECT_EQ(occurrences(ran.errors, "\n"), 1u) << ran.errors;
        // The usage text may stand anywhere in the single line, which leaves room for the refusal
        // and the quoted argument before it.
        EXPECT_NE(ran.errors.find("usage: " + program), std::string::npos) << ran.errors;
        if (!row.named.empty()) {
            EXPECT_NE(ran.errors.find("'" + row.named + "'"), std::string::npos) << ran.errors;
        }
    } else {
        EXPECT_EQ(ran.errors, "");
    }
    EXPECT_FALSE(directory.exists(records::datafilename));
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, CommandLines, testing::ValuesIn(rows()),
                         testsupport::casename());

struct answercase {
    std::string name;
    std::string program;
    std::string option;
    friend void PrintTo(const answercase &row, std::ostream *out) { *out << row.name; }
};

std::vector<answercase> answers() {
    std::vector<answercase> all;
    for (const std::string &program : programs) {
        // Skipping two characters drops the leading hyphens, so "--help" adds "help" to the test
        // name.
        for (const char *option : {"--help", "--version"}) {
            all.push_back({testname(program, option + 2), program, option});
        }
    }
    return all;
}

class AnswerUnwritten : public testing::TestWithParam<answercase> {};

// An answer that cannot be written, as to a full disk, is not a success: one line on standard
// error says so.
TEST_P(AnswerUnwritten, FailsWithOneLine) {
    const answercase &row = GetParam();
    workdir directory;
    // The shell takes the words after its script as $0 and $1, here the program's path and the
    // option. With exec the program replaces the shell, so the status and standard error checked
    // below are its own. /dev/full opens normally but fails each write with "no space left".
    outcome ran = runasis(
        directory, "",
        {"/bin/sh", "-c", "exec \"$0\" \"$1\" >/dev/full", programpath(row.program), row.option});
    ASSERT_FALSE(ran.timedout);
    EXPECT_NE(ran.status, 0);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test:
    // the line must open with the program's own name and a colon.
    EXPECT_EQ(ran.errors.rfind(row.program + ": ", 0), 0U) << ran.errors;
    EXPECT_EQ(occurrences(ran.errors, "\n"), 1U) << ran.errors;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, AnswerUnwritten, testing::ValuesIn(answers()),
                         testsupport::casename());

} // namespace
