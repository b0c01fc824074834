// Faults injected into the real program's system calls while it adds, edits and deletes with the
// trail: each call failing in turn, once and from then on, and the process killed at each call.
// After every run the data file and the trail agree, or prisonrec-audit --verify reports the one
// change in doubt (a line whose change was not made), never a change behind the trail nor a
// broken chain; and a change whose success text was printed is in both.
#include "audit/change.hpp"
#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "records/datafile.hpp"
#include "support/casename.hpp"
#include "support/faults.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace {

using audit::json;
using records::prisoner;
using namespace testsupport;

struct scenario {
    const char *name;
    std::string script; // typed after the start, ending the session with choice 6
    std::string successtext;
    std::string event; // the event of the change's line
    bool trailbefore;  // the records of an ID no other has were added through the trail
    std::vector<prisoner> before;
    std::vector<prisoner> after;
    friend void PrintTo(const scenario &row, std::ostream *out) { *out << row.name; }
};

std::vector<prisoner> numbered() {
    return {makerecord("1", "ONE"), makerecord("2", "TWO"), makerecord("3", "THREE"),
            makerecord("2", "TWO AGAIN")};
}

std::vector<prisoner> withadded() {
    std::vector<prisoner> after = numbered();
    prisoner added = makerecord("4", "f1");
    records::setfield(added.gender, "f2");
    after.push_back(added);
    return after;
}

std::vector<prisoner> withedited() {
    std::vector<prisoner> after = numbered();
    records::setfield(after[1].court, "High Court");
    return after;
}

std::vector<prisoner> withdeleted() {
    std::vector<prisoner> after = numbered();
    after.erase(after.begin() + 3);
    after.erase(after.begin() + 1);
    return after;
}

// The add types a name and a gender, and leaves the 15 other fields empty.
std::vector<scenario> scenarios() {
    return {
        {.name = "Add",
         .script = choose(1) + lines({"first", "4", "f1", "f2"}) + emptylines(15) + keys("nk") +
                   endsession(),
         .successtext = "\nYOUR RECORD IS ADDED...",
         .event = "add",
         .trailbefore = false,
         .before = numbered(),
         .after = withadded()},
        {.name = "Edit",
         .script = choose(3) + lines({"name", "2"}) + choose(10) + lines({"High Court", "n"}) +
                   keys("k") + endsession(),
         .successtext = "EDITING COMPLETED...",
         .event = "edit",
         .trailbefore = true,
         .before = numbered(),
         .after = withedited()},
        {.name = "Delete",
         .script = deletetwo(),
         .successtext = "\nDELETED SUCCESFULLY...",
         .event = "delete",
         .trailbefore = true,
         .before = numbered(),
         .after = withdeleted()},
    };
}

// The next change (a repair, which has nothing else to do) decides the change's line where the
// run left it unsettled: a line says whether it was made, as the data file tells, before the
// change's own, and the trail then verifies with nothing in doubt.
void checkdecided(const workdir &directory, const std::string &fault, bool noted, bool indoubt) {
    std::string trail =
        directory.exists(audit::trailfilename) ? directory.read(audit::trailfilename) : "";
    std::size_t lines = occurrences(trail, "\n");
    // The records' own problems (a shared mode, a repeated ID) are found, and left as they are.
    outcome next = runtool(directory, "prisonrec-check", {"--repair"});
    EXPECT_NE(next.status, 2) << fault << ": " << next.output << next.errors;
    outcome verified = runtool(directory, "prisonrec-audit", {"--verify"});
    EXPECT_EQ(verified.status, 0) << fault << ": " << verified.output << verified.errors;
    EXPECT_EQ(occurrences(verified.output, "\n"), 2u) << fault << ": " << verified.output;
    std::string now = directory.exists(audit::trailfilename) ? directory.read(audit::trailfilename)
                                                             : std::string();
    std::size_t from = 0;
    for (std::size_t line = 0; line < lines; ++line) {
        from = now.find('\n', from) + 1;
    }
    json decided = json::parse(now.substr(from, now.find('\n', from) - from), nullptr, false);
    bool decision = decided.is_object() && decided.value("event", "") == "decided";
    if (indoubt) {
        ASSERT_TRUE(decision) << fault << ": no line decides the doubt:\n" << now.substr(from);
        EXPECT_EQ(decided.value("made", true), false) << fault;
    } else if (decision) {
        EXPECT_TRUE(noted) << fault << ": a decision about a line not in doubt";
        EXPECT_EQ(decided.value("made", false), true) << fault << ": " << decided.dump();
    }
    if (decision) {
        // The line it decides is the one just before it.
        std::size_t last = trail.rfind('\n', trail.size() - 2);
        json decides = json::parse(trail.substr(last == std::string::npos ? 0 : last + 1));
        EXPECT_EQ(decided.value("of", std::uint64_t{0}), decides.value("seq", std::uint64_t{0}))
            << fault << ": " << decided.dump();
    }
}

class TrailFaults : public testing::TestWithParam<scenario> {
public:
    // The directory as the scenario starts it: the records, and where asked the trail of those
    // whose ID no other record has (the trail tells records by ID: those of a repeated one are
    // from before it).
    void prepare(const workdir &directory) {
        directory.write(records::datafilename, bytesof(GetParam().before));
        if (!GetParam().trailbefore) {
            return;
        }
        insidedir inside(directory);
        int data = ::open(records::datafilename, O_RDONLY | O_CLOEXEC);
        audit::change change({"warden", "prisonrec"}, data);
        ASSERT_TRUE(change);
        const std::vector<prisoner> &all = GetParam().before;
        for (const prisoner &record : all) {
            if (std::ranges::count_if(all, [&](const prisoner &other) {
                    return records::fieldtext(other.id) == records::fieldtext(record.id);
                }) > 1) {
                continue;
            }
            ASSERT_TRUE(change.note(audit::addevent(record)));
        }
        ::close(data);
    }

    outcome run(const workdir &directory, std::string_view fault = "") {
        prepare(directory);
        return runwithlogin(directory, startscript() + GetParam().script,
                            traced(tracing(directory, fault)));
    }

    std::vector<std::string> cleancalls() {
        workdir directory;
        outcome clean = run(directory);
        EXPECT_EQ(clean.status, 0) << clean.errors;
        EXPECT_NE(clean.output.find(GetParam().successtext), std::string::npos);
        EXPECT_EQ(directory.read(records::datafilename), bytesof(GetParam().after));
        outcome checked = runtool(directory, "prisonrec-audit", {"--verify"});
        EXPECT_EQ(checked.status, 0) << checked.output;
        return tracedcalls(directory.pathof("trace"));
    }

    // The data file is old or new, the trail agrees with it or holds the one change in doubt,
    // and a change said done is in both; whether the change was left in doubt.
    bool checkleft(const workdir &directory, const outcome &ran, const std::string &fault) {
        EXPECT_FALSE(ran.timedout) << fault;
        std::string now = directory.read(records::datafilename);
        bool before = now == bytesof(GetParam().before);
        bool after = now == bytesof(GetParam().after);
        EXPECT_TRUE(before || after) << fault << ": the data file is neither old nor new";
        std::string trail = directory.exists(audit::trailfilename)
                                ? directory.read(audit::trailfilename)
                                : std::string();
        std::string lastline;
        if (!trail.empty() && trail.back() == '\n') {
            std::size_t start = trail.rfind('\n', trail.size() - 2);
            lastline = trail.substr(start == std::string::npos ? 0 : start + 1);
        }
        bool noted = !lastline.empty() &&
                     json::parse(lastline, nullptr, false).value("event", "") == GetParam().event;
        if (ran.output.find(GetParam().successtext) != std::string::npos) {
            EXPECT_TRUE(after && noted) << fault << ": said done, but not in the file and trail";
        }
        outcome checked = runtool(directory, "prisonrec-audit", {"--verify"});
        // A change in doubt is no disagreement: the verification still agrees.
        EXPECT_EQ(checked.status, 0) << fault << ": " << checked.output << checked.errors;
        bool indoubt = checked.output.find(" in doubt") != std::string::npos;
        checkdecided(directory, fault, noted, indoubt);
        if (!indoubt) {
            EXPECT_TRUE(after == noted) << fault << ": verified, yet file and trail differ";
            return false;
        }
        EXPECT_EQ(occurrences(checked.output, "\n"), 3u)
            << fault << ": more than the one change in doubt:\n"
            << checked.output;
        EXPECT_EQ(checked.output.find('#'), 0u) << fault << ": " << checked.output;
        EXPECT_NE(checked.output.find(": in doubt: its change is not in filename"),
                  std::string::npos)
            << fault << ": " << checked.output;
        EXPECT_NE(checked.output.find("the chain unbroken"), std::string::npos)
            << fault << ": " << checked.output;
        EXPECT_TRUE(before && noted) << fault << ": in doubt, yet not the change's own line";
        return true;
    }
};

TEST_P(TrailFaults, EachCallFailingLeavesFileAndTrailAgreeing) {
    std::size_t indoubt = 0;
    std::size_t injected =
        sweep(failures(cleancalls()), std::bind_front(&TrailFaults::run, this),
              [&](const workdir &directory, const outcome &ran, const std::string &fault) {
                  indoubt += checkleft(directory, ran, fault) ? 1U : 0U;
              });
    EXPECT_GT(injected, 0U) << "the clean run made no call to fail";
    std::cout << GetParam().name << ": " << injected << " failing calls injected, " << indoubt
              << " left in doubt\n";
}

TEST_P(TrailFaults, KillAtEachCallLeavesFileAndTrailAgreeing) {
    std::size_t indoubt = 0;
    std::size_t killed =
        sweep(kills(cleancalls()), std::bind_front(&TrailFaults::run, this),
              [&](const workdir &directory, const outcome &ran, const std::string &fault) {
                  indoubt += checkleft(directory, ran, fault) ? 1U : 0U;
              });
    EXPECT_GT(killed, 0U) << "the clean run left no trace";
    // A kill after the line is on disk and before the change always leaves it in doubt.
    EXPECT_GT(indoubt, 0U) << "no kill fell between the line and its change";
    std::cout << GetParam().name << ": killed at each of " << killed << " calls, " << indoubt
              << " left in doubt\n";
}

INSTANTIATE_TEST_SUITE_P(Operations, TrailFaults, testing::ValuesIn(scenarios()),
                         testsupport::casename());

} // namespace
