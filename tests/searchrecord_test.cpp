// The search screen through the real program on a pipe: records found by ID whatever their
// letter case, every match shown in file order, pass after pass.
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

const std::string title = std::string(clear) + "\n\n\t\t*******************************\n"
                                               "\t\t* HERE IS THE SEARCHING MENU *"
                                               "\n\t\t*******************************\n\n";
// The name is asked for but plays no part in the search: "Ann" is typed with P2 as well as with
// ab1, and the records expected follow the ID alone.
const std::string askname = "\n\tENTER THE PRISONER NAME TO BE SEARCHED:";
const std::string askid = "\nENTER PRISONER ID:";
const std::string heading = std::string(clear) + "\nTHE WHOLE RECORD IS:";
const std::string question = "\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):";

// A line break goes before and after the record, so two matches in a row have two breaks between
// them.
std::string found(const prisoner &record) { return "\n" + displayof(record) + "\n"; }

// One pass up to its question: the ID asked, the heading, the records found.
std::string pass(const std::string &shown) { return askname + askid + heading + shown + question; }

const prisoner capital = samplerecord("AB1", 'c');
// Its ID differs from that of the first record in letter case alone, so a search for either
// spelling must show both.
const prisoner small = withleftovers(samplerecord("ab1", 's'));
const prisoner other = samplerecord("P2", 'o');
// The record that does not match stands between the two that do, so a search that stopped at its
// first match or at the next mismatch would lose the last one. The string is built from the
// constants above and must stay below them, as they are initialised in order.
const std::string three = bytesof({capital, other, small});

class SearchScreen : public testing::TestWithParam<screencase> {};

TEST_P(SearchScreen, FindsAndShowsAsShown) { checkscreen(GetParam()); }

// In each row the file afterwards equals the file before, since a search changes nothing. The row
// with three passes answers "y", then "Yes", then "n": the title is printed once, and each pass
// asks for name and ID again. With no data file the screen stops after the name, so that row types
// no ID, and the file must not be created.
INSTANTIATE_TEST_SUITE_P(
    Search, SearchScreen,
    testing::Values(
        visit(2, {.name = "IdAsStoredFindsItsRecord",
                  .before = three,
                  .typed = lines({"Ann", "P2", "n"}) + keys("k"),
                  .printed = title + pass(found(other)),
                  .after = three}),
        visit(2, {.name = "SmallLettersFindEveryRecordInCapitalsOrSmall",
                  .before = three,
                  .typed = lines({"Ann", "ab1", "n"}) + keys("k"),
                  .printed = title + pass(found(capital) + found(small)),
                  .after = three}),
        visit(2, {.name = "CapitalsFindEveryRecordInCapitalsOrSmall",
                  .before = three,
                  .typed = lines({"Ann", "AB1", "n"}) + keys("k"),
                  .printed = title + pass(found(capital) + found(small)),
                  .after = three}),
        visit(2, {.name = "TrailingBlankMatchesNothing",
                  .before = three,
                  .typed = lines({"Ann", "P2 ", "n"}) + keys("k"),
                  .printed = title + pass(""),
                  .after = three}),
        visit(2, {.name = "IdNeverStoredShowsTheHeadingAlone",
                  .before = three,
                  .typed = lines({"Ann", "P3", "n"}) + keys("k"),
                  .printed = title + pass(""),
                  .after = three}),
        visit(2, {.name = "EmptyLineMatchesNothingStoredByAdding",
                  .before = three,
                  .typed = lines({"Ann", "", "n"}) + keys("k"),
                  .printed = title + pass(""),
                  .after = three}),
        visit(2,
              {.name = "YesAsksAgainWithoutTitleAndNoIsTheLast",
               .before = three,
               .typed = lines({"Ann", "P2", "y", "Bob", "ab1", "Yes", "Cy", "", "n"}) + keys("k"),
               .printed = title + pass(found(other)) + pass(found(capital) + found(small)) +
                          pass(""),
               .after = three}),
        visit(2, {.name = "EnterAloneAtTheAnswerIsNo",
                  .before = three,
                  .typed = lines({"Ann", "P2", ""}) + keys("k"),
                  .printed = title + pass(found(other)),
                  .after = three}),
        visit(2, {.name = "EmptyFileFindsNothing",
                  .before = "",
                  .typed = lines({"Ann", "P2", "n"}) + keys("k"),
                  .printed = title + pass(""),
                  .after = ""}),
        visit(2, {.name = "TrailingPieceIsNeverMatched",
                  .before = bytesof({other}) + bytesof(samplerecord("P2", 't')).substr(0, 300),
                  .typed = lines({"Ann", "P2", "n"}) + keys("k"),
                  .printed = title + pass(found(other)),
                  .after = bytesof({other}) + bytesof(samplerecord("P2", 't')).substr(0, 300)}),
        visit(2, {.name = "AbsentFileIsSaidAndNotCreated",
                  .before = std::nullopt,
                  .typed = line("Ann") + keys("k"),
                  .printed = title + askname + filemissing,
                  .after = std::nullopt})),
    testsupport::casename());

TEST(SearchScreen, UnreadableFileIsSaid) {
    workdir directory;
    // A directory stands where the data file should be. The user sees the same message as when
    // there is no file at all.
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    // Only the name is typed, because the message comes before the ID is asked for. The session
    // then goes back to the menu and ends normally, with status 0.
    outcome ran =
        runwithlogin(directory, startscript() + choose(2) + line("Ann") + keys("k") + endsession());
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output,
              startscreen() + title + askname + filemissing + menuagain() + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

// The screen drops the rest of the menu's line before it reads its first line.
TEST(SearchScreen, NumberAfterChoiceIsDropped) {
    workdir directory;
    directory.write("filename", three);
    // The 2 chooses the screen and the 5 must vanish with the rest of the line. If it were kept, "
    // 5" would answer the name, "Ann" the ID and "P2" the question, and the output would show no
    // record.
    outcome ran = runwithlogin(directory, startscript() + line("2 5") + lines({"Ann", "P2", "n"}) +
                                              keys("k") + endsession());
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output,
              startscreen() + title + pass(found(other)) + menuagain() + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

} // namespace
