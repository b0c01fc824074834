// Faults injected into the system calls of an import and of a repair, the two tools that change
// the data file: each call failing in turn, once and from then on, and the process killed at
// each call. After every run the data file is byte for byte the old one or the new one, a
// failure leaves no "temp" behind, and the tool says it succeeded only when the new one stands.
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <set>
#include <string>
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

std::vector<prisoner> threerecords() {
    return {samplerecord("A1", 'a'), samplerecord("B2", 'b'), samplerecord("C3", 'c')};
}

toolrun importing() {
    std::vector<prisoner> after = threerecords();
    after.push_back(makerecord("D4", "Four"));
    after.push_back(makerecord("E5", "Five, Jr"));
    return {"Import",
            {"prisonrec-import", "in.csv"},
            "id,name\r\nD4,Four\r\nE5,\"Five, Jr\"\r\n",
            bytesof(threerecords()) + "torn",
            bytesof(after),
            {0}};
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
    std::vector<prisoner> damaged = threerecords();
    damaged[1] = withleftovers(damaged[1]);
    return {"Repair",
            {"prisonrec-check", "--repair"},
            "",
            bytesof(damaged) + "torn",
            bytesof(threerecords()),
            {0, 1}};
}

class ToolFaults : public testing::TestWithParam<toolrun> {
protected:
    outcome run(const workdir &directory, const std::vector<std::string> &options) {
        const toolrun &row = GetParam();
        directory.write(records::datafilename, row.before);
        setmode(directory, records::datafilename, 0600);
        writetestsettings(directory);
        if (!row.input.empty()) {
            directory.write("in.csv", row.input);
        }
        std::vector<std::string> all = {"-qq", "-o", directory.pathof("trace")};
        all.insert(all.end(), options.begin(), options.end());
        std::vector<std::string> command = traced(all, row.command.front());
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
        bool said = GetParam().done.count(ran.status) != 0;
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
        if (!killed) {
            EXPECT_FALSE(directory.exists(records::tempfilename)) << fault << ": temp left";
            EXPECT_TRUE(!after || said || runtimefailed || reportlost)
                << fault << ": done, but said it failed";
        }
    }
};

TEST_P(ToolFaults, EachCallFailingLeavesOldOrNewFile) {
    workdir clean;
    outcome ran = run(clean, {});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    ASSERT_EQ(clean.read(records::datafilename), GetParam().after);
    std::set<std::string> watched = {
        "openat",    "read",      "pread64",         "write",           "pwrite64",   "fsync",
        "fdatasync", "close",     "rename",          "renameat",        "renameat2",  "unlink",
        "unlinkat",  "ftruncate", "fchmod",          "fstat",           "newfstatat", "flock",
        "lseek",     "linkat",    "copy_file_range", "sync_file_range", "fchown"};
#ifdef PRISONREC_SANITIZED
    // The sanitizers' runtime aborts when its own writes fail.
    watched.erase("write");
#endif
    std::map<std::string, int> counts;
    for (const std::string &call : tracedcalls(clean.pathof("trace"))) {
        if (watched.count(call) != 0) {
            ++counts[call];
        }
    }
    int injected = 0;
    for (const auto &[call, times] : counts) {
        for (int nth = 1; nth <= times; ++nth) {
            for (const char *from : {"", "+"}) {
                std::string fault = call + ":error=ENOSPC:when=" + std::to_string(nth) + from;
                workdir directory;
                checkleft(directory, run(directory, {"-e", "inject=" + fault}), fault, false);
                ++injected;
            }
        }
    }
    ASSERT_GT(injected, 0);
    std::cout << GetParam().name << ": " << injected << " failing calls injected\n";
}

TEST_P(ToolFaults, KillAtEachCallLeavesOldOrNewFile) {
    workdir clean;
    outcome ran = run(clean, {});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    std::vector<std::string> calls = tracedcalls(clean.pathof("trace"));
    ASSERT_FALSE(calls.empty());
    std::map<std::string, int> seen;
    for (const std::string &call : calls) {
        std::string fault = call + ":signal=SIGKILL:when=" + std::to_string(++seen[call]);
        workdir directory;
        checkleft(directory, run(directory, {"-e", "inject=" + fault}), fault, true);
    }
    std::cout << GetParam().name << ": killed at each of " << calls.size() << " calls\n";
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolFaults,
                         testing::Values(importing(), importingintoempty(), repairing()),
                         testsupport::casename());

} // namespace
