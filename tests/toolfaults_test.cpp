// Faults injected into the system calls of an import and of a repair, the two tools that change
// the data file: each call failing in turn, once and from then on, and the process killed at
// each call. After every run the data file is byte for byte the old one or the new one, a
// failure leaves no "temp" behind, and the tool says it succeeded only when the new one stands.
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/faults.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

struct toolrun {
    const char *name;
    std::vector<std::string> command; // the tool and its arguments
    std::string input;                // a file "in.csv" in the directory, when not empty
    std::string before;               // the data file before
    std::string after;                // and after
    // The statuses of a run that made the change: a repair that cannot read the settings file
    // mends the data file and still says that something is wrong.
    std::set<int> done;
    friend void PrintTo(const toolrun &row, std::ostream *out) { *out << row.name; }
};

// Three records with a text in every field.
std::vector<prisoner> filledthree() {
    return {samplerecord("A1", 'a'), samplerecord("B2", 'b'), samplerecord("C3", 'c')};
}

toolrun importing() {
    std::vector<prisoner> after = filledthree();
    after.push_back(makerecord("D4", "Four"));
    after.push_back(makerecord("E5", "Five, Jr"));
    return {.name = "Import",
            .command = {"prisonrec-import", "in.csv"},
            .input = "id,name\r\nD4,Four\r\nE5,\"Five, Jr\"\r\n",
            .before = bytesof(filledthree()) + "torn",
            .after = bytesof(after),
            .done = {0}};
}

// Into a data file with no whole record, whose new contents are the staged rows themselves.
toolrun importingintoempty() {
    toolrun row = importing();
    row.name = "ImportIntoEmpty";
    row.before = "torn";
    row.after = bytesof({makerecord("D4", "Four"), makerecord("E5", "Five, Jr")});
    return row;
}

toolrun repairing() {
    std::vector<prisoner> damaged = filledthree();
    damaged[1] = withleftovers(damaged[1]);
    return {.name = "Repair",
            .command = {"prisonrec-check", "--repair"},
            .input = "",
            .before = bytesof(damaged) + "torn",
            .after = bytesof(filledthree()),
            .done = {0, 1}};
}

class ToolFaults : public testing::TestWithParam<toolrun> {
public:
    // Runs the tool in a fresh directory under strace, with the fault where one is given.
    outcome run(const workdir &directory, std::string_view fault = "") {
        const toolrun &row = GetParam();
        directory.write(records::datafilename, row.before);
        setmode(directory, records::datafilename, 0600);
        writetestsettings(directory);
        if (!row.input.empty()) {
            directory.write("in.csv", row.input);
        }
        std::vector<std::string> command = traced(tracing(directory, fault), row.command.front());
        command.insert(command.end(), row.command.begin() + 1, row.command.end());
        return runasis(directory, "", command);
    }

    void checkleft(const workdir &directory, const outcome &ran, const std::string &fault,
                   bool killed) {
        ASSERT_FALSE(ran.timedout) << fault;
        std::string now = directory.read(records::datafilename);
        bool before = now == GetParam().before;
        bool after = now == GetParam().after;
        EXPECT_TRUE(before || after) << fault << ": the data file is neither old nor new";
        bool said = GetParam().done.contains(ran.status);
        if (said) {
            EXPECT_TRUE(after) << fault << ": success for what did not happen";
        }
        // A failed read of the environment leaves the sanitizers' runtime without its options,
        // and its leak check then fails the run at exit under the tracer, after the tool's work.
        bool runtimefailed = ran.errors.find("Sanitizer has encountered") != std::string::npos;
        // A check or an import whose report could not be written fails, whatever it mended or
        // added (the records go out by pwrite64 and copy_file_range; write carries only what the
        // tool prints).
        bool reportlost = ran.status == 2 && fault.starts_with("write:");
        if (killed) {
            checkdecided(directory, fault);
        }
        if (!killed) {
            EXPECT_FALSE(directory.exists(records::tempfilename)) << fault << ": temp left";
            EXPECT_TRUE(!after || said || runtimefailed || reportlost)
                << fault << ": done, but said it failed";
        }
    }

    // The next change, a login, decides a change the kill left in doubt, made or not: the trail
    // then verifies with nothing in doubt and no finding.
    static void checkdecided(const workdir &directory, const std::string &fault) {
        outcome next = runasis(directory, startscript() + endsession());
        EXPECT_EQ(next.status, 0) << fault << ": " << next.errors;
        outcome verified = runtool(directory, "prisonrec-audit", {"--verify"});
        EXPECT_EQ(verified.status, 0) << fault << ": " << verified.output << verified.errors;
        EXPECT_EQ(occurrences(verified.output, "\n"), 2u) << fault << ": " << verified.output;
    }

    // The calls of a clean run, which must have made the change.
    std::vector<std::string> cleancalls() {
        workdir clean;
        outcome ran = run(clean);
        EXPECT_EQ(ran.status, 0) << ran.errors;
        EXPECT_EQ(clean.read(records::datafilename), GetParam().after);
        return tracedcalls(clean.pathof("trace"));
    }
};

TEST_P(ToolFaults, EachCallFailingLeavesOldOrNewFile) {
    std::size_t injected =
        sweep(failures(cleancalls()), std::bind_front(&ToolFaults::run, this),
              [this](const workdir &directory, const outcome &ran, const std::string &fault) {
                  checkleft(directory, ran, fault, false);
              });
    EXPECT_GT(injected, 0U) << "the clean run made no call to fail";
    std::cout << GetParam().name << ": " << injected << " failing calls injected\n";
}

TEST_P(ToolFaults, KillAtEachCallLeavesOldOrNewFile) {
    std::size_t killed =
        sweep(kills(cleancalls()), std::bind_front(&ToolFaults::run, this),
              [this](const workdir &directory, const outcome &ran, const std::string &fault) {
                  checkleft(directory, ran, fault, true);
              });
    EXPECT_GT(killed, 0U) << "the clean run left no trace";
    std::cout << GetParam().name << ": killed at each of " << killed << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolFaults,
                         testing::Values(importing(), importingintoempty(), repairing()),
                         testsupport::casename());

} // namespace
