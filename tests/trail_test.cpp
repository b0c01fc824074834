// The lines that the real programs write to the trail for each change: an add, an edit, a delete
// of several records of one ID, an import and a repair, each naming who made it and holding the
// right records; the line on disk before the change, and the change before its success text; a
// change the trail cannot take not made, and the operator told; two instances adding and editing
// at once making one unbroken chain.
#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using audit::json;
using records::prisoner;
using namespace testsupport;

const std::string trailname = audit::trailfilename;

// A directory without a trail gives an empty list, so a run that noted nothing can be checked the
// same way as one that did. A line that is not JSON makes the parse throw, which fails the test.
std::vector<json> trailof(const workdir &directory) {
    std::vector<json> parsed;
    if (!directory.exists(trailname)) {
        return parsed;
    }
    for (const std::string &line : trailentries(directory.read(trailname))) {
        parsed.push_back(json::parse(line));
    }
    return parsed;
}

// The lines of the trail that are changes: all but the logins of the sessions.
std::vector<json> changesof(const std::vector<json> &trail) {
    // Whatever is not a login counts, so a "decided" line that settles an earlier change would be
    // counted as a change too. The order of the trail is kept.
    std::vector<json> changes;
    for (const json &line : trail) {
        if (line["event"] != "login") {
            changes.push_back(line);
        }
    }
    return changes;
}

// The records of a line's key, read back, as the bytes of the file that holds them.
std::string recordsin(const json &records) {
    // The result is compared as bytes with what `bytesof` gives for the expected records, so a
    // wrong count, a wrong order or a single differing byte shows up.
    std::vector<prisoner> read;
    for (const json &each : records) {
        std::optional<prisoner> record = audit::recordfrom(each);
        EXPECT_TRUE(record) << each.dump();
        // An unreadable record has already failed the test above; an empty one takes its place so
        // that the loop goes on and `value_or` never touches a missing value.
        read.push_back(record.value_or(prisoner{}));
    }
    return bytesof(read);
}

prisoner named(std::string_view id, std::string_view name) { return makerecord(id, name); }

// The record is taken by value, so the caller's own is left as it was and the changed copy is
// returned.
prisoner withcourt(prisoner record, std::string_view court) {
    records::setfield(record.court, court);
    return record;
}

// The record that `addscript` types for the ID: "f1" to "f17" in the fields asked, in order.
prisoner typedrecord(std::string_view id) {
    // Value-initialised, so the bytes that no text fills start as zero; the record is later
    // compared byte by byte with the one the program wrote.
    prisoner added{};
    records::setfield(added.id, id);
    // The order is that of the prompts after the ID, not a free choice: `addscript` types "f1"
    // first and "f17" last, so the court, tenth here, must hold "f10" and the phone "f17". A field
    // moved or added here needs the same change in the 17 answers that `addscript` types.
    std::vector<std::span<char>> asked = {
        added.name,      added.gender,     added.age,       added.weight,  added.height,
        added.haircolor, added.eyecolor,   added.crime,     added.place,   added.court,
        added.lawyer,    added.conviction, added.startdate, added.enddate, added.contact,
        added.relation,  added.phone};
    for (std::size_t field = 0; field < asked.size(); ++field) {
        records::setfield(asked[field], "f" + std::to_string(field + 1));
    }
    return added;
}

// The add screen from the menu: each ID with its fields, yes to another but after the last.
std::string addscript(const std::vector<std::string> &ids) {
    // "first" is typed once for the whole screen, before the first ID; each later ID follows the
    // "y" directly.
    std::string typed = choose(1) + line("first");
    for (std::size_t at = 0; at < ids.size(); ++at) {
        typed += line(ids[at]);
        for (int field = 1; field <= 17; ++field) {
            typed += line("f" + std::to_string(field));
        }
        // For the IDs X1 and X2 this types "y" after X1 and "n" after X2. The "n" has to come
        // exactly once, since what follows would otherwise be read as the fields of another
        // record.
        typed += keys(at + 1 < ids.size() ? "y" : "n");
    }
    // The last key brings the program back to the menu, so another script that starts from the
    // menu, such as `editscript`, can be appended.
    return typed + keys("k");
}

// The edit screen from the menu: the court of the first record of the ID, then no to another.
std::string editscript(std::string_view id, std::string_view court) {
    // Only the court is retyped. An empty court is a valid answer, which `EditToTheSameText` uses
    // to retype what an untouched record already holds.
    return choose(3) + lines({"name", id}) + choose(10) + lines({court, "n"}) + keys("k");
}

// Status 0 means that the chain holds and that the file does not disagree with it. A change in
// doubt also leaves the status at 0 and is told only in the output.
outcome verify(const workdir &directory) {
    return runtool(directory, "prisonrec-audit", {"--verify"});
}

// One change made through a real program, and the line it must leave.
struct changecase {
    // The name becomes part of the test's name through `casename`, so it must be unique in its
    // suite and made of letters and digits only.
    const char *name;
    std::vector<prisoner> before;
    // Runs after `before` is on disk and may prepare the directory further, as the import does
    // with its CSV file and the repair with a damaged data file.
    std::function<outcome(const workdir &)> change;
    std::string event;
    json officer;        // the officer named, null for a tool
    std::string program; // the program named
    // Checks the keys that only this kind of event has; those common to all the rows are checked
    // by the test itself.
    std::function<void(const json &)> holds;
    std::vector<prisoner> after;
    // GoogleTest finds this by argument-dependent lookup and prints the name for a failing row;
    // without it the struct would be shown as raw bytes.
    friend void PrintTo(const changecase &row, std::ostream *out) { *out << row.name; }
};

class TrailLine : public testing::TestWithParam<changecase> {};

TEST_P(TrailLine, NamesWhoAndHoldsTheRecords) {
    const changecase &row = GetParam();
    workdir directory;
    directory.write(records::datafilename, bytesof(row.before));
    outcome ran = row.change(directory);
    // Stops here on a hung program, as the files it left half way would only add misleading
    // failures.
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(directory.read(records::datafilename), bytesof(row.after)) << ran.output;
    // A session's login comes first; the change is the one line after it.
    std::vector<json> trail = trailof(directory);
    // An assertion and not an expectation, because `back()` below needs a trail that is not empty.
    ASSERT_EQ(changesof(trail).size(), 1u) << ran.output << ran.errors;
    const json &only = trail.back();
    // Numbers start at 1 and have no gaps, so the last line's number equals the count: 2 for the
    // add, after its login, and 1 for the import, which has no login.
    EXPECT_EQ(only["seq"], trail.size());
    EXPECT_EQ(only["event"], row.event);
    EXPECT_EQ(only["officer"], row.officer);
    EXPECT_EQ(only["program"], row.program);
    row.holds(only);
    // The trail holds the same personal records as the data file, so it must be created with the
    // same permissions and not with wider ones.
    EXPECT_EQ(directory.mode(trailname), directory.mode(records::datafilename));
    // The records of `before` were written straight to the file and have no line of their own; the
    // verification must accept them as older than the trail.
    outcome checked = verify(directory);
    EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
}

// The three records of ID 2 are split by one of ID 3, so a delete has to pass over a record to
// keep and go on, and the line must list the removed ones in file order.
std::vector<prisoner> withseveral() {
    return {named("1", "ONE"), named("2", "TWO A"), named("3", "THREE"), named("2", "TWO B"),
            named("2", "TWO C")};
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TrailLine,
    testing::Values(
        changecase{.name = "Add",
                   .before = {named("1", "ONE")},
                   .change =
                       [](const workdir &directory) {
                           return runwithlogin(directory,
                                               startscript() + addscript({"A7"}) + endsession());
                       },
                   .event = "add",
                   .officer = "warden",
                   .program = "prisonrec",
                   .holds =
                       [](const json &line) {
                           EXPECT_EQ(line["id"], "A7");
                           // `recordsin` walks an array of records. Given the object itself it
                           // would walk the values of its fields, so the single record is wrapped
                           // in an array first.
                           EXPECT_EQ(recordsin(json::array({line["after"]})),
                                     bytesof(typedrecord("A7")));
                       },
                   .after = {named("1", "ONE"), typedrecord("A7")}},
        changecase{.name = "Edit",
                   .before = {named("1", "ONE"), named("2", "TWO")},
                   .change =
                       [](const workdir &directory) {
                           return runwithlogin(directory, startscript() +
                                                              editscript("2", "High Court") +
                                                              endsession());
                       },
                   .event = "edit",
                   .officer = "warden",
                   .program = "prisonrec",
                   .holds =
                       [](const json &line) {
                           EXPECT_EQ(line["id"], "2");
                           // The whole object is compared, so the line may hold the changed field
                           // alone and not the rest of the record. The extra parentheses keep the
                           // comma within the braces from splitting the macro's arguments.
                           EXPECT_EQ(line["before"], (json{{"court", ""}}));
                           EXPECT_EQ(line["after"], (json{{"court", "High Court"}}));
                       },
                   .after = {named("1", "ONE"), withcourt(named("2", "TWO"), "High Court")}},
        changecase{.name = "DeleteOfSeveral",
                   .before = withseveral(),
                   .change =
                       [](const workdir &directory) {
                           // `deletetwo` ends the session itself, so no `endsession` follows it.
                           return runwithlogin(directory, startscript() + deletetwo());
                       },
                   .event = "delete",
                   .officer = "warden",
                   .program = "prisonrec",
                   .holds =
                       [](const json &line) {
                           EXPECT_EQ(line["id"], "2");
                           EXPECT_EQ(recordsin(line["removed"]),
                                     bytesof({named("2", "TWO A"), named("2", "TWO B"),
                                              named("2", "TWO C")}));
                       },
                   .after = {named("1", "ONE"), named("3", "THREE")}},
        changecase{.name = "Import",
                   .before = {named("1", "ONE")},
                   .change =
                       [](const workdir &directory) {
                           // The quoted name contains the separator, so the import must keep it as
                           // one field without its quotes. The columns not given stay empty in the
                           // records expected.
                           directory.write("new.csv", "id,name\nPR7,\"Mehta, R\"\nPR8,Rao\n");
                           return runtool(directory, "prisonrec-import", {"new.csv"});
                       },
                   .event = "import",
                   .officer = nullptr,
                   .program = "prisonrec-import",
                   .holds =
                       [](const json &line) {
                           EXPECT_EQ(line["input"], "new.csv");
                           // The header is not counted: three lines of CSV make two records.
                           EXPECT_EQ(line["count"], 2);
                           EXPECT_EQ(recordsin(line["added"]),
                                     bytesof({named("PR7", "Mehta, R"), named("PR8", "Rao")}));
                       },
                   .after = {named("1", "ONE"), named("PR7", "Mehta, R"), named("PR8", "Rao")}},
        changecase{.name = "Repair",
                   .before = {named("1", "ONE")},
                   .change =
                       [](const workdir &directory) {
                           // Replaces the file written by the test with one whole record and 120
                           // bytes more, too few for a second record, which the repair must cut
                           // off.
                           directory.write(records::datafilename,
                                           bytesof(named("1", "ONE")) + std::string(120, 'x'));
                           // A leftover of the name under which a delete prepares the new data
                           // file before renaming it into place.
                           directory.write(records::tempfilename, "left");
                           return runtool(directory, "prisonrec-check", {"--repair"});
                       },
                   .event = "repair",
                   .officer = nullptr,
                   .program = "prisonrec-check",
                   .holds =
                       [](const json &line) {
                           // Two plain strings in braces make a JSON array and not an object, so
                           // this also fixes the order: the tail first, then the leftover file.
                           EXPECT_EQ(line["changed"],
                                     (json{"dropped the torn tail of 120 bytes", "removed temp"}));
                       },
                   .after = {named("1", "ONE")}}),
    casename());

// What changes nothing writes no line: an ID added twice, an edit back to the same text, a
// delete of an ID that no record has, a repair with nothing to do.
struct nochangecase {
    const char *name;
    std::function<outcome(const workdir &)> run;
    // Text that shows the script reached the step meant. Without it, a script that went astray at
    // the login would also leave the file and the trail unchanged, and the test would pass for the
    // wrong reason.
    std::string said;
    friend void PrintTo(const nochangecase &row, std::ostream *out) { *out << row.name; }
};

class TrailUnchanged : public testing::TestWithParam<nochangecase> {};

TEST_P(TrailUnchanged, LeavesNoLine) {
    workdir directory;
    std::string before = bytesof({named("1", "ONE"), named("2", "TWO")});
    directory.write(records::datafilename, before);
    outcome ran = GetParam().run(directory);
    EXPECT_NE(ran.output.find(GetParam().said), std::string::npos) << ran.output;
    EXPECT_EQ(directory.read(records::datafilename), before);
    // The sessions do leave a login line, so only changes are looked for. The repair may leave no
    // trail at all, which `trailof` reads as an empty one.
    EXPECT_TRUE(changesof(trailof(directory)).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TrailUnchanged,
    testing::Values(
        nochangecase{.name = "AddOfATakenID",
                     .run =
                         [](const workdir &directory) {
                             // The ID is refused as soon as it is typed, so no fields follow it:
                             // "n" answers the offer of another record and "k" returns to the
                             // menu.
                             return runwithlogin(directory, startscript() + choose(1) +
                                                                lines({"first", "2"}) + keys("nk") +
                                                                endsession());
                         },
                     .said = "THE RECORD ALREADY EXISTS."},
        nochangecase{.name = "EditToTheSameText",
                     .run =
                         [](const workdir &directory) {
                             // The record's court is empty to begin with, so an empty answer gives
                             // the same text again. The program prints its usual closing text,
                             // which therefore does not by itself tell that a line was written.
                             return runwithlogin(directory, startscript() + editscript("2", "") +
                                                                endsession());
                         },
                     .said = "EDITING COMPLETED..."},
        nochangecase{.name = "DeleteOfNoRecord",
                     .run =
                         [](const workdir &directory) {
                             return runwithlogin(directory,
                                                 startscript() + choose(5) + keys(testpassword) +
                                                     lines({"name", "9"}) + keys("k") + line("n") +
                                                     keys("k") + endsession());
                         },
                     .said = "DELETED SUCCESFULLY..."},
        nochangecase{.name = "RepairOfNothing",
                     .run =
                         [](const workdir &directory) {
                             return runtool(directory, "prisonrec-check", {"--repair"});
                         },
                     .said = "repaired: nothing needed it"}),
    casename());

// A change whose line cannot be written: not made, and said so in the program's own words. For
// the tools a directory stands where the trail would be; a session, whose login must be noted
// first, finds its second write to the trail failing as on a full disk.
struct unnotedcase {
    const char *name;
    std::function<outcome(const workdir &)> run;
    std::string said;
    // A session carries on after a refused change and ends normally with 0, whereas a tool that
    // could not do its one job ends with 2.
    int status;
    // Picks how the trail fails: by an injected error once the login is noted, or by a directory
    // in its place from the start.
    bool afterthelogin = false;
    friend void PrintTo(const unnotedcase &row, std::ostream *out) { *out << row.name; }
};

// The program, its writes to the trail after the first (the login's) failing with ENOSPC.
std::vector<std::string> fullafterlogin(const workdir &directory) {
    // `-P` narrows strace to calls on the trail, so writes to the terminal are neither counted nor
    // failed. `when=2+` lets write 1 through and fails the second and all later ones, so trying
    // again does not help the program. The trace itself is not needed and goes to /dev/null.
    return traced({"-f", "-qq", "-o", "/dev/null", "-P", directory.pathof(trailname), "-e",
                   "trace=write", "-e", "inject=write:error=ENOSPC:when=2+"});
}

class TrailUnwritable : public testing::TestWithParam<unnotedcase> {};

TEST_P(TrailUnwritable, ChangeIsNotMade) {
    workdir directory;
    // The 7 stray bytes give the repair something to do, since with nothing to mend it would write
    // no line and never meet the broken trail. They must still be there at the end in each case.
    std::string before = bytesof({named("1", "ONE"), named("2", "TWO")}) + std::string(7, 'x');
    directory.write(records::datafilename, before);
    if (!GetParam().afterthelogin) {
        // Opening a directory for writing fails with EISDIR, whose text, "Is a directory", the
        // messages of the tools are expected to repeat.
        ASSERT_EQ(mkdir(directory.pathof(trailname).c_str(), 0700), 0);
    }
    outcome ran = GetParam().run(directory);
    EXPECT_EQ(ran.status, GetParam().status) << ran.output << ran.errors;
    // Both streams are searched together because the programs differ in where they report a
    // refusal.
    EXPECT_NE((ran.output + ran.errors).find(GetParam().said), std::string::npos)
        << ran.output << ran.errors;
    EXPECT_EQ(directory.read(records::datafilename), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, TrailUnwritable,
    testing::Values(
        unnotedcase{.name = "Add",
                    .run =
                        [](const workdir &directory) {
                            // The expected text runs on into the question about another record, so
                            // the refusal must take the place of the success text and leave the
                            // screen going; the "n" that `addscript` types last then still has its
                            // question to answer.
                            return runwithlogin(directory,
                                                startscript() + addscript({"A7"}) + endsession(),
                                                fullafterlogin(directory));
                        },
                    .said = "\nTHE CHANGE COULD NOT BE NOTED IN THE TRAIL...YOUR RECORD IS NOT "
                            "ADDED.\n\n\tADD ANOTHER RECORD",
                    .status = 0,
                    .afterthelogin = true},
        unnotedcase{.name = "Edit",
                    .run =
                        [](const workdir &directory) {
                            return runwithlogin(directory,
                                                startscript() + editscript("2", "High Court") +
                                                    endsession(),
                                                fullafterlogin(directory));
                        },
                    .said = "\n\t\tTHE CHANGE COULD NOT BE NOTED IN THE TRAIL...THE RECORD IS "
                            "UNCHANGED.\n",
                    .status = 0,
                    .afterthelogin = true},
        unnotedcase{.name = "Delete",
                    .run =
                        [](const workdir &directory) {
                            return runwithlogin(directory, startscript() + deletetwo(),
                                                fullafterlogin(directory));
                        },
                    .said = "\nTHE CHANGE COULD NOT BE NOTED IN THE TRAIL...THE RECORDS ARE NOT "
                            "DELETED.",
                    .status = 0,
                    .afterthelogin = true},
        unnotedcase{.name = "Import",
                    .run =
                        [](const workdir &directory) {
                            // A single good row, so that nothing but the trail can be the reason
                            // for refusing the import.
                            directory.write("new.csv", "id,name\nPR7,Rao\n");
                            return runtool(directory, "prisonrec-import", {"new.csv"});
                        },
                    .said = "prisonrec-import: prisonrec.audit cannot be written (Is a "
                            "directory); filename is unchanged; nothing imported\n",
                    .status = 2},
        unnotedcase{.name = "Repair",
                    .run =
                        [](const workdir &directory) {
                            return runtool(directory, "prisonrec-check", {"--repair"});
                        },
                    .said = "repair failed: prisonrec.audit cannot be written (Is a directory); "
                            "filename is unchanged\n",
                    .status = 2}),
    casename());

// The calls of a traced run that touch the named file (strace -y shows the path of each
// descriptor), or print the text.
std::function<bool(const tracedcall &)> on(const std::string &call, const std::string &file) {
    // The slash before and the ">" after the name match the whole last part of a path: "filename"
    // is found in `pwrite64(4</some/dir/filename>` but not in a longer name that merely contains
    // it. The capture is by value because the returned function outlives both arguments.
    return [=](const tracedcall &each) {
        return each.name == call && each.line.find("/" + file + ">") != std::string::npos;
    };
}

std::function<bool(const tracedcall &)> printing(const std::string &text) {
    return [=](const tracedcall &each) {
        // `rfind` with position 0 tests only the start of the line, so just writes to descriptor
        // 1, standard output, count. strace prints a newline as a backslash and an n, so the text
        // looked for must contain no line break of its own.
        return each.name == "write" && each.line.rfind("write(1<", 0) == 0 &&
               each.line.find(text) != std::string::npos;
    };
}

bool renamingtemp(const tracedcall &each) {
    // The prefix covers `rename`, `renameat` and `renameat2`, as the call used depends on the C
    // library and the platform. The quotes are part of the match, so a longer name that starts
    // with temp does not pass.
    return each.name.rfind("rename", 0) == 0 && each.line.find("\"temp\"") != std::string::npos;
}

struct orderstep {
    // Used only in the failure message, to tell which step was not found.
    std::string what;
    std::function<bool(const tracedcall &)> is;
};

struct ordercase {
    const char *name;
    // Typed between the start and the end of the session, so it must begin and finish at the menu.
    std::string script;
    std::vector<orderstep> steps;
    friend void PrintTo(const ordercase &row, std::ostream *out) { *out << row.name; }
};

class TrailOrder : public testing::TestWithParam<ordercase> {};

TEST_P(TrailOrder, LineOnDiskBeforeTheChangeAndTheChangeBeforeItsText) {
    workdir directory;
    directory.write(records::datafilename, bytesof({named("1", "ONE"), named("2", "TWO")}));
    std::string tracefile = directory.pathof("trace");
    // strace cuts strings at 32 characters by default, which could cut the success text out of the
    // trace; `-s 65536` keeps it whole. `-y` adds the paths that `on` and `printing` look for.
    outcome ran = runwithlogin(directory, startscript() + GetParam().script + endsession(),
                               traced({"-qq", "-y", "-s", "65536", "-o", tracefile, "-e",
                                       std::string("trace=write,pwrite64,fdatasync,fsync,") +
                                           "rename,renameat,renameat2"}));
    ASSERT_EQ(ran.status, 0) << ran.output;
    std::vector<tracedcall> calls = tracedlines(tracefile);
    auto at = calls.begin();
    for (const orderstep &step : GetParam().steps) {
        // Each search starts just past the call found before it, so the steps must occur in the
        // order listed, while other calls may come between them. A step that happens only earlier
        // in the run is reported as missing.
        at = std::find_if(at, calls.end(), step.is);
        ASSERT_NE(at, calls.end()) << step.what << " is missing, or comes too late";
        // Moves past the call just matched, so that one call can never serve for two steps.
        ++at;
    }
}

// The add and the edit write into the data file in place, so their steps are a write and a sync of
// it. The delete builds a new file under another name, so its change takes effect with the rename,
// and that is the step looked for.
INSTANTIATE_TEST_SUITE_P(
    Changes, TrailOrder,
    testing::Values(ordercase{.name = "Add",
                              .script = addscript({"A7"}),
                              .steps = {{"the line written", on("write", trailname)},
                                        {"the trail synced", on("fdatasync", trailname)},
                                        {"the record written", on("pwrite64", "filename")},
                                        {"the data file synced", on("fdatasync", "filename")},
                                        {"the success text", printing("YOUR RECORD IS ADDED...")}}},
                    ordercase{.name = "Edit",
                              .script = editscript("2", "High Court"),
                              .steps = {{"the line written", on("write", trailname)},
                                        {"the trail synced", on("fdatasync", trailname)},
                                        {"the record rewritten", on("pwrite64", "filename")},
                                        {"the data file synced", on("fdatasync", "filename")},
                                        {"the success text", printing("EDITING COMPLETED...")}}},
                    ordercase{.name = "Delete",
                              .script = choose(5) + keys(testpassword) + lines({"name", "2"}) +
                                        keys("k") + line("n") + keys("k"),
                              .steps = {{"the line written", on("write", trailname)},
                                        {"the trail synced", on("fdatasync", trailname)},
                                        {"temp renamed over the data file", renamingtemp},
                                        {"the success text", printing("DELETED SUCCESFULLY...")}}}),
    casename());

// Two instances in one directory, each adding records and editing one, at the same time: every
// line in one chain, none lost, none forked, and the data file as the trail says.
TEST(TrailChain, TwoInstancesAtOnceMakeOneChain) {
    workdir directory;
    // The settings and the empty data file are put in place before either thread starts, as both
    // sessions share them.
    writetestsettings(directory);
    directory.write(records::datafilename, "");
    // The tag keeps the two apart: X adds X1 to X6 and then edits X1 to X3, and Y does the same
    // with its own IDs. No add can thus be refused as taken, and each session makes 6 + 3 = 9
    // changes whatever the timing.
    auto session = [](std::string_view tag) {
        std::vector<std::string> ids;
        for (int number = 1; number <= 6; ++number) {
            ids.push_back(std::string(tag) + std::to_string(number));
        }
        std::string typed = startscript() + addscript(ids);
        for (int round = 0; round < 3; ++round) {
            // "Court X" differs from the "f10" typed when the record was added, so each of these
            // edits is a real change and must leave a line.
            typed += editscript(ids[static_cast<std::size_t>(round)], "Court " + std::string(tag));
        }
        return typed + endsession();
    };
    outcome one;
    outcome other;
    // Each thread writes only its own outcome, and both are read after the joins, so they need no
    // lock.
    std::thread first([&] { one = runasis(directory, session("X")); });
    std::thread second([&] { other = runasis(directory, session("Y")); });
    first.join();
    second.join();
    ASSERT_EQ(one.status, 0) << one.output;
    ASSERT_EQ(other.status, 0) << other.output;
    // Two sessions of six adds make 12, and two of three edits make 6. A lower count would mean
    // that one instance was refused while the other was at work.
    EXPECT_EQ(occurrences(one.output + other.output, "YOUR RECORD IS ADDED..."), 12u);
    EXPECT_EQ(occurrences(one.output + other.output, "EDITING COMPLETED..."), 6u);
    // The two logins and the eighteen changes.
    std::vector<json> trail = trailof(directory);
    ASSERT_EQ(trail.size(), 20u);
    EXPECT_EQ(changesof(trail).size(), 18u);
    for (std::size_t at = 0; at < trail.size(); ++at) {
        // Entry 0 must carry number 1, entry 19 number 20. Two instances that both continued from
        // the same last line would show here as a repeated number.
        EXPECT_EQ(trail[at]["seq"], at + 1);
    }
    outcome checked = verify(directory);
    EXPECT_EQ(checked.status, 0) << checked.output << checked.errors;
    // One more than the 20 entries parsed above, since the verification also counts a line that
    // `trailentries` leaves out.
    EXPECT_NE(checked.output.find("21 lines, the chain unbroken"), std::string::npos)
        << checked.output;
}

} // namespace

namespace {

// What may stand where the trail should be, made at its name; false where this system will not
// make it (a device needs the right to make one).
struct standin {
    const char *name;
    // A plain function pointer is enough, as the lambdas in the table capture nothing.
    bool (*make)(const std::string &path);
};

// The kinds fail in different ways. A FIFO opened only for writing makes the caller wait until
// someone reads from it, so a program that opens the trail without looking at it first can hang; a
// directory refuses to be opened for writing at once.
const standin standins[] = {
    {.name = "Fifo",
     .make = [](const std::string &path) { return mkfifo(path.c_str(), 0600) == 0; }},
    {.name = "Device",
     .make =
         [](const std::string &path) {
             // Writes to this device succeed and keep nothing, so no write error would ever warn
             // the program: it has to refuse the trail for its kind.
             return mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; // as /dev/null
         }},
    {.name = "Directory",
     .make = [](const std::string &path) { return mkdir(path.c_str(), 0700) == 0; }},
};

// A change of each program with something other than a file where the trail should be: one
// line, status 2, the records as they were, and the lock never taken, since the trail is looked
// at first and never waited on.
struct blockedchange {
    const char *name;
    std::function<outcome(const workdir &)> run;
    bool onoutput = false; // says it in its report, on standard output
    friend void PrintTo(const blockedchange &row, std::ostream *out) { *out << row.name; }
};

// The login row types only the start of a session and no `endsession`, because the program must
// stop at the login, which it cannot note.
const blockedchange blockedchanges[] = {
    {.name = "Login",
     .run = [](const workdir &directory) { return runwithlogin(directory, startscript()); }},
    {.name = "Import",
     .run =
         [](const workdir &directory) {
             directory.write("new.csv", "id,name\nPR7,Rao\n");
             return runtool(directory, "prisonrec-import", {"new.csv"});
         }},
    {.name = "Repair",
     .run =
         [](const workdir &directory) {
             return runtool(directory, "prisonrec-check", {"--repair"});
         },
     .onoutput = true},
    {.name = "Restore",
     .run =
         [](const workdir &directory) {
             return runtool(directory, "prisonrec-audit", {"--restore", "1"});
         }},
};

class TrailNoFile : public testing::TestWithParam<std::tuple<standin, blockedchange>> {};

TEST_P(TrailNoFile, ChangeRefusedInOneLine) {
    const auto &[standing, change] = GetParam();
    workdir directory;
    std::string before = bytesof({named("1", "ONE")});
    directory.write(records::datafilename, before);
    if (!standing.make(directory.pathof(trailname))) {
        GTEST_SKIP() << "cannot make a " << standing.name << " here";
    }
    outcome ran = change.run(directory);
    // Catches a program left waiting on the FIFO.
    EXPECT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 2) << ran.output << ran.errors;
    const std::string &said = change.onoutput ? ran.output : ran.errors;
    // Exactly one line break on the stream that carries the message, so the refusal is neither
    // repeated nor followed by further reports.
    EXPECT_EQ(std::ranges::count(said, '\n'), 1) << said;
    EXPECT_NE(said.find(trailname), std::string::npos) << said;
    EXPECT_EQ(directory.read(records::datafilename), before);
    EXPECT_FALSE(directory.exists(files::lockfilename)) << "the lock was taken first";
}

INSTANTIATE_TEST_SUITE_P(InItsPlace, TrailNoFile,
                         testing::Combine(testing::ValuesIn(standins),
                                          testing::ValuesIn(blockedchanges)),
                         [](const testing::TestParamInfo<std::tuple<standin, blockedchange>> &row) {
                             // The parameter is a tuple and has no name of its own, so the two
                             // names are joined, as in "FifoLogin". Names unique within each table
                             // stay unique in pairs.
                             return std::string(std::get<0>(row.param).name) +
                                    std::get<1>(row.param).name;
                         });

} // namespace
