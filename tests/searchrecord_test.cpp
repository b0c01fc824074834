// The search screen through the real program on a pipe: records found by ID whatever their
// letter case, every match shown in file order, pass after pass.
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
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
const std::string askname = "\n\tENTER THE PRISONER NAME TO BE SEARCHED:";
const std::string askid = "\nENTER PRISONER ID:";
const std::string heading = std::string(clear) + "\nTHE WHOLE RECORD IS:";
const std::string question = "\n\nWOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):";
const std::string filemissing = "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK.";
const std::string backtomenu = std::string(clear) + menutext();

std::string found(const prisoner &record) { return "\n" + displayof(record) + "\n"; }

// One pass up to its question: the ID asked, the heading, the records found.
std::string pass(const std::string &shown) { return askname + askid + heading + shown + question; }

const prisoner capital = samplerecord("AB1", 'c');
const prisoner small = withleftovers(samplerecord("ab1", 's'));
const prisoner other = samplerecord("P2", 'o');
const std::string three = bytesof({capital, other, small});

struct searchcase {
    const char *name;
    std::optional<std::string> before; // the data file, if there is one
    std::string typed;                 // typed after choice 2, up to the menu's next choice
    std::string printed;               // printed by the screen
    friend void PrintTo(const searchcase &row, std::ostream *out) { *out << row.name; }
};

class SearchScreen : public testing::TestWithParam<searchcase> {};

TEST_P(SearchScreen, FindsAndShowsAsShown) {
    const searchcase &given = GetParam();
    workdir directory;
    if (given.before) {
        directory.write("filename", *given.before);
    }
    outcome ran = runprogram(directory, startscript() + "2\n" + given.typed + "6\nz");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + given.printed + backtomenu + farewelltext());
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(directory.exists("filename"), given.before.has_value()) << "never created";
    if (given.before) {
        EXPECT_EQ(directory.read("filename"), *given.before) << "never changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Search, SearchScreen,
    testing::Values(
        searchcase{"IdAsStoredFindsItsRecord", three, "Ann\nP2\nn\nk", title + pass(found(other))},
        searchcase{"SmallLettersFindEveryRecordInCapitalsOrSmall", three, "Ann\nab1\nn\nk",
                   title + pass(found(capital) + found(small))},
        searchcase{"CapitalsFindEveryRecordInCapitalsOrSmall", three, "Ann\nAB1\nn\nk",
                   title + pass(found(capital) + found(small))},
        searchcase{"TrailingBlankMatchesNothing", three, "Ann\nP2 \nn\nk", title + pass("")},
        searchcase{"IdNeverStoredShowsTheHeadingAlone", three, "Ann\nP3\nn\nk", title + pass("")},
        searchcase{"EmptyLineMatchesNothingStoredByAdding", three, "Ann\n\nn\nk", title + pass("")},
        searchcase{"YesAsksAgainWithoutTitleAndNoIsTheLast", three,
                   "Ann\nP2\ny\nBob\nab1\nYes\nCy\n\nn\nk",
                   title + pass(found(other)) + pass(found(capital) + found(small)) + pass("")},
        searchcase{"EnterAloneAtTheAnswerIsNo", three, "Ann\nP2\n\nk", title + pass(found(other))},
        searchcase{"EmptyFileFindsNothing", "", "Ann\nP2\nn\nk", title + pass("")},
        searchcase{"TrailingPieceIsNeverMatched",
                   bytesof({other}) + bytesof(samplerecord("P2", 't')).substr(0, 300),
                   "Ann\nP2\nn\nk", title + pass(found(other))},
        searchcase{"AbsentFileIsSaidAndNotCreated", std::nullopt, "Ann\nk",
                   title + askname + filemissing}),
    testsupport::casename());

TEST(SearchScreen, UnreadableFileIsSaid) {
    workdir directory;
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    outcome ran = runprogram(directory, startscript() + "2\nAnn\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output,
              startscreen() + title + askname + filemissing + backtomenu + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

// The screen drops the rest of the menu's line before it reads its first line.
TEST(SearchScreen, NumberAfterChoiceIsDropped) {
    workdir directory;
    directory.write("filename", three);
    outcome ran = runprogram(directory, startscript() + "2 5\nAnn\nP2\nn\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + title + pass(found(other)) + backtomenu + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

} // namespace
