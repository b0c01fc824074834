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
#include "support/script.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// A reading tool's run, and what shows that it read the records and did not wait for a lock:
// where the files are its own, and where only their group lets it read them (the check then
// reports what such a user cannot help seeing: the records open to a group, and the settings it
// may not read).
struct reading {
    const char *name;
    const char *tool;
    std::vector<std::string> arguments;
    int status;
    std::string said; // in its standard output
    int sharedstatus;
    std::string sharedsaid;
    friend void PrintTo(const reading &row, std::ostream *out) { *out << row.name; }
};

const std::string agreeing =
    "filename: 2 records, 0 of them from before the trail began; all as the trail says\n";

const std::vector<reading> readings = {
    {.name = "Export",
     .tool = "prisonrec-export",
     .arguments = {},
     .status = 0,
     .said = fieldnames + "\r\nA1,",
     .sharedstatus = 0,
     .sharedsaid = fieldnames + "\r\nA1,"},
    {.name = "Check",
     .tool = "prisonrec-check",
     .arguments = {},
     .status = 0,
     .said = "prisonrec-check: 2 records, 0 problems\n",
     .sharedstatus = 1,
     .sharedsaid = "prisonrec-check: 2 records, 2 problems\n"},
    {.name = "Verify",
     .tool = "prisonrec-audit",
     .arguments = {"--verify"},
     .status = 0,
     .said = agreeing,
     .sharedstatus = 0,
     .sharedsaid = agreeing},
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

// No one's account: only the group of the files lets it read them.
constexpr unsigned readeruid = 12345;

// The command that runs the tool as that user, in that group alone.
std::vector<std::string> asreader(const reading &row) {
    std::vector<std::string> command = {"/usr/bin/setpriv", "--reuid=" + std::to_string(readeruid),
                                        "--regid=" + std::to_string(readeruid), "--clear-groups",
                                        programpath(row.tool)};
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    return command;
}

class ReadOnlyUser : public testing::TestWithParam<reading> {};

TEST_P(ReadOnlyUser, ReadsWhatItMayOnlyRead) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "running as another user needs root";
    }
    const reading &row = GetParam();
    workdir directory;
    writeday(directory);
    // The group may enter the directory and read the records and the trail; nothing more.
    for (const std::string &path : {directory.path(), directory.pathof(records::datafilename),
                                    directory.pathof(audit::trailfilename)}) {
        ASSERT_EQ(chown(path.c_str(), 0, readeruid), 0) << path;
    }
    setmode(directory, ".", 0750);
    setmode(directory, records::datafilename, 0640);
    setmode(directory, audit::trailfilename, 0640);
    outcome ran = runasis(directory, "", asreader(row));
    EXPECT_EQ(ran.status, row.sharedstatus) << ran.output << ran.errors;
    EXPECT_NE(ran.output.find(row.sharedsaid), std::string::npos) << ran.output;
    EXPECT_EQ(ran.errors, "");
}

INSTANTIATE_TEST_SUITE_P(Tools, ReadOnlyUser, testing::ValuesIn(readings), casename());

// A file that the tools read in several threads at once: R records, and among them E, edited over
// and over, and D0, D1, ..., deleted one after another. Each with its name alone.
constexpr std::size_t busyrecords = 20000;
constexpr std::size_t deletable = 16;
constexpr std::string_view oldname = "NAME";

std::string busyid(std::size_t index) {
    if (index == busyrecords / 3) {
        return "E";
    }
    std::size_t spacing = busyrecords / deletable;
    return index % spacing == 0 ? "D" + std::to_string(index / spacing)
                                : "R" + std::to_string(index);
}

// The names that an edit of E gives it, one after another.
std::string newname(std::size_t turn) { return "V" + std::to_string(turn % 4); }

// What is wrong with an export of the busy file made beside the changes, or nothing: each record
// whole and once, as one of its versions; every record but a deleted one there.
std::string wrongwith(const std::string &exported) {
    std::map<std::string, std::string> found; // ID -> name
    std::istringstream lines(exported);
    std::string line;
    std::getline(lines, line);
    if (line != fieldnames + "\r") {
        return "header " + line;
    }
    while (std::getline(lines, line)) {
        std::size_t comma = line.find(',');
        std::size_t second = line.find(',', comma + 1);
        if (comma == std::string::npos || second == std::string::npos ||
            line.substr(second) != std::string(16, ',') + "\r") {
            return "a mixed record: " + line;
        }
        std::string id = line.substr(0, comma);
        std::string name = line.substr(comma + 1, second - comma - 1);
        bool known = name == oldname || (id == "E" && name.size() == 2 && name[0] == 'V' &&
                                         name[1] >= '0' && name[1] <= '3');
        if (!known) {
            return "a version never written: " + line;
        }
        if (!found.emplace(id, name).second) {
            return "twice: " + id;
        }
    }
    for (std::size_t index = 0; index < busyrecords; ++index) {
        std::string id = busyid(index);
        if (!id.starts_with("D") && !found.contains(id)) {
            return "missing: " + id;
        }
    }
    return {};
}

// Each reading tool, run over and over while another instance edits E and deletes the D records
// one by one: no export holds a record that was never written, no check finds a problem, and no
// verification finds a disagreement, whatever the change under way.
TEST(ReadersBesideChanges, SeeEveryRecordWhole) {
    workdir directory;
    writetestsettings(directory);
    std::vector<prisoner> list;
    for (std::size_t index = 0; index < busyrecords; ++index) {
        list.push_back(makerecord(busyid(index), oldname));
    }
    directory.write(records::datafilename, bytesof(list));
    setmode(directory, records::datafilename, 0600);

    std::atomic<bool> changing = true;
    std::vector<std::string> refused; // the changes that did not end as made
    std::thread changes([&] {
        for (std::size_t turn = 0; turn < 2 * deletable; ++turn) {
            std::string change = turn % 2 == 0
                                     ? choose(3) + lines({"name", "E", "1", newname(turn / 2)}) +
                                           line("n") + keys("k")
                                     : choose(5) + keys(testpassword) +
                                           lines({"name", "D" + std::to_string(turn / 2)}) +
                                           keys("k") + line("n") + keys("k");
            outcome ran = runasis(directory, startscript() + change + endsession());
            std::string_view said =
                turn % 2 == 0 ? "EDITING COMPLETED..." : "DELETED SUCCESFULLY...";
            if (ran.status != 0 || ran.output.find(said) == std::string::npos) {
                refused.push_back(ran.output.substr(ran.output.size() -
                                                    std::min<std::size_t>(ran.output.size(), 300)) +
                                  ran.errors);
            }
        }
        changing = false;
    });
    std::size_t rounds = 0;
    while (changing) {
        outcome exported = runtool(directory, "prisonrec-export");
        EXPECT_EQ(exported.status, 0) << exported.errors;
        EXPECT_EQ(wrongwith(exported.output), "");
        outcome checked = runtool(directory, "prisonrec-check");
        EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
        outcome verified = runtool(directory, "prisonrec-audit", {"--verify"});
        EXPECT_EQ(verified.status, 0) << verified.output << verified.errors;
        EXPECT_NE(verified.output.find("the chain unbroken"), std::string::npos) << verified.output;
        ++rounds;
    }
    changes.join();
    EXPECT_EQ(refused, std::vector<std::string>{});
    EXPECT_GT(rounds, 1u) << "the changes were over before the readers had run beside them";
}

} // namespace
