// The main menu through the real program on a pipe, checked byte for byte.
#include "support/program.hpp"
#include "support/screen.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace testsupport;

const std::string wrongchoice = "\nYOU ENTERED WRONG CHOICE.\nPRESS ANY KEY TO TRY AGAIN";
// After a screen or a wrong choice: the screen cleared and the menu again, without the banner.
const std::string again = menuagain();

class MainMenu : public testing::TestWithParam<screencase> {};

TEST_P(MainMenu, AnswersAsShown) { checkscreen(GetParam()); }

INSTANTIATE_TEST_SUITE_P(
    Menu, MainMenu,
    testing::Values(screencase{"ChoiceSixEndsAfterOneKey", std::nullopt, endsession(),
                               farewelltext(), std::nullopt},
                    screencase{"ChoiceSixWaitsForItsKey", std::nullopt, choose(6), farewelltext(),
                               std::nullopt, 2},
                    screencase{"ZeroSevenAndMinusOneAreWrong", std::nullopt,
                               choose(0) + keys("a") + choose(7) + keys("b") + choose(-1) +
                                   keys("c") + endsession(),
                               wrongchoice + again + wrongchoice + again + wrongchoice + again +
                                   farewelltext(),
                               std::nullopt},
                    screencase{"LettersAreWrongOnceAndAreNotReadAgain", std::nullopt,
                               line("abc 2") + keys("k") + endsession(),
                               wrongchoice + again + farewelltext(), std::nullopt},
                    screencase{"NumberTooLargeForAnIntIsWrong", std::nullopt,
                               line("99999999999") + keys("k") + endsession(),
                               wrongchoice + again + farewelltext(), std::nullopt},
                    screencase{"EnterAlonePrintsNothing", std::nullopt,
                               emptylines(3) + endsession(), farewelltext(), std::nullopt},
                    // Were the pause's key taken for choice 6, the rest would end the session.
                    screencase{"KeyOfThePauseIsNotReadAsAChoice", std::nullopt,
                               choose(9) + keys("6\nz"), wrongchoice + again, std::nullopt, 2},
                    screencase{"EndOfInputAtTheMenuEnds", std::nullopt, "", "", std::nullopt, 2}),
    testsupport::casename());

// An argument is refused before the dialogue starts: one line of usage, status 2.
TEST(MainMenu, ArgumentIsRefusedBeforeTheDialogue) {
    workdir directory;
    outcome ran = runwithlogin(directory, startscript() + endsession(), {programpath(), "extra"});
    EXPECT_EQ(ran.output, "");
    EXPECT_EQ(ran.errors, "prisonrec: cannot take the argument 'extra'; usage: prisonrec (see "
                          "--help)\n");
    EXPECT_EQ(ran.status, 2);
}

} // namespace
