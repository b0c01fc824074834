// The reading tools (prisonrec-export, prisonrec-check without --repair, prisonrec-audit
// --verify) beside the changes: they take no change lock, so that another instance holding it
// holds none of them up and a user who may only read the files can run them, and each sees every
// record whole while edits and deletes go on.
#include "audit/entry.hpp"
#include "audit/trail.hpp"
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

// A reading tool's run, and what shows that it read the records and did not wait for a lock.
struct reading {
    const char *name;
    const char *tool;
    std::vector<std::string> arguments;
    int status;
    std::string said; // in its standard output
    friend void PrintTo(const reading &row, std::ostream *out) { *out << row.name; }
};

const std::vector<reading> readings = {
    {.name = "Export",
     .tool = "prisonrec-export",
     .arguments = {},
     .status = 0,
     .said = fieldnames + "\r\nA1,"},
    {.name = "Check",
     .tool = "prisonrec-check",
     .arguments = {},
     .status = 0,
     .said = "prisonrec-check: 2 records, 0 problems\n"},
    {.name = "Verify",
     .tool = "prisonrec-audit",
     .arguments = {"--verify"},
     .status = 0,
     .said = "filename: 2 records, 0 of them from before the trail began; all as the trail says\n"},
};

// A directory whose two records were added through the trail, as the program adds them.
void writeday(const workdir &directory) {
    insidedir inside(directory);
    writetestsettings(directory);
    std::vector<prisoner> added = {samplerecord("A1", 'a'), samplerecord("B2", 'b')};
    directory.write(records::datafilename, "");
    setmode(directory, records::datafilename, 0600);
    for (const prisoner &record : added) {
        int data = ::open(records::datafilename, O_RDONLY | O_CLOEXEC);
        audit::trail written;
        ASSERT_TRUE(written.open({"warden", "prisonrec"}, data));
        audit::pending line = written.append(audit::addevent(record));
        ASSERT_TRUE(line);
        line.keep();
        ::close(data);
    }
    directory.write(records::datafilename, bytesof(added));
}

class Reader : public testing::TestWithParam<reading> {};

TEST_P(Reader, RunsWhileAChangeHoldsTheLock) {
    const reading &row = GetParam();
    workdir directory;
    writeday(directory);
    int held = holdchangelock(directory);
    ASSERT_GE(held, 0);
    outcome ran = runtool(directory, row.tool, row.arguments);
    close(held);
    EXPECT_EQ(ran.status, row.status) << ran.output << ran.errors;
    EXPECT_NE(ran.output.find(row.said), std::string::npos) << ran.output;
    EXPECT_EQ(ran.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, Reader, testing::ValuesIn(readings), casename());

} // namespace
