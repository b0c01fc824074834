// The main menu through the real program on a pipe, checked byte for byte.
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"
#include "session/session.hpp"
#include "support/program.hpp"
#include "support/screen.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using namespace testsupport;

// Ends with the pause's words and without the clearing, which comes after the key and belongs to
// the text below.
const std::string wrongchoice = "\nYOU ENTERED WRONG CHOICE.\nPRESS ANY KEY TO TRY AGAIN";
// After a screen or a wrong choice: the screen cleared and the menu again, without the banner.
const std::string again = menuagain();

class MainMenu : public testing::TestWithParam<screencase> {};

TEST_P(MainMenu, AnswersAsShown) { checkscreen(GetParam()); }

// A wrong choice takes one key and brings wrongchoice and again, so 0, 7 and -1 with the keys a, b
// and c give the pair three times. 99999999999 is above 2147483647, the largest 32-bit int. In
// KeyOfThePauseIsNotReadAsAChoice the 6 answers the pause, the line break is an empty line that
// prints nothing, and z is cut off by the end of input, hence status 2 and no second wrongchoice.
INSTANTIATE_TEST_SUITE_P(
    Menu, MainMenu,
    testing::Values(screencase{.name = "ChoiceSixEndsAfterOneKey",
                               .before = std::nullopt,
                               .typed = endsession(),
                               .printed = farewelltext(),
                               .after = std::nullopt},
                    screencase{.name = "ChoiceSixWaitsForItsKey",
                               .before = std::nullopt,
                               .typed = choose(6),
                               .printed = farewelltext(),
                               .after = std::nullopt,
                               .status = 2},
                    screencase{.name = "ZeroSevenAndMinusOneAreWrong",
                               .before = std::nullopt,
                               .typed = choose(0) + keys("a") + choose(7) + keys("b") + choose(-1) +
                                        keys("c") + endsession(),
                               .printed = wrongchoice + again + wrongchoice + again + wrongchoice +
                                          again + farewelltext(),
                               .after = std::nullopt},
                    screencase{.name = "LettersAreWrongOnceAndAreNotReadAgain",
                               .before = std::nullopt,
                               .typed = line("abc 2") + keys("k") + endsession(),
                               .printed = wrongchoice + again + farewelltext(),
                               .after = std::nullopt},
                    screencase{.name = "NumberTooLargeForAnIntIsWrong",
                               .before = std::nullopt,
                               .typed = line("99999999999") + keys("k") + endsession(),
                               .printed = wrongchoice + again + farewelltext(),
                               .after = std::nullopt},
                    screencase{.name = "EnterAlonePrintsNothing",
                               .before = std::nullopt,
                               .typed = emptylines(3) + endsession(),
                               .printed = farewelltext(),
                               .after = std::nullopt},
                    // Were the pause's key taken for choice 6, the rest would end the session.
                    screencase{.name = "KeyOfThePauseIsNotReadAsAChoice",
                               .before = std::nullopt,
                               .typed = choose(9) + keys("6\nz"),
                               .printed = wrongchoice + again,
                               .after = std::nullopt,
                               .status = 2},
                    screencase{.name = "EndOfInputAtTheMenuEnds",
                               .before = std::nullopt,
                               .typed = "",
                               .printed = "",
                               .after = std::nullopt,
                               .status = 2}),
    testsupport::casename());

// An argument is refused before the dialogue starts: one line of usage, status 2.
TEST(MainMenu, ArgumentIsRefusedBeforeTheDialogue) {
    workdir directory;
    // The script would log in and leave by itself, so the empty output shows that the argument is
    // looked at before anything is printed.
    outcome ran = runwithlogin(directory, startscript() + endsession(), {programpath(), "extra"});
    EXPECT_EQ(ran.output, "");
    EXPECT_EQ(ran.errors, "prisonrec: cannot take the argument 'extra'; usage: prisonrec (see "
                          "--help)\n");
    EXPECT_EQ(ran.status, 2);
}

// A channel whose input fails as the program itself may fail: memory that runs out, or another
// failure that no screen handles.
class failingchannel final : public console::channel {
public:
    explicit failingchannel(std::function<void()> given) : fail(std::move(given)) {}
    console::arrival takeline(std::string &) override {
        fail();
        // Reached when the given function returns instead of throwing; the session is then told
        // that its input has ended.
        return console::arrival::endofinput;
    }
    console::arrival takekey(unsigned char &) override {
        fail();
        return console::arrival::endofinput;
    }
    // Output counts as written, which leaves the input as the single place where this channel can
    // fail.
    bool write(std::string_view) override { return true; }

private:
    // Must hold a function: calling an empty std::function throws std::bad_function_call, which
    // would pass for a failure of the program.
    std::function<void()> fail;
};

struct failurecase {
    const char *name;
    std::function<void()> fail;
    const char *reason;
    friend void PrintTo(const failurecase &row, std::ostream *out) { *out << row.name; }
};

class SessionFailure : public testing::TestWithParam<failurecase> {};

// A failure no screen handles still ends the session through its one way out, with a reason.
TEST_P(SessionFailure, EndsTheSessionWithAReason) {
    // Declared before attach() and destroyed after detach(), so the console does not keep a
    // channel that is gone.
    failingchannel channel(GetParam().fail);
    console::attach(channel);
    // No try surrounds this: run() has to turn the exception into its return value. One that got
    // out would fail the test and skip the detach() below.
    console::sessionend end = session::run();
    console::detach();
    EXPECT_EQ(end.status, commandline::exitfailed);
    // Shows that the end was counted as a failure and not as a signal.
    EXPECT_EQ(end.signal, 0);
    EXPECT_EQ(end.reason, GetParam().reason);
}

// std::bad_alloc is a std::exception as well, so the first row shows that it gets its own reason
// and not the general one, which puts what() in brackets: broken becomes the program failed
// (broken).
INSTANTIATE_TEST_SUITE_P(
    Menu, SessionFailure,
    testing::Values(failurecase{"MemoryRunsOut", [] { throw std::bad_alloc(); },
                                "the memory ran out"},
                    failurecase{"OtherFailure", [] { throw std::runtime_error("broken"); },
                                "the program failed (broken)"}),
    testsupport::casename());

} // namespace
