// The list screen through the real program on a pipe: every record shown in file order, one
// key press each, and one more at the end.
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

const std::string title = std::string(clear) + "\n\n\t\t***************************\n"
                                               "\t\t   * LIST OF PRISONERS *"
                                               "\n\t\t***************************\n\n";
const std::string note = "||NOTE:-PRESS ENTER KEY TO LOAD OTHER RECORDS||\n";
const std::string filemissing = "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK.";
const std::string backtomenu = std::string(clear) + menutext();

// One record as listed, with the key press after it.
std::string listed(const prisoner &record) { return note + displayof(record) + "\n\n"; }

const prisoner one = samplerecord("P1", '1');
const prisoner two = withleftovers(samplerecord("P2", '2'));
const prisoner three = samplerecord("P3", '3');

struct listcase {
    const char *name;
    std::optional<std::string> before; // the data file, if there is one
    std::string typed;                 // typed after choice 4
    std::string printed;               // printed after the start screen
    int status;
    friend void PrintTo(const listcase &row, std::ostream *out) { *out << row.name; }
};

class ListScreen : public testing::TestWithParam<listcase> {};

TEST_P(ListScreen, ShowsEveryRecordOneKeyEach) {
    const listcase &given = GetParam();
    workdir directory;
    if (given.before) {
        directory.write("filename", *given.before);
    }
    outcome ran = runprogram(directory, startscript() + "4\n" + given.typed);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + given.printed);
    EXPECT_EQ(ran.status, given.status);
    EXPECT_EQ(directory.exists("filename"), given.before.has_value()) << "never created";
    if (given.before) {
        EXPECT_EQ(directory.read("filename"), *given.before) << "never changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    List, ListScreen,
    testing::Values(
        listcase{"EmptyFileWaitsForOneKey", "", "k6\nz", title + backtomenu + farewelltext(), 0},
        listcase{"ThreeRecordsInFileOrderTakeFourKeys", bytesof({one, two, three}), "a\nbc6\nz",
                 title + listed(one) + listed(two) + listed(three) + backtomenu + farewelltext(),
                 0},
        listcase{"EachRecordWaitsForItsOwnKey", bytesof({one, two, three}), "ab",
                 title + listed(one) + listed(two) + note + displayof(three), 2},
        listcase{"LastRecordIsFollowedByASilentPause", bytesof({one}), "a", title + listed(one), 2},
        listcase{"TrailingPieceIsNeverShown", bytesof({one, two}) + bytesof(three).substr(0, 385),
                 "abk6\nz", title + listed(one) + listed(two) + backtomenu + farewelltext(), 0},
        listcase{"AbsentFileIsSaidAndNotCreated", std::nullopt, "k6\nz",
                 title + filemissing + backtomenu + farewelltext(), 0}),
    testsupport::casename());

TEST(ListScreen, UnreadableFileIsSaid) {
    workdir directory;
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    outcome ran = runprogram(directory, startscript() + "4\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + title + filemissing + backtomenu + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

// The list reads keys only, so a second number on the menu's line is the menu's next choice.
TEST(ListScreen, NumberAfterChoiceIsNextChoice) {
    workdir directory;
    directory.write("filename", bytesof({one}));
    outcome ran = runprogram(directory, startscript() + "4 5\nab6\nz");
    ASSERT_FALSE(ran.timedout);
    std::string listran = startscreen() + title + listed(one) + backtomenu;
    EXPECT_EQ(ran.output.substr(0, listran.size()), listran);
    EXPECT_EQ(ran.output.find("WRONG CHOICE"), std::string::npos)
        << "the 5 was taken as the choice of the delete screen";
}

} // namespace
