// The main menu through the real program on a pipe, checked byte for byte.
#include "support/program.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testsupport;

const std::string wrongchoice = "\nYOU ENTERED WRONG CHOICE.\nPRESS ANY KEY TO TRY AGAIN";
// After a screen or a wrong choice: the screen cleared and the menu again, without the banner.
const std::string again = std::string(clear) + menutext();

struct menucase {
    const char *name;
    std::string script;  // typed after the start
    std::string printed; // printed after the start screen
    int status;
    friend void PrintTo(const menucase &row, std::ostream *out) { *out << row.name; }
};

class MainMenu : public testing::TestWithParam<menucase> {};

TEST_P(MainMenu, AnswersAsShown) {
    workdir directory;
    outcome ran = runprogram(directory, startscript() + GetParam().script);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + GetParam().printed);
    EXPECT_EQ(ran.status, GetParam().status);
    EXPECT_EQ(ran.errors, testsupport::errorsafter(GetParam().status));
}

INSTANTIATE_TEST_SUITE_P(
    Menu, MainMenu,
    testing::Values(menucase{"ChoiceSixEndsAfterOneKey", "6\nz", farewelltext(), 0},
                    menucase{"ChoiceSixWaitsForItsKey", "6\n", farewelltext(), 2},
                    menucase{"ZeroSevenAndMinusOneAreWrong", "0\na7\nb-1\nc6\nz",
                             wrongchoice + again + wrongchoice + again + wrongchoice + again +
                                 farewelltext(),
                             0},
                    menucase{"LettersAreWrongOnceAndAreNotReadAgain", "abc 2\nk6\nz",
                             wrongchoice + again + farewelltext(), 0},
                    menucase{"NumberTooLargeForAnIntIsWrong", "99999999999\nk6\nz",
                             wrongchoice + again + farewelltext(), 0},
                    menucase{"EnterAlonePrintsNothing", "\n\n\n6\nz", farewelltext(), 0},
                    menucase{"KeyOfThePauseIsNotReadAsAChoice", "9\n6\nz", wrongchoice + again, 2},
                    menucase{"EndOfInputAtTheMenuEnds", "", "", 2}),
    testsupport::casename());

TEST(MainMenu, ExtraArgumentIsIgnored) {
    workdir directory;
    outcome ran = runprogram(directory, startscript() + "6\nz", {programpath(), "extra"});
    EXPECT_EQ(ran.output, startscreen() + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

} // namespace
