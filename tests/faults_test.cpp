// Faults injected into the real program's system calls while it adds, edits and deletes: each
// call failing in turn, once and from then on, and the process killed at each call. After
// every run the data file holds exactly the records from before the operation or exactly those
// from after it, no "temp" is left behind by a failure, and no success was reported for an
// operation that did not happen; the same for prisonrec-setup and the settings file. strace
// injects the faults into the child without privileges.
#include "records/datafile.hpp"
#include "settings/settings.hpp"
#include "support/casename.hpp"
#include "support/faults.hpp"
#include "support/program.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// One operation as the operator types it, and the data file before and after it.
struct scenario {
    const char *name;
    std::string script;      // typed after the start, ending the session with choice 6
    std::string successtext; // what the program prints only once the operation is on disk
    std::vector<prisoner> before;
    std::vector<prisoner> after;
    friend void PrintTo(const scenario &row, std::ostream *out) { *out << row.name; }
};

// Three records with IDs 1 to 3, whose names alone are set: the delete takes ID 2 away.
std::vector<prisoner> numberedthree() {
    return {makerecord("1", "ONE"), makerecord("2", "TWO"), makerecord("3", "THREE")};
}

scenario adding() {
    scenario add{.name = "Add",
                 .script = choose(1) + lines({"first", "4"}),
                 .successtext = "\nYOUR RECORD IS ADDED...",
                 .before = numberedthree(),
                 .after = {}};
    prisoner added{};
    records::setfield(added.id, "4");
    // Every field but the ID, in the order the screen asks for them.
    std::vector<std::span<char>> asked = {
        added.name,      added.gender,     added.age,       added.weight,  added.height,
        added.haircolor, added.eyecolor,   added.crime,     added.place,   added.court,
        added.lawyer,    added.conviction, added.startdate, added.enddate, added.contact,
        added.relation,  added.phone};
    for (std::size_t field = 0; field < asked.size(); ++field) {
        std::string text = "f" + std::to_string(field + 1);
        records::setfield(asked[field], text);
        add.script += line(text);
    }
    add.script += keys("nk") + endsession();
    add.after = numberedthree();
    add.after.push_back(added);
    return add;
}

scenario editing() {
    scenario edit{.name = "Edit",
                  .script = choose(3) + lines({"name", "2"}) + choose(10) +
                            lines({"High Court", "n"}) + keys("k") + endsession(),
                  .successtext = "EDITING COMPLETED...",
                  .before = numberedthree(),
                  .after = numberedthree()};
    records::setfield(edit.after[1].court, "High Court");
    return edit;
}

scenario deleting() {
    scenario drop{.name = "Delete",
                  .script = deletetwo(),
                  .successtext = "\nDELETED SUCCESFULLY...",
                  .before = numberedthree(),
                  .after = numberedthree()};
    drop.after.erase(drop.after.begin() + 1);
    return drop;
}

// A delete whose copy fills whole pages of "temp", so that the calls made for each page written
// are made, and fail, too.
scenario deletingpages() {
    scenario drop{.name = "DeletePages",
                  .script = deletetwo(),
                  .successtext = "\nDELETED SUCCESFULLY...",
                  .before = {},
                  .after = {}};
    for (int record = 1; record <= 24; ++record) {
        drop.before.push_back(makerecord(std::to_string(record), "NAME"));
    }
    drop.after = drop.before;
    drop.after.erase(drop.after.begin() + 1);
    return drop;
}

std::vector<scenario> scenarios() { return {adding(), editing(), deleting(), deletingpages()}; }

class Faults : public testing::TestWithParam<scenario> {
public:
    // Runs the scenario in a fresh directory under strace, with the fault where one is given.
    outcome run(const workdir &directory, std::string_view fault = "") {
        directory.write(records::datafilename, bytesof(GetParam().before));
        return runwithlogin(directory, startscript() + GetParam().script,
                            traced(tracing(directory, fault)));
    }

    // The calls of a clean run, which must have made the change and said so.
    std::vector<std::string> cleancalls() {
        workdir directory;
        outcome clean = run(directory);
        EXPECT_EQ(clean.status, 0) << clean.errors;
        EXPECT_NE(clean.output.find(GetParam().successtext), std::string::npos);
        EXPECT_EQ(directory.read(records::datafilename), bytesof(GetParam().after));
        return tracedcalls(directory.pathof("trace"));
    }

    // What every run must leave, whatever failed.
    void checkleft(const workdir &directory, const outcome &ran, const std::string &fault,
                   bool crashed) {
        ASSERT_FALSE(ran.timedout) << fault;
        std::string now = directory.read(records::datafilename);
        bool before = now == bytesof(GetParam().before);
        bool after = now == bytesof(GetParam().after);
        EXPECT_TRUE(before || after) << fault << ": the data file is neither old nor new";
        if (ran.output.find(GetParam().successtext) != std::string::npos) {
            EXPECT_TRUE(after) << fault << ": success reported for what did not happen";
        }
        if (!crashed) {
            EXPECT_FALSE(directory.exists(records::tempfilename)) << fault << ": temp left";
            if (after && ran.output.find(GetParam().successtext) == std::string::npos) {
                EXPECT_EQ(ran.status, 2) << fault << ": done, but the operator was not told";
            }
        }
    }
};

TEST_P(Faults, EachCallFailingLosesNothing) {
    std::size_t injected =
        sweep(failures(cleancalls()), std::bind_front(&Faults::run, this),
              [this](const workdir &directory, const outcome &ran, const std::string &fault) {
                  checkleft(directory, ran, fault, false);
              });
    EXPECT_GT(injected, 0U) << "the clean run made no call to fail";
    std::cout << GetParam().name << ": " << injected << " failing calls injected\n";
}

TEST_P(Faults, KillAtEachCallLeavesOldOrNewFile) {
    std::size_t killed =
        sweep(kills(cleancalls()), std::bind_front(&Faults::run, this),
              [this](const workdir &directory, const outcome &ran, const std::string &fault) {
                  checkleft(directory, ran, fault, true);
                  std::size_t records =
                      directory.read(records::datafilename).size() / records::recordsize;
                  // The list screen: a key after each record and one at its end.
                  outcome fresh = runwithlogin(directory, startscript() + choose(4) +
                                                              keys(std::string(records + 1, 'k')) +
                                                              endsession());
                  EXPECT_EQ(fresh.status, 0) << fault << ": a fresh run could not read the file";
              });
    EXPECT_GT(killed, 0U) << "the clean run left no trace";
    std::cout << GetParam().name << ": killed at each of " << killed << " calls\n";
}

// A step that must come after the ones before it in the trace.
struct durablestep {
    std::string what;
    std::function<bool(const tracedcall &)> is;
};

struct orderrow {
    const char *name;
    scenario run;
    std::vector<durablestep> steps;
    friend void PrintTo(const orderrow &row, std::ostream *out) { *out << row.name; }
};

// The call on a descriptor of the named file in the working directory.
std::function<bool(const tracedcall &)> on(const std::string &call, const std::string &file) {
    return [=](const tracedcall &each) {
        return each.name == call && each.line.find("/" + file + ">") != std::string::npos;
    };
}

// The call on a descriptor of a file with no name yet in the working directory (O_TMPFILE), as
// the trace shows it: "</directory/#inode>(deleted)".
std::function<bool(const tracedcall &)> onunnamed(const std::string &call) {
    return [=](const tracedcall &each) {
        return each.name == call && each.line.find("/prisonrec-test-") != std::string::npos &&
               each.line.find("/#") != std::string::npos &&
               each.line.find(">(deleted)") != std::string::npos;
    };
}

// Either call that puts a file's data on disk.
std::function<bool(const tracedcall &)> syncing(const std::string &file) {
    return [=](const tracedcall &each) {
        return on("fsync", file)(each) || on("fdatasync", file)(each);
    };
}

std::function<bool(const tracedcall &)> printing(const std::string &text) {
    return [=](const tracedcall &each) {
        return each.name == "write" && each.line.rfind("write(1<", 0) == 0 &&
               each.line.find(text) != std::string::npos;
    };
}

class DurableOrder : public testing::TestWithParam<orderrow> {};

TEST_P(DurableOrder, OnDiskBeforeSuccessIsPrinted) {
    const orderrow &row = GetParam();
    workdir directory;
    directory.write(records::datafilename, bytesof(row.run.before));
    std::string tracefile = directory.pathof("trace");
    outcome ran = runwithlogin(directory, startscript() + row.run.script,
                               traced({"-qq", "-y", "-s", "65536", "-o", tracefile, "-e",
                                       std::string("trace=openat,write,pwrite64,fsync,fdatasync,") +
                                           "rename,renameat,renameat2"}));
    ASSERT_EQ(ran.status, 0);
    ASSERT_EQ(directory.read(records::datafilename), bytesof(row.run.after));
    std::vector<tracedcall> calls = tracedlines(tracefile);
    auto at = calls.begin();
    for (const durablestep &step : row.steps) {
        at = std::find_if(at, calls.end(), step.is);
        ASSERT_NE(at, calls.end()) << step.what << " is missing, or comes too late";
        ++at;
    }
}

// The directory the program works in, as its descriptor shows in the trace.
bool onworkingdirectory(const tracedcall &each) {
    return each.name == "fsync" && each.line.find("/prisonrec-test-") != std::string::npos &&
           each.line.find("/temp>") == std::string::npos &&
           each.line.find("/filename>") == std::string::npos &&
           each.line.find(">(deleted)") == std::string::npos;
}

bool renamingtemp(const tracedcall &each) {
    return each.name.rfind("rename", 0) == 0 && each.line.find("\"temp\"") != std::string::npos &&
           each.line.find("\"filename\"") != std::string::npos;
}

INSTANTIATE_TEST_SUITE_P(
    Operations, DurableOrder,
    testing::Values(orderrow{.name = "Add",
                             .run = adding(),
                             .steps = {{"the record written", on("pwrite64", "filename")},
                                       {"the data file synced", syncing("filename")},
                                       {"the success text", printing("YOUR RECORD IS ADDED...")}}},
                    orderrow{.name = "Edit",
                             .run = editing(),
                             .steps = {{"the record rewritten", on("pwrite64", "filename")},
                                       {"the data file synced", syncing("filename")},
                                       {"the success text", printing("EDITING COMPLETED...")}}},
                    orderrow{.name = "Delete",
                             .run = deleting(),
                             .steps = {{"the copy written", onunnamed("pwrite64")},
                                       {"the copy synced", onunnamed("fsync")},
                                       {"temp renamed over the data file", renamingtemp},
                                       {"the directory synced", onworkingdirectory},
                                       {"the success text", printing("DELETED SUCCESFULLY...")}}}),
    testsupport::casename());

TEST_P(Faults, InputEndingAtEveryByteLosesNothing) {
    std::string script = startscript() + GetParam().script;
    for (std::size_t cut = 0; cut < script.size(); ++cut) {
        std::string fault = "input ended after " + std::to_string(cut) + " bytes";
        workdir directory;
        directory.write(records::datafilename, bytesof(GetParam().before));
        outcome ran = runwithlogin(directory, script.substr(0, cut));
        EXPECT_EQ(ran.status, 2) << fault;
        checkleft(directory, ran, fault, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, Faults, testing::ValuesIn(scenarios()),
                         testsupport::casename());

// prisonrec-setup changing the test login, with faults injected as above: the settings file is
// always the old one or the new one, whole, and a run that says the login is set has set it.
// The current password of the test login, then the new user name and password twice.
const std::string setupscript = lines({testpassword, "keeper", "Wx9!", "Wx9!"});

class SetupFaults : public testing::Test {
public:
    outcome run(const workdir &directory, std::string_view fault = "") {
        writetestsettings(directory);
        return runasis(directory, setupscript,
                       traced(tracing(directory, fault), "prisonrec-setup"));
    }

    void checkleft(const workdir &directory, const outcome &ran, const std::string &fault,
                   bool crashed) {
        ASSERT_FALSE(ran.timedout) << fault;
        std::string now = directory.read(settings::settingsfilename);
        bool before = now == testsettingstext();
        files::result<settings::logins> written = settings::parse(now);
        bool after = written && written->size() == 1 && written->front().username == "keeper" &&
                     settings::matches("Wx9!", written->front().password);
        EXPECT_TRUE(before || after) << fault << ": the settings are neither old nor new";
        if (ran.status == 0) {
            EXPECT_TRUE(after) << fault << ": the login was said set, but is not";
        }
        if (!crashed) {
            EXPECT_FALSE(directory.exists(settings::newsettingsname)) << fault;
        }
    }

    std::vector<std::string> cleancalls() {
        workdir directory;
        outcome clean = run(directory);
        EXPECT_EQ(clean.status, 0) << clean.errors;
        return tracedcalls(directory.pathof("trace"));
    }
};

TEST_F(SetupFaults, EachCallFailingOnceOrFromThenOnLeavesTheOldOrTheNewLogin) {
    std::size_t injected =
        sweep(failures(cleancalls()), std::bind_front(&SetupFaults::run, this),
              [this](const workdir &directory, const outcome &ran, const std::string &fault) {
                  checkleft(directory, ran, fault, false);
              });
    EXPECT_GT(injected, 0U) << "the clean run made no call to fail";
}

TEST_F(SetupFaults, AKillAtEachCallLeavesTheOldOrTheNewLogin) {
    std::size_t killed =
        sweep(kills(cleancalls()), std::bind_front(&SetupFaults::run, this),
              [this](const workdir &directory, const outcome &ran, const std::string &fault) {
                  checkleft(directory, ran, fault, true);
              });
    EXPECT_GT(killed, 0U) << "the clean run left no trace";
}

} // namespace
