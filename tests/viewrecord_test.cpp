// The list screen through the real program on a pipe: every record shown in file order, one
// key press each, and one more at the end.
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/screen.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace {

using namespace testsupport;
using records::prisoner;

// Outputs are compared whole in the table cases, so each tab, space and newline here counts.
const std::string title = std::string(clear) + "\n\n\t\t***************************\n"
                                               "\t\t   * LIST OF PRISONERS *"
                                               "\n\t\t***************************\n\n";
// Expected once before each record, so three records give three notes and an empty file gives
// none.
const std::string note = "||NOTE:-PRESS ENTER KEY TO LOAD OTHER RECORDS||\n";

// One record as listed, with the key press after it.
std::string listed(const prisoner &record) { return note + displayof(record) + "\n\n"; }

// The second record also goes through withleftovers, so the cases that list it do not rest on
// plain sample records alone.
const prisoner one = samplerecord("P1", '1');
const prisoner two = withleftovers(samplerecord("P2", '2'));
const prisoner three = samplerecord("P3", '3');

// Carries only the parameter. The table's cases run as List/ListScreen, while the plain TESTs
// below run as ListScreen and do not use this fixture.
class ListScreen : public testing::TestWithParam<screencase> {};

TEST_P(ListScreen, ShowsEveryRecordOneKeyEach) { checkscreen(GetParam()); }

// A list of N records takes N + 1 keys: one for the empty file, four for three records, where the
// newline in "a\nbc" counts as a key. Two cases leave out endsession() so that input runs out at a
// pause, which gives status 2 and shows where the program was waiting. With "ab" and three
// records, the third is displayed but its closing blank lines are not. Except in those two, the
// menu must come back. Each .after equals its .before, as listing must not change the file;
// nullopt means no file, "" an empty one.
INSTANTIATE_TEST_SUITE_P(
    List, ListScreen,
    testing::Values(
        screencase{.name = "EmptyFileWaitsForOneKey",
                   .before = "",
                   .typed = choose(4) + keys("k") + endsession(),
                   .printed = title + menuagain() + farewelltext(),
                   .after = ""},
        screencase{.name = "ThreeRecordsInFileOrderTakeFourKeys",
                   .before = bytesof({one, two, three}),
                   .typed = choose(4) + keys("a\nbc") + endsession(),
                   .printed = title + listed(one) + listed(two) + listed(three) + menuagain() +
                              farewelltext(),
                   .after = bytesof({one, two, three})},
        screencase{.name = "EachRecordWaitsForItsOwnKey",
                   .before = bytesof({one, two, three}),
                   .typed = choose(4) + keys("ab"),
                   .printed = title + listed(one) + listed(two) + note + displayof(three),
                   .after = bytesof({one, two, three}),
                   .status = 2},
        screencase{.name = "LastRecordIsFollowedByASilentPause",
                   .before = bytesof({one}),
                   .typed = choose(4) + keys("a"),
                   .printed = title + listed(one),
                   .after = bytesof({one}),
                   .status = 2},
        screencase{.name = "TrailingPieceIsNeverShown",
                   .before = bytesof({one, two}) + bytesof(three).substr(0, 385),
                   .typed = choose(4) + keys("abk") + endsession(),
                   .printed = title + listed(one) + listed(two) + menuagain() + farewelltext(),
                   .after = bytesof({one, two}) + bytesof(three).substr(0, 385)},
        screencase{.name = "AbsentFileIsSaidAndNotCreated",
                   .before = std::nullopt,
                   .typed = choose(4) + keys("k") + endsession(),
                   .printed = title + filemissing + menuagain() + farewelltext(),
                   .after = std::nullopt}),
    testsupport::casename());

// A directory stands where the record file should be, so the name exists but cannot be read as a
// file, even by root. The expected text is the same as for an absent file.
TEST(ListScreen, UnreadableFileIsSaid) {
    workdir directory;
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    outcome ran = runwithlogin(directory, startscript() + choose(4) + keys("k") + endsession());
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + title + filemissing + menuagain() + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

// The list reads keys only, so a second number on the menu's line is the menu's next choice.
TEST(ListScreen, NumberAfterChoiceIsNextChoice) {
    // One record takes two keys, "ab", so the 5 must still be waiting in the input when the menu
    // returns.
    workdir directory;
    directory.write("filename", bytesof({one}));
    outcome ran = runwithlogin(directory, startscript() + line("4 5") + keys("ab") + endsession());
    ASSERT_FALSE(ran.timedout);
    // Only the output up to the second menu is compared exactly; what follows is searched for
    // single phrases.
    std::string listran = startscreen() + title + listed(one) + menuagain();
    EXPECT_EQ(ran.output.substr(0, listran.size()), listran);
    EXPECT_EQ(ran.output.find("WRONG CHOICE"), std::string::npos)
        << "the 5 was taken as the choice of the delete screen";
    // The search starts past the list's own output, so the heading counts only after the menu has
    // returned. If the output is shorter than that, find gives npos and the check fails.
    EXPECT_NE(ran.output.find("WELCOME TO DELETE MENU", listran.size()), std::string::npos)
        << "the 5 was lost, and the menu read the next line";
}

} // namespace
