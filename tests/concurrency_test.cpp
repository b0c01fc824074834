// Two instances of the real program in one directory, their steps played in every order: an
// add while the other deletes, an edit while the other deletes, two edits of one record, an edit
// beside an add, two deletes, two adds of one ID, and a bounded random soak of both. No record
// that either reported saved may be lost, no change that either reported made may be undone,
// and the data file must end as the changes, applied in the order they happened, make it. Two
// runs of prisonrec-setup at once leave the login of the last one that said it set it.
#include "audit/change.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "records/datafile.hpp"
#include "settings/settings.hpp"
#include "support/casename.hpp"
#include "support/conversation.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// One thing an operator types, and what the program says once it has dealt with it.
struct step {
    std::string typed;
    std::string answer;
    // What the step does to the data file, applied to the expected records when it happens.
    std::function<void(std::vector<prisoner> &)> effect;
};

// One instance, spoken to step by step.
class instance {
public:
    instance(const workdir &directory, std::vector<step> planned,
             const std::vector<std::string> &command = {programpath()})
        : session(directory, command), steps(std::move(planned)) {}

    bool finished() const { return next == steps.size(); }

    // Takes the next step and waits for the program's answer to it.
    void advance(std::vector<prisoner> &expected) {
        const step &now = steps[next++];
        session.type(now.typed);
        if (!now.answer.empty()) {
            ASSERT_TRUE(session.waitfor(now.answer, ++seen[now.answer]))
                << "no \"" << now.answer << "\" after \"" << now.typed << "\"\n"
                << session.printed();
        }
        if (now.effect) {
            now.effect(expected);
        }
    }

    // Types the next step without waiting for its answer.
    void typenext() { session.type(steps[next++].typed); }

    outcome finish() { return session.finish(); }

private:
    conversation session;
    std::vector<step> steps;
    std::size_t next = 0;
    std::map<std::string, std::size_t> seen;
};

prisoner sample(const std::string &id) { return makerecord(id, "NAME" + id); }

std::vector<prisoner> fixture() { return {sample("1"), sample("2"), sample("3")}; }

// The steps of one add: into the screen, its scan of the ID, its append; then out again.
std::vector<step> addsteps(const std::string &id, const std::string &said) {
    std::string fields = line("NAME" + id) + emptylines(16);
    return {
        {choose(1), "ENTER FIRST NAME OF PRISONER:\t", {}},
        {line("first"), "ENTER PRISONER ID:\t", {}},
        {line(id), "\tENTER PRISONER NAME: ", {}},
        {fields, said,
         [id, said](std::vector<prisoner> &records) {
             if (said == "YOUR RECORD IS ADDED...") {
                 records.push_back(sample(id));
             }
         }},
        {keys("n"), "PRESS ANY KEY TO EXIT...", {}},
        {keys("k"), "ENTER YOUR CHOICE:", {}},
    };
}

// The steps of one delete: into the screen, opening the files, the rewrite; then out again.
std::vector<step> deletesteps(const std::string &id) {
    return {
        {choose(5) + keys(testpassword), "ENTER THE NAME OF PRISONER TO BE DELETED:", {}},
        {line("name"), "ENTER THE ID OF RECORD TO BE DELETED:", {}},
        {line(id), "DELETED SUCCESFULLY...",
         [id](std::vector<prisoner> &records) {
             std::erase_if(records,
                           [&](const prisoner &each) { return records::fieldequals(each.id, id); });
         }},
        {keys("k") + line("n"), "PRESS ANY KEY TO EXIT...", {}},
        {keys("k"), "ENTER YOUR CHOICE:", {}},
    };
}

// One field's new text, as the edit menu's choice for it takes it.
struct fieldchange {
    std::string choice;
    std::string text;
    std::span<char> (*field)(prisoner &);
};

const fieldchange highcourt{"10", "High Court",
                            [](prisoner &each) -> std::span<char> { return each.court; }};
const fieldchange lowcourt{"10", "Low Court",
                           [](prisoner &each) -> std::span<char> { return each.court; }};
const fieldchange newname{"1", "NEW NAME",
                          [](prisoner &each) -> std::span<char> { return each.name; }};

const std::string completed = "EDITING COMPLETED...";
const std::string changedmeanwhile = "THE FILE WAS CHANGED MEANWHILE...THE RECORD IS UNCHANGED.";

// The steps of one edit of a field: into the screen, finding the record, the rewrite.
std::vector<step> editsteps(const std::string &id, const std::string &said,
                            const fieldchange &change = highcourt) {
    return {
        {choose(3), "ENTER THE PRISONER NAME TO BE EDITED:", {}},
        {lines({"name", id}), "WHAT WOULD YOU LIKE TO EDIT..", {}},
        {lines({change.choice, change.text}), said,
         [id, said, change](std::vector<prisoner> &records) {
             if (said != completed) {
                 return;
             }
             for (prisoner &each : records) {
                 if (records::fieldequals(each.id, id)) {
                     records::setfield(change.field(each), change.text);
                     return;
                 }
             }
         }},
        {line("n"), "PRESS ENTER TO EXIT EDITING MENU.", {}},
        {keys("k"), "ENTER YOUR CHOICE:", {}},
    };
}

std::vector<step> session(const std::vector<std::vector<step>> &operations) {
    std::vector<step> all = {{startscript(), "ENTER YOUR CHOICE:", {}}};
    for (const std::vector<step> &operation : operations) {
        all.insert(all.end(), operation.begin(), operation.end());
    }
    all.push_back({endsession(), "", {}});
    return all;
}

// Every way to interleave m steps of one with n of the other: which instance takes each turn.
std::vector<std::vector<int>> interleavings(std::size_t first, std::size_t second) {
    std::vector<int> turns(first, 0);
    turns.insert(turns.end(), second, 1);
    std::vector<std::vector<int>> all;
    do {
        all.push_back(turns);
    } while (std::next_permutation(turns.begin(), turns.end()));
    return all;
}

std::string described(const std::vector<int> &turns) {
    std::string order;
    for (int turn : turns) {
        order += turn == 0 ? 'A' : 'B';
    }
    return order;
}

// Plays the two sessions in the order of the turns (the steps left over after that in turn),
// then checks both ended well and the data file is what their changes make it.
void play(const std::vector<step> &first, const std::vector<step> &second,
          const std::vector<int> &turns, const std::vector<prisoner> &before) {
    SCOPED_TRACE(described(turns));
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(before));
    std::vector<prisoner> expected = before;
    instance a(directory, first);
    instance b(directory, second);
    std::vector<instance *> both = {&a, &b};
    // The opening step of each, the turns, then whatever is left.
    a.advance(expected);
    b.advance(expected);
    for (int turn : turns) {
        both[static_cast<std::size_t>(turn)]->advance(expected);
        if (testing::Test::HasFatalFailure()) {
            return;
        }
    }
    for (instance *each : both) {
        while (!each->finished()) {
            each->advance(expected);
        }
        outcome ended = each->finish();
        EXPECT_EQ(ended.status, 0) << ended.output;
    }
    EXPECT_EQ(directory.read(records::datafilename), bytesof(expected));
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

// Where among the turns the instance takes its nth turn.
std::size_t turnof(const std::vector<int> &turns, int who, int nth) {
    int taken = 0;
    for (std::size_t at = 0; at < turns.size(); ++at) {
        if (turns[at] == who && ++taken == nth) {
            return at;
        }
    }
    return turns.size();
}

// Whether the one instance's rewrite (its third turn) came between the other's finding the
// record (its second) and its rewrite (its third): the other's edit is then refused.
bool rewrotebetween(const std::vector<int> &turns, int writer, int refused) {
    std::size_t written = turnof(turns, writer, 3);
    return written > turnof(turns, refused, 2) && written < turnof(turns, refused, 3);
}

// The middle steps of an operation whose order matters: all but entering and leaving.
std::size_t middle(const std::vector<step> &operation) { return operation.size() - 2; }

TEST(TwoInstances, AddBesideDeleteInEveryOrder) {
    std::vector<step> add = addsteps("4", "YOUR RECORD IS ADDED...");
    std::vector<step> drop = deletesteps("2");
    for (const std::vector<int> &turns : interleavings(middle(add), middle(drop))) {
        play(session({add}), session({drop}), turns, fixture());
    }
}

TEST(TwoInstances, EditBesideDeleteInEveryOrder) {
    // The edit lands in the file named "filename" afterwards, or is refused, when the delete
    // replaced the file between finding the record and writing it back.
    std::vector<step> drop = deletesteps("1");
    for (const std::vector<int> &turns : interleavings(3, 3)) {
        // The rewrite is refused exactly when B's rewrite came between A's finding the record
        // and A's writing it back.
        std::vector<step> edit =
            editsteps("3", rewrotebetween(turns, 1, 0) ? changedmeanwhile : completed);
        play(session({edit}), session({drop}), turns, fixture());
    }
}

TEST(TwoEdits, OfOneRecordNeverUndoEachOtherInEveryOrder) {
    // Different fields and the same field: an edit whose record was rewritten after it was
    // shown is refused; either way the file ends as the edits that were made leave it.
    struct pairing {
        const char *name;
        fieldchange first, second;
    };
    for (const pairing &each : {pairing{"DifferentFields", newname, highcourt},
                                pairing{"SameField", highcourt, lowcourt}}) {
        SCOPED_TRACE(each.name);
        for (const std::vector<int> &turns : interleavings(3, 3)) {
            std::vector<step> first = editsteps(
                "2", rewrotebetween(turns, 1, 0) ? changedmeanwhile : completed, each.first);
            std::vector<step> second = editsteps(
                "2", rewrotebetween(turns, 0, 1) ? changedmeanwhile : completed, each.second);
            play(session({first}), session({second}), turns, fixture());
        }
    }
}

TEST(TwoInstances, AnEditBesideAnAddBothStandInEveryOrder) {
    std::vector<step> edit = editsteps("3", completed, newname);
    std::vector<step> add = addsteps("4", "YOUR RECORD IS ADDED...");
    for (const std::vector<int> &turns : interleavings(3, middle(add))) {
        play(session({edit}), session({add}), turns, fixture());
    }
}

TEST(TwoInstances, TwoDeletesInEveryOrder) {
    std::vector<step> first = deletesteps("1");
    std::vector<step> second = deletesteps("3");
    for (const std::vector<int> &turns : interleavings(3, 3)) {
        play(session({first}), session({second}), turns, fixture());
    }
}

TEST(TwoInstances, TwoAddsOfOneIdStoreOne) {
    // Both check the ID before either adds it: the one that adds second is refused.
    std::vector<step> first = addsteps("9", "YOUR RECORD IS ADDED...");
    std::vector<step> second = addsteps("9", "THE RECORD ALREADY EXISTS.");
    for (const std::vector<int> &turns : interleavings(middle(first), middle(second))) {
        bool bothchecked = std::max(turnof(turns, 0, 3), turnof(turns, 1, 3)) <
                           std::min(turnof(turns, 0, 4), turnof(turns, 1, 4));
        if (bothchecked && turnof(turns, 0, 4) < turnof(turns, 1, 4)) {
            play(session({first}), session({second}), turns, fixture());
        }
    }
}

// Another program that replaces the data file, run to its end while an edit shows a record.
struct replacement {
    const char *name;
    std::string tail; // after the records in the file at the start
    std::function<outcome(const workdir &)> run;
    std::function<void(std::vector<prisoner> &)> effect; // on the records
    std::string said;                                    // by the edit afterwards
    friend void PrintTo(const replacement &row, std::ostream *out) { *out << row.name; }
};

outcome importfour(const workdir &directory) {
    directory.write("in.csv", "id,name\r\n4,NAME4\r\n");
    return runtool(directory, "prisonrec-import", {"in.csv"});
}

const replacement replacements[] = {
    {.name = "ImportOfAnotherRow",
     .tail = "",
     .run = importfour,
     .effect = [](std::vector<prisoner> &records) { records.push_back(sample("4")); },
     .said = completed},
    {.name = "RepairOfATornTail",
     .tail = "torn",
     .run =
         [](const workdir &directory) {
             return runtool(directory, "prisonrec-check", {"--repair"});
         },
     .effect = [](std::vector<prisoner> &) {},
     .said = completed},
    // The record the edit showed is no longer where it was: the next one stands there now.
    {.name = "DeleteOfTheRecordBefore",
     .tail = "",
     .run =
         [](const workdir &directory) {
             return runasis(directory, startscript() + choose(5) + keys(testpassword) +
                                           lines({"name", "1"}) + keys("k") + line("n") +
                                           keys("k") + endsession());
         },
     .effect = [](std::vector<prisoner> &records) { records.erase(records.begin()); },
     .said = changedmeanwhile},
};

class EditBesideReplacement : public testing::TestWithParam<replacement> {};

TEST_P(EditBesideReplacement, StandsUnlessItsRecordChanged) {
    // The edit is held at its choice, the record shown, while the other program replaces the
    // file; it then writes to the file so named, unless that holds another record where it
    // found its own.
    const replacement &row = GetParam();
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(fixture()) + row.tail);
    std::vector<prisoner> expected = fixture();
    instance edit(directory, session({editsteps("2", row.said)}));
    for (int each = 0; each < 3; ++each) { // the start, the screen, the record shown
        edit.advance(expected);
    }
    outcome ran = row.run(directory);
    ASSERT_NE(ran.status, 2) << ran.output << ran.errors; // the check says 1 for what it mended
    row.effect(expected);
    while (!edit.finished()) {
        edit.advance(expected);
    }
    EXPECT_EQ(edit.finish().status, 0);
    EXPECT_EQ(directory.read(records::datafilename), bytesof(expected));
}

INSTANTIATE_TEST_SUITE_P(TwoPrograms, EditBesideReplacement, testing::ValuesIn(replacements),
                         testsupport::casename());

// Waits until another process holds the directory's lock, trying it without waiting.
bool waituntillocked(const workdir &directory) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool locked = false;
    while (!locked && std::chrono::steady_clock::now() < deadline) {
        locked = changelocked(directory);
        if (!locked) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return locked;
}

TEST(TwoInstances, AddWaitsForDeleteHoldingLock) {
    // B's rename is held back while it has the file locked; A's add waits for it and then
    // goes into the file that B's delete made.
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(fixture()));
    std::vector<prisoner> expected = fixture();
    instance b(directory, session({deletesteps("2")}),
               traced({"-qq", "-o", "/dev/null", "-e", "inject=rename:delay_enter=1500000"}));
    instance a(directory, session({addsteps("4", "YOUR RECORD IS ADDED...")}));
    for (int each = 0; each < 3; ++each) { // B up to the ID, A up to its fields
        b.advance(expected);
    }
    for (int each = 0; each < 4; ++each) {
        a.advance(expected);
    }
    b.typenext();
    ASSERT_TRUE(waituntillocked(directory)) << "B never took the lock";
    std::vector<prisoner> deleted = {sample("1"), sample("3")};
    a.advance(deleted); // waits for B's lock, then adds to B's new file
    while (!a.finished()) {
        a.advance(deleted);
    }
    while (!b.finished()) {
        b.advance(deleted);
    }
    outcome bended = b.finish();
    EXPECT_EQ(a.finish().status, 0);
    EXPECT_EQ(bended.status, 0);
    EXPECT_NE(bended.output.find("DELETED SUCCESFULLY..."), std::string::npos);
    EXPECT_EQ(directory.read(records::datafilename),
              bytesof({sample("1"), sample("3"), sample("4")}));
}

// The lock file removed or replaced while a delete holds it: an add that starts meanwhile takes
// the lock file named then, yet still waits for the delete, held back before its line or before
// its rename, and goes in after it; the trail's chain never forks.
struct lockloss {
    const char *name;
    std::string heldback; // the delete's call that is slowed while it holds the lock
    void (*lose)(const workdir &directory);
    friend void PrintTo(const lockloss &row, std::ostream *out) { *out << row.name; }
};

void removelock(const workdir &directory) {
    ASSERT_EQ(unlink(directory.pathof(files::lockfilename).c_str()), 0);
}

void replacelock(const workdir &directory) {
    directory.write("another.lock", "");
    ASSERT_EQ(rename(directory.pathof("another.lock").c_str(),
                     directory.pathof(files::lockfilename).c_str()),
              0);
}

class LockFileLost : public testing::TestWithParam<lockloss> {};

TEST_P(LockFileLost, LetsNoSecondChangeIn) {
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(fixture()));
    {
        // The trail and the lock file are there already: only the delete's own call is slowed.
        insidedir inside(directory);
        audit::change first({"warden", "prisonrec"});
        ASSERT_TRUE(first.note(audit::loginevent("warden")));
    }
    std::vector<prisoner> expected = fixture();
    instance b(directory, session({deletesteps("2")}),
               traced({"-f", "-qq", "-o", "/dev/null", "-e",
                       "inject=" + GetParam().heldback + ":delay_enter=1500000"}));
    instance a(directory, session({addsteps("4", "YOUR RECORD IS ADDED...")}));
    for (int each = 0; each < 3; ++each) {
        b.advance(expected);
    }
    for (int each = 0; each < 4; ++each) {
        a.advance(expected);
    }
    b.typenext();
    ASSERT_TRUE(waituntillocked(directory)) << "B never took the lock";
    GetParam().lose(directory);
    std::vector<prisoner> deleted = {sample("1"), sample("3")};
    a.advance(deleted); // the add, waiting for B's delete
    while (!a.finished()) {
        a.advance(deleted);
    }
    while (!b.finished()) {
        b.advance(deleted);
    }
    EXPECT_EQ(a.finish().status, 0);
    EXPECT_EQ(b.finish().status, 0);
    EXPECT_EQ(directory.read(records::datafilename),
              bytesof({sample("1"), sample("3"), sample("4")}));
    outcome verified = runtool(directory, "prisonrec-audit", {"--verify"});
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("the chain unbroken"), std::string::npos) << verified.output;
}

INSTANTIATE_TEST_SUITE_P(
    WhileADeleteHoldsIt, LockFileLost,
    testing::Values(
        lockloss{.name = "RemovedBeforeItsLine", .heldback = "fchmod", .lose = removelock},
        lockloss{.name = "ReplacedBeforeItsLine", .heldback = "fchmod", .lose = replacelock},
        lockloss{.name = "RemovedBeforeItsRename", .heldback = "rename", .lose = removelock},
        lockloss{.name = "ReplacedBeforeItsRename", .heldback = "rename", .lose = replacelock}),
    testsupport::casename());

// A change that cannot have the lock, kept by another instance, says which file and why.
struct lockedout {
    const char *name;
    std::string tool;
    std::vector<std::string> arguments;
    friend void PrintTo(const lockedout &row, std::ostream *out) { *out << row.name; }
};

class LockKept : public testing::TestWithParam<lockedout> {};

TEST_P(LockKept, ChangeNamesTheLockFile) {
    workdir directory;
    directory.write(records::datafilename, bytesof(fixture()));
    directory.write("new.csv", "id,name\nPR7,Rao\n");
    int held = holdchangelock(directory);
    ASSERT_GE(held, 0);
    outcome ran = runtool(directory, GetParam().tool, GetParam().arguments);
    close(held);
    EXPECT_EQ(ran.status, 2) << ran.output << ran.errors;
    EXPECT_NE((ran.output + ran.errors).find("prisonrec.lock is kept locked by another instance"),
              std::string::npos)
        << ran.output << ran.errors;
    EXPECT_EQ(directory.read(records::datafilename), bytesof(fixture()));
}

INSTANTIATE_TEST_SUITE_P(
    ByAnother, LockKept,
    testing::Values(
        lockedout{.name = "Import", .tool = "prisonrec-import", .arguments = {"new.csv"}},
        lockedout{.name = "Repair", .tool = "prisonrec-check", .arguments = {"--repair"}},
        lockedout{.name = "Restore", .tool = "prisonrec-audit", .arguments = {"--restore", "1"}}),
    testsupport::casename());

TEST(TwoInstances, RandomSoakLosesOnlyWhatWasDeleted) {
    for (unsigned seed : {1U, 2U, 3U}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<prisoner> before = fixture();
        std::vector<std::vector<step>> plans(2);
        std::vector<std::string> ids = {"1", "2", "3"};
        for (std::size_t who = 0; who < 2; ++who) {
            std::vector<std::vector<step>> operations;
            for (int each = 0; each < 6; ++each) {
                if (random() % 2 == 0) {
                    std::string id = std::string(who == 0 ? "A" : "B") + std::to_string(each);
                    ids.push_back(id);
                    operations.push_back(addsteps(id, "YOUR RECORD IS ADDED..."));
                } else {
                    operations.push_back(deletesteps(ids[random() % ids.size()]));
                }
            }
            plans[who] = session(operations);
        }
        std::vector<int> turns;
        std::size_t left[2] = {plans[0].size() - 2, plans[1].size() - 2};
        while (left[0] + left[1] > 0) {
            int who = left[0] == 0 ? 1 : left[1] == 0 ? 0 : static_cast<int>(random() % 2);
            --left[who];
            turns.push_back(who);
        }
        play(plans[0], plans[1], turns, before);
    }
}

// The login that a settings file holds, or nothing when it holds none that can be read.
std::optional<settings::login> loginin(const workdir &directory) {
    insidedir inside(directory);
    files::result<settings::logins> read = settings::readfile();
    return read && read->size() == 1 ? std::optional<settings::login>(read->front()) : std::nullopt;
}

// One run of prisonrec-setup on a pipe changing the test login, spoken to step by step: its start,
// the current password (where it reads the login it changes), the user name and the password, the
// password again (where it writes the new file).
struct setuprun {
    std::string username;
    std::string current; // what it types as the current password
    std::vector<std::pair<std::string, std::string>> steps() const {
        return {{"", "CURRENT PASSWORD:"},
                {line(current), "USER NAME (ONE WORD):"},
                {lines({username, "Wx9!"}), "PASSWORD AGAIN:"},
                {line("Wx9!"), ""}};
    }
};

TEST(TwoSetups, LeaveTheLoginOfTheLastThatSaidSetInEveryOrder) {
    // A run writes only over the login it checked the current password against: one whose
    // check came before the other's write is refused, since the login changed meanwhile.
    const std::vector<std::string> setup = {programpath("prisonrec-setup")};
    for (const std::vector<int> &turns : interleavings(3, 3)) {
        SCOPED_TRACE(described(turns));
        int firstwriter = turnof(turns, 0, 3) < turnof(turns, 1, 3) ? 0 : 1;
        int secondwriter = 1 - firstwriter;
        bool checkedafter = turnof(turns, secondwriter, 1) > turnof(turns, firstwriter, 3);
        std::vector<setuprun> runs = {{"keeperA", "abcd"}, {"keeperB", "abcd"}};
        if (checkedafter) { // it knows the password that the first writer set
            runs[static_cast<std::size_t>(secondwriter)].current = "Wx9!";
        }
        workdir directory;
        writetestsettings(directory);
        std::vector<std::unique_ptr<conversation>> both;
        std::vector<std::size_t> next = {0, 0};
        auto advance = [&](std::size_t who) {
            auto [typed, answer] = runs[who].steps()[next[who]++];
            both[who]->type(typed);
            if (!answer.empty()) {
                ASSERT_TRUE(both[who]->waitfor(answer)) << both[who]->printed();
            }
        };
        for (std::size_t who = 0; who < 2; ++who) {
            both.push_back(std::make_unique<conversation>(directory, setup));
            advance(who);
        }
        std::vector<int> statuses(2);
        for (int turn : turns) {
            auto who = static_cast<std::size_t>(turn);
            advance(who);
            if (next[who] == runs[who].steps().size()) { // its write: wait for it to end
                statuses[who] = both[who]->finish().status;
            }
        }
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        EXPECT_EQ(statuses[static_cast<std::size_t>(firstwriter)], 0);
        EXPECT_EQ(statuses[static_cast<std::size_t>(secondwriter)], checkedafter ? 0 : 1);
        std::optional<settings::login> left = loginin(directory);
        ASSERT_TRUE(left) << "the settings are not whole";
        EXPECT_EQ(
            left->username,
            runs[static_cast<std::size_t>(checkedafter ? secondwriter : firstwriter)].username);
        EXPECT_FALSE(directory.exists(settings::newsettingsname));
    }
}

// Waits until the file exists and is not empty.
bool waitforfile(const workdir &directory, const char *name) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (directory.exists(name) && !directory.read(name).empty()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

TEST(TwoSetups, TheOneThatSaysSetIsTheLoginInEffect) {
    // Each run is held back by the tracer before it syncs its new file, B for longer. B starts
    // once A has written its new file, so while A holds the lock: B, finding no login yet, asks
    // for no current password, waits for the lock, and then finds A's login where it found none.
    workdir directory;
    // An empty trail is there already, so that the first fsync of each run is its new file's
    // (a trail made afresh would sync the directory first).
    directory.write(audit::trailfilename, "");
    auto delayed = [](const char *microseconds) {
        return traced({"-qq", "-o", "/dev/null", "-e",
                       std::string("inject=fsync:delay_enter=") + microseconds + ":when=1"},
                      "prisonrec-setup");
    };
    conversation a(directory, delayed("1500000"));
    a.type(lines({"keeperA", "Wx9!", "Wx9!"}));
    ASSERT_TRUE(waitforfile(directory, settings::newsettingsname)) << "A never wrote";
    conversation b(directory, delayed("2500000"));
    b.type(lines({"keeperB", "Wx9!", "Wx9!"}));
    outcome aended = a.finish();
    std::optional<settings::login> afterfirst = loginin(directory);
    outcome bended = b.finish();
    std::optional<settings::login> afterboth = loginin(directory);
    // The first to finish is A, whose sync is held back less.
    if (aended.status == 0) {
        ASSERT_TRUE(afterfirst) << "A said it set the login, but the settings are not whole";
        EXPECT_EQ(afterfirst->username, "keeperA");
    }
    ASSERT_TRUE(afterboth) << "the settings are not whole";
    std::string ineffect = bended.status == 0 ? "keeperB" : "keeperA";
    EXPECT_EQ(afterboth->username, ineffect) << aended.errors << bended.errors;
    EXPECT_TRUE(aended.status == 0 || bended.status == 0) << aended.errors << bended.errors;
}

} // namespace
