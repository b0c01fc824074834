// The delete screen through the real program on a pipe: its password gate, its passes, and what
// the data file holds afterwards, whatever failed.
#include "records/datafile.hpp"
#include "support/program.hpp"
#include "support/screen.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

// These constants are built from one another when the program starts, in the order written, so
// each part must stand above the texts that use it.
const std::string title = std::string(clear) + "\n\n\t\t*************************\n"
                                               "\t\t* WELCOME TO DELETE MENU*"
                                               "\n\t\t*************************\n\n"
                                               "\nENTER PASSWORD\n";
// Each of the four password keys is answered with one asterisk; the letters typed do not appear in
// the output. The refused password below shows the same four, so the check comes after the fourth
// key.
const std::string granted = title + "****\n\t\t*ACCESS GRANTED*\n\n";
const std::string invalid = title + "****\nSorry!Invalid password\n";
const std::string askname = "\n\tENTER THE NAME OF PRISONER TO BE DELETED:";
const std::string askid = "\n\tENTER THE ID OF RECORD TO BE DELETED:";
const std::string another = "\n\tDO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):";
// This is the output of one full pass. The key typed for the pause before the last question leaves
// no text, so nothing stands for it here.
const std::string deleted = askname + askid + "\nDELETED SUCCESFULLY..." + another;
const std::string notdeleted =
    askname + askid + "\nSYSTEM ERROR...THE RECORDS ARE NOT DELETED." + another;
// The key that answers this prompt leads back to the menu, so the menu's text belongs to the
// expected output.
const std::string leaving = "\n\n\tPRESS ANY KEY TO EXIT..." + menuagain();

// The screen opened by its choice, and the four keys of its password, no Enter after them.
std::string opened(std::string_view password = testpassword) { return choose(5) + keys(password); }

// After a pass: the key for its pause, no to another record, the key to leave.
const std::string nomore = keys("k") + line("n") + keys("e");

// One visit to the screen with the right password that deletes the ID and leaves.
std::string deleteonce(std::string_view id) { return opened() + lines({"name", id}) + nomore; }

// A record is made from its ID alone, with "P" and the ID as its name. File contents before and
// after a delete can thus be written as lists of IDs and compared byte for byte.
std::string bytes(const std::vector<std::string> &ids) {
    std::vector<records::prisoner> list;
    for (const std::string &id : ids) {
        list.push_back(makerecord(id, "P" + id));
    }
    return bytesof(list);
}

class DeleteScreen : public testing::TestWithParam<screencase> {};

TEST_P(DeleteScreen, DeletesAsShown) { checkscreen(GetParam()); }

// In the first row the keys are the password, a line for the name, the line "2", 'k' for the
// pause, the line "n" and 'e' to leave. The name typed is "name" while the records are called "P1"
// and so on, yet the delete goes ahead: the ID alone selects. It must match exactly, so "X" leaves
// "x", and "1 " leaves "1" and "12". An ID that no record has gives the same success text. The two
// rows whose input stops at a prompt expect status 2 and an unchanged file.
INSTANTIATE_TEST_SUITE_P(
    Delete, DeleteScreen,
    testing::Values(
        screencase{.name = "RemovesTheRecordsOfTheTypedId",
                   .before = bytes({"1", "2", "3"}),
                   .typed = deleteonce("2") + endsession(),
                   .printed = granted + deleted + leaving + farewelltext(),
                   .after = bytes({"1", "3"})},
        screencase{.name = "PasswordInAnotherLetterCaseIsAccepted",
                   .before = bytes({"1", "2"}),
                   .typed = opened("AbCD") + lines({"name", "2"}) + nomore + endsession(),
                   .printed = granted + deleted + leaving + farewelltext(),
                   .after = bytes({"1"})},
        // Nothing follows the keys: a pause would end the input and give status 2.
        screencase{.name = "WrongPasswordEndsAtOnceWithoutAPause",
                   .before = bytes({"1"}),
                   .typed = opened("abce"),
                   .printed = invalid,
                   .after = bytes({"1"})},
        screencase{.name = "EnterAmongTheFourKeysIsOneOfThem",
                   .before = bytes({"1"}),
                   .typed = opened("abc\nd"),
                   .printed = invalid,
                   .after = bytes({"1"})},
        screencase{.name = "DeletingTheOnlyRecordLeavesAnEmptyFile",
                   .before = bytes({"1"}),
                   .typed = deleteonce("1") + endsession(),
                   .printed = granted + deleted + leaving + farewelltext(),
                   .after = ""},
        screencase{.name = "EveryRecordOfASharedIdGoesAndTheRestKeepTheirOrder",
                   .before = bytes({"X", "1", "X", "x", "2"}),
                   .typed = deleteonce("X") + endsession(),
                   .printed = granted + deleted + leaving + farewelltext(),
                   .after = bytes({"1", "x", "2"})},
        screencase{.name = "TypedIdIsKeptWholeBlanksIncluded",
                   .before = bytes({"1", "1 ", "12"}),
                   .typed = deleteonce("1 ") + endsession(),
                   .printed = granted + deleted + leaving + farewelltext(),
                   .after = bytes({"1", "12"})},
        screencase{.name = "TrailingPieceIsLostEvenWhenNoRecordHasTheId",
                   .before = bytes({"1", "2"}) + "torn",
                   .typed = deleteonce("9") + endsession(),
                   .printed = granted + deleted + leaving + farewelltext(),
                   .after = bytes({"1", "2"})},
        screencase{.name = "YesBeginsTheNextPassWithoutThePassword",
                   .before = bytes({"1", "2", "3"}),
                   .typed = opened() + lines({"name", "1"}) + keys("k") +
                            lines({"y", "name", "3"}) + nomore + endsession(),
                   .printed = granted + deleted + deleted + leaving + farewelltext(),
                   .after = bytes({"2"})},
        screencase{.name = "SecondEntryAsksThePasswordAgain",
                   .before = bytes({"1", "2"}),
                   .typed = deleteonce("1") + opened("abce"),
                   .printed = granted + deleted + leaving + invalid,
                   .after = bytes({"2"})},
        screencase{.name = "WithoutADataFileTheScreenGoesBack",
                   .before = std::nullopt,
                   .typed = opened() + line("name") + keys("k") + endsession(),
                   .printed = granted + askname + filemissing + menuagain() + farewelltext(),
                   .after = std::nullopt},
        screencase{.name = "InputThatEndsAtTheNameEnds",
                   .before = bytes({"1"}),
                   .typed = opened(),
                   .printed = granted + askname,
                   .after = bytes({"1"}),
                   .status = 2},
        screencase{.name = "InputThatEndsAtTheIdLeavesTheFileAndNoTemp",
                   .before = bytes({"1"}),
                   .typed = opened() + line("name"),
                   .printed = granted + askname + askid,
                   .after = bytes({"1"}),
                   .status = 2}),
    testsupport::casename());

// Something under the name "temp" that the delete cannot replace, made so; its words at the
// delete. `make` says why it cannot be made here, or nothing, and sets how to undo it.
struct blockedtemp {
    const char *name;
    std::function<std::string(const workdir &, std::function<void()> &undo)> make;
    // The words stand between the prompt for the name and the prompt to go back.
    const char *said;
    friend void PrintTo(const blockedtemp &row, std::ostream *out) { *out << row.name; }
};

class UncreatableTemp : public testing::TestWithParam<blockedtemp> {};

// The obstacle is met after the name is typed and before the ID is asked for. The script therefore
// has no ID line, and the expected output has no prompt for one.
TEST_P(UncreatableTemp, LeavesFileUntouched) {
    workdir directory;
    std::string two = bytes({"1", "2"});
    directory.write(records::datafilename, two);
    // It starts as a function that does nothing, so a row with nothing to undo can ignore it and
    // the call below still works; calling an empty std::function would throw.
    std::function<void()> undo = [] {};
    std::string unable = GetParam().make(directory, undo);
    // A row that cannot set up its obstacle is skipped with the reason, since running it would
    // test an ordinary delete instead.
    if (!unable.empty()) {
        GTEST_SKIP() << unable;
    }
    outcome ran =
        runwithlogin(directory, startscript() + opened() + line("name") + keys("k") + endsession());
    // The obstacle is lifted as soon as the program has ended and before any check, because a file
    // marked immutable cannot be removed along with its directory.
    undo();
    EXPECT_EQ(ran.output, startscreen() + granted + askname + GetParam().said +
                              "\nPRESS ANY KEY TO GO BACK" + menuagain() + farewelltext());
    // The failure is told on the screen only: the program goes back to the menu and ends normally
    // through the farewell.
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(directory.read(records::datafilename), two);
}

INSTANTIATE_TEST_SUITE_P(
    DeleteScreenFailure, UncreatableTemp,
    testing::Values(
        blockedtemp{"ADirectory",
                    [](const workdir &directory, std::function<void()> &) {
                        // This is an expectation and not an assertion because GoogleTest's ASSERT
                        // macros return without a value, which a function returning a string does
                        // not allow.
                        EXPECT_EQ(mkdir(directory.pathof(records::tempfilename).c_str(), 0700), 0);
                        return std::string();
                    },
                    "\nSYSTEM ERROR...A DIRECTORY NAMED TEMP IS IN THE WAY."},
        // A file, but one that cannot be removed: no word of what is in the way.
        blockedtemp{"AnUnchangeableFile",
                    [](const workdir &directory, std::function<void()> &undo) {
                        std::string temp = directory.pathof(records::tempfilename);
                        // The file is written before it is marked, as an immutable file can no
                        // longer be written.
                        directory.write(records::tempfilename, "left");
                        // Setting the immutable flag needs a privilege and a file system that
                        // supports it. A nonzero result means that one of them, or the command
                        // itself, is lacking, and the row is skipped.
                        if (std::system(("chattr +i " + temp + " 2>/dev/null").c_str()) != 0) {
                            return std::string("chattr +i is not allowed on this file system");
                        }
                        // The path is captured by copy, since this function and its local variable
                        // are gone by the time undo is called.
                        undo = [temp] { std::system(("chattr -i " + temp).c_str()); };
                        return std::string();
                    },
                    "\nSYSTEM ERROR"}),
    testsupport::casename());

// A file size limit that the copy passes part way through, as on a full disk.
TEST(DeleteScreenFailure, FailedRewriteKeepsEveryRecord) {
    workdir directory;
    std::vector<std::string> ids;
    // Removing one of the 600 records leaves 599 to copy, far more than the limit below lets
    // through.
    for (int i = 0; i < 600; ++i) {
        ids.push_back(std::to_string(i));
    }
    std::string all = bytes(ids);
    directory.write(records::datafilename, all);
    // The limit is 100 whole records and 7 bytes, so writing breaks off inside a record and not
    // neatly between two. The data file is already in place at its full size, so it is the copy
    // that runs into the limit. The keys are those of a successful delete, because a failed pass
    // has the same pause and the same question.
    outcome ran = runwithlogin(directory, startscript() + deleteonce("5") + endsession(),
                               filesizelimited(100 * records::recordsize + 7));
    EXPECT_EQ(ran.output, startscreen() + granted + notdeleted + leaving + farewelltext());
    EXPECT_EQ(ran.status, 0);
    // The old file must still be whole, record "5" included: a copy that was cut short may not
    // take its place.
    EXPECT_EQ(directory.read(records::datafilename), all);
    // The unfinished copy must be gone too, or it would be left lying in the directory under the
    // temporary name.
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

TEST(DeleteScreenFailure, ReplacedFileKeepsItsMode) {
    workdir directory;
    directory.write(records::datafilename, bytes({"1", "2"}));
    // The mode differs from the 0644 a new file gets under the common umask of 022, so there a
    // replacement that did not take over the old mode would show up.
    ASSERT_EQ(chmod(directory.pathof(records::datafilename).c_str(), 0640), 0);
    outcome ran = runwithlogin(directory, startscript() + deleteonce("1") + endsession());
    EXPECT_EQ(ran.status, 0);
    // This proves that the file was really rewritten; without it an untouched file would pass the
    // check of the mode.
    EXPECT_EQ(directory.read(records::datafilename), bytes({"2"}));
    EXPECT_EQ(directory.mode(records::datafilename), 0640U);
}

} // namespace
