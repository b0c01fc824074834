// A termination signal that comes while a tool changes the files: the change is carried through
// first, then the signal ends the tool. Each change is held at its rename under a tracer while
// the signal is sent, its change lock held.
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace testsupport;

struct interruptedchange {
    const char *name;
    const char *tool;
    std::vector<std::string> arguments;
    std::function<void(const workdir &)> prepare;
    std::string after; // the data file once the change is made
    friend void PrintTo(const interruptedchange &row, std::ostream *out) { *out << row.name; }
};

const std::vector<interruptedchange> changes = {
    {.name = "Import",
     .tool = "prisonrec-import",
     .arguments = {"in.csv"},
     .prepare = [](const workdir &directory) { directory.write("in.csv", "id,name\nC3,Third\n"); },
     .after = bytesof(makerecord("C3", "Third"))},
    {.name = "Repair",
     .tool = "prisonrec-check",
     .arguments = {"--repair"},
     .prepare =
         [](const workdir &directory) {
             writetestsettings(directory);
             directory.write(records::datafilename,
                             bytesof(makerecord("A1", "First")) + std::string(50, 'x'));
             setmode(directory, records::datafilename, 0600);
         },
     .after = bytesof(makerecord("A1", "First"))},
};

// Waits until the tool holds the change lock.
bool locked(const workdir &directory) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!changelocked(directory)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

class ChangeInterrupted : public testing::TestWithParam<interruptedchange> {};

TEST_P(ChangeInterrupted, IsCarriedThroughFirst) {
    const interruptedchange &row = GetParam();
    workdir directory;
    row.prepare(directory);
    std::vector<std::string> command =
        traced({"-qq", "-o", "/dev/null", "-e", "inject=rename:delay_enter=1000000"}, row.tool);
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    startedprogram started = startprogram(directory, command);
    ::close(started.input);
    ASSERT_TRUE(locked(directory));
    pid_t tool = childof(started.pid);
    ASSERT_GT(tool, 0);
    ASSERT_EQ(kill(tool, SIGINT), 0);
    std::string output;
    std::string errors;
    drainall(started, output, errors);
    int status = 0;
    ASSERT_EQ(waitpid(started.pid, &status, 0), started.pid);
    outcome ended;
    setending(ended, status);
    EXPECT_EQ(ended.signal, SIGINT) << output << errors;
    EXPECT_EQ(directory.read(records::datafilename), row.after);
    EXPECT_FALSE(directory.exists(records::tempfilename));
    // Its line kept: nothing in doubt.
    outcome verified = runtool(directory, "prisonrec-audit", {"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_EQ(verified.output.find("in doubt"), std::string::npos) << verified.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, ChangeInterrupted, testing::ValuesIn(changes), casename());

} // namespace
