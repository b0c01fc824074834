// The login gate and its settings file through the real program: the attempts on a pipe, byte for
// byte; the start refused without valid settings; the masked password on a terminal.
#include "settings/settings.hpp"
#include "support/program.hpp"
#include "support/pseudoterminal.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <string>

namespace {

using namespace testsupport;

// The output is compared byte for byte, so the spelling, the spaces and the leading line break all
// count. There is no line break at the end: whatever the program prints next follows straight on.
const std::string refused = "\n        SORRY !!!!  LOGIN IS UNSUCESSFUL";
// The clear at the end comes once the key after this text is pressed, which is why the row
// ThirdFailureWaitsForItsKey expects the same words without it.
const std::string sentaway =
    "\nSorry you have entered the wrong username and password for four times!!!" +
    std::string(clear);
// Three attempts with wrong user names, each refusal's pause answered.
const std::string threefailures = lines({"a", "abcd"}) + keys("k") + lines({"b", "abcd"}) +
                                  keys("k") + lines({"c", "abcd"}) + keys("k");
// A session that logs in at once and leaves by choice 6.
const std::string leave = startscript() + endsession();

// A row of the gate's table: what goes down the pipe and what must come back. The expected
// standard error is not a field, because errorsafter() derives it from the status.
struct logincase {
    const char *name;
    // When the script runs out the program meets the end of its input, so a row that should end by
    // itself must also type the key for its last pause.
    std::string script;
    std::string printed;
    // 0 where the dialogue reaches its own end, 2 where the input ends first.
    int status;
    // GoogleTest finds this by argument-dependent lookup and then shows the row's name in its
    // messages instead of the object's bytes.
    friend void PrintTo(const logincase &row, std::ostream *out) { *out << row.name; }
};

class LoginGate : public testing::TestWithParam<logincase> {};

TEST_P(LoginGate, AnswersAsShown) {
    workdir directory;
    outcome ran = runwithlogin(directory, GetParam().script);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, GetParam().printed);
    EXPECT_EQ(ran.status, GetParam().status);
    EXPECT_EQ(ran.errors, testsupport::errorsafter(GetParam().status));
}

// loginattempt() is given the number of password keys typed: abcd makes 4, abcde 5, and abx,
// Backspace, cd makes 6. The literal with \x7f is split before cd because c and d are hexadecimal
// digits and would be taken into the escape. In SecondWordAfterAFailureIsTheNextUsername, warder
// fails with abcd, k answers the pause and warden is already waiting, so the script goes on with
// just the password.
INSTANTIATE_TEST_SUITE_P(
    Login, LoginGate,
    testing::Values(
        logincase{"RightLoginReachesTheMenu", leave, startscreen() + farewelltext(), 0},
        logincase{"WrongUsernameWithTheRightPasswordFails",
                  lines({"warder", "abcd"}) + keys("k") + leave,
                  loginattempt(4) + refused + startscreen() + farewelltext(), 0},
        logincase{"RightUsernameWithAWrongPasswordFails",
                  lines({"warden", "abce"}) + keys("k") + leave,
                  loginattempt(4) + refused + startscreen() + farewelltext(), 0},
        logincase{"UsernameInAnotherLetterCaseFails", lines({"Warden", "abcd"}) + keys("k") + leave,
                  loginattempt(4) + refused + startscreen() + farewelltext(), 0},
        logincase{"PasswordInAnotherLetterCaseFails", lines({"warden", "ABCD"}) + keys("k") + leave,
                  loginattempt(4) + refused + startscreen() + farewelltext(), 0},
        logincase{"PasswordThatBeginsWithTheRightOneFails",
                  lines({"warden", "abcde"}) + keys("k") + leave,
                  loginattempt(5) + refused + startscreen() + farewelltext(), 0},
        // Were Backspace to erase, abx<BS>cd would be abcd.
        logincase{"BackspaceIsStoredAndDoesNotErase",
                  lines({"warden", "abx\x7f"
                                   "cd"}) +
                      keys("k") + leave,
                  loginattempt(6) + refused + startscreen() + farewelltext(), 0},
        // The eleventh key answers the pause; no Enter follows the ten.
        logincase{"EntryEndsByItselfAfterTheTenthKey",
                  line("warden") + keys("abcdefghij") + keys("k") + leave,
                  loginattempt(10) + refused + startscreen() + farewelltext(), 0},
        logincase{"EmptyLinesBeforeTheUsernameAreSkipped", emptylines(2) + leave,
                  startscreen() + farewelltext(), 0},
        // The second word is the next attempt's user name, without a new line typed.
        logincase{"SecondWordAfterAFailureIsTheNextUsername",
                  lines({"warder warden", "abcd"}) + keys("k") + line("abcd") + keys("x") +
                      endsession(),
                  loginattempt(4) + refused + startscreen() + farewelltext(), 0},
        logincase{"SecondWordAfterASuccessIsTheFirstChoice",
                  lines({"warden 6", "abcd"}) + keys("xz"), startscreen() + farewelltext(), 0},
        logincase{"ThreeFailuresEndWithoutTheMenu", threefailures + keys("q"),
                  loginattempt(4) + refused + loginattempt(4) + refused + loginattempt(4) +
                      refused + sentaway,
                  0},
        logincase{"ThirdFailureWaitsForItsKey", threefailures,
                  loginattempt(4) + refused + loginattempt(4) + refused + loginattempt(4) +
                      refused +
                      "\nSorry you have entered the wrong username and password "
                      "for four times!!!",
                  2},
        logincase{"InputThatEndsAtTheFormEnds", line("warden") + keys("ab"), loginattempt(2), 2}),
    testsupport::casename());

// What the program must do without valid settings: one line on standard error naming the
// companion that writes them, status 1, and nothing at all on standard output.
enum class settingsform { absent, file, directory };

struct badsettings {
    const char *name;
    settingsform form;
    std::string contents; // of the file
    friend void PrintTo(const badsettings &row, std::ostream *out) { *out << row.name; }
};

class StartWithoutSettings : public testing::TestWithParam<badsettings> {};

// The test settings with one piece replaced.
std::string changed(std::string_view from, std::string_view to) {
    std::string text = testsettingstext();
    // The piece must occur in the test settings: otherwise find() gives npos and replace() throws
    // std::out_of_range. The first place found is the one replaced, and password= cannot hit the
    // password_nocase line, where an underscore follows the word.
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The test settings with the exact password's hash ($y$, cost, $, salt, $, hash) made over.
std::string changedhash(const std::function<std::string(std::string)> &makeover) {
    const std::string &text = testsettingstext();
    // The line break in the search ties it to the start of a line, and the = keeps it off
    // password_nocase=. Adding the 10 characters of the searched text moves start to the first
    // character of the hash.
    std::size_t start = text.find("\npassword=") + std::string_view("\npassword=").size();
    std::size_t end = text.find('\n', start);
    return text.substr(0, start) + makeover(text.substr(start, end - start)) + text.substr(end);
}

std::string withcost(std::string hash, std::string_view cost) {
    // The prefix $y$ fills positions 0 to 2, so the cost starts at 3. A cost of the same length
    // leaves the rest in place: $y$j9T$salt$hash with jIT becomes $y$jIT$salt$hash.
    return hash.replace(3, cost.size(), cost);
}

std::string withoutsalt(std::string hash) {
    // The search from position 3 passes over the prefix and finds the $ that closes the cost; in
    // $y$j9T$abc$hash that is 6, so the salt starts at 7.
    std::size_t salt = hash.find('$', 3) + 1;
    // Both dollar signs stay, which keeps the number of fields: with the salt at 7 and the next $
    // at 10, three characters go and $y$j9T$$hash is left.
    return hash.erase(salt, hash.find('$', salt) - salt);
}

TEST_P(StartWithoutSettings, RefusedOnOneLineNamingSetup) {
    workdir directory;
    if (GetParam().form == settingsform::directory) {
        ASSERT_EQ(mkdir(directory.pathof(settings::settingsfilename).c_str(), 0700), 0);
    } else if (GetParam().form == settingsform::file) {
        directory.write(settings::settingsfilename, GetParam().contents);
    }
    // The script is a complete session with the right login, so a program that took these settings
    // would print its screens and end with 0. runasis() rather than runwithlogin() leaves the
    // directory as the row prepared it.
    outcome ran = runasis(directory, leave);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "");
    EXPECT_NE(ran.errors.find("prisonrec-setup"), std::string::npos) << ran.errors;
    // Without this an empty text would pass the check below: size() - 1 wraps to npos, which is
    // also what find() returns when there is no line break.
    ASSERT_FALSE(ran.errors.empty());
    EXPECT_EQ(ran.errors.find('\n'), ran.errors.size() - 1) << ran.errors;
}

// The rows made with changed() differ from settings that work in a single respect, so the refusal
// can be laid to that. UsernameTooLong is one character over settings::longestusername and moves
// with the limit. In WindowsLineBreaks the carriage return lands at the end of the user name's
// line.
INSTANTIATE_TEST_SUITE_P(
    Settings, StartWithoutSettings,
    testing::Values(
        badsettings{"Missing", settingsform::absent, ""},
        badsettings{"Empty", settingsform::file, ""},
        badsettings{"Directory", settingsform::directory, ""},
        badsettings{"PlainPassword", settingsform::file,
                    "username=warden\npassword=abcd\npassword_nocase=abcd\n"},
        badsettings{"HashOfAnotherMethod", settingsform::file,
                    changed("password=$y$", "password=$6$")},
        badsettings{"NoUsername", settingsform::file, changed("username=warden\n", "")},
        badsettings{"EmptyUsername", settingsform::file, changed("username=warden", "username=")},
        badsettings{"UsernameOfTwoWords", settingsform::file,
                    changed("username=warden", "username=war den")},
        badsettings{"UsernameTooLong", settingsform::file,
                    changed("username=warden",
                            "username=" + std::string(settings::longestusername + 1, 'w'))},
        badsettings{"KeyGivenTwice", settingsform::file, testsettingstext() + "username=warden\n"},
        badsettings{"UnknownKey", settingsform::file, testsettingstext() + "user=warden\n"},
        badsettings{"LineWithoutAKey", settingsform::file, testsettingstext() + "\n"},
        badsettings{"WindowsLineBreaks", settingsform::file, changed("warden\n", "warden\r\n")},
        badsettings{"TooLarge", settingsform::file, testsettingstext() + std::string(5000, '#')},
        // Hashes that no check could use, or only at a cost that takes the machine down.
        badsettings{"CutHash", settingsform::file, changedhash([](const std::string &hash) {
                        return hash.substr(0, hash.size() - 9);
                    })},
        badsettings{"EmptySalt", settingsform::file, changedhash(withoutsalt)},
        badsettings{"CostOfEightGigabytes", settingsform::file,
                    changedhash([](const std::string &hash) { return withcost(hash, "jIT"); })},
        badsettings{"CostOfThirtyTwoGigabytes", settingsform::file,
                    changedhash([](const std::string &hash) { return withcost(hash, "jKT"); })},
        badsettings{"LargerBlockSize", settingsform::file,
                    changedhash([](const std::string &hash) { return withcost(hash, "j9Z"); })},
        badsettings{"HashPartWithAnExtraField", settingsform::file,
                    changedhash([](const std::string &hash) { return hash + "$abc"; })}),
    testsupport::casename());

TEST(LoginSettings, NoPasswordInClearAndPrivate) {
    workdir directory;
    outcome ran =
        runasis(directory, lines({"warden", "WxyZ", "WxyZ"}), {programpath("prisonrec-setup")});
    ASSERT_EQ(ran.status, 0) << ran.errors;
    std::string written = directory.read(settings::settingsfilename);
    // The settings hold a second hash, of the password folded to small letters, so the folded form
    // must not appear either; the capitals are looked for too.
    for (const char *plain : {"WxyZ", "wxyz", "WXYZ"}) {
        EXPECT_EQ(written.find(plain), std::string::npos) << plain;
    }
    EXPECT_EQ(ran.output.find("WxyZ"), std::string::npos);
    EXPECT_EQ(ran.errors.find("WxyZ"), std::string::npos);
    EXPECT_EQ(directory.mode(settings::settingsfilename), 0600U);
    // Shows that what setup wrote can be logged in with. WxyZ has four characters like the test
    // password, so the same start screen is expected.
    EXPECT_EQ(runwithlogin(directory, lines({"warden", "WxyZ"}) + keys("x") + endsession()).output,
              startscreen() + farewelltext());
}

TEST(LoginSettings, EachHashHasItsOwnSalt) {
    std::optional<settings::login> first = settings::makelogin("warden", "abcd");
    std::optional<settings::login> second = settings::makelogin("warden", "abcd");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->password, second->password);
    // abcd is in small letters already, so both hashes of this login are of the same secret and a
    // salt is the one thing that can set them apart.
    EXPECT_NE(first->password, first->passwordnocase) << "the folded hash has its own salt";
    EXPECT_TRUE(settings::matches("abcd", first->password));
    EXPECT_TRUE(settings::matches("abcd", first->passwordnocase));
    EXPECT_FALSE(settings::matches("abcD", first->password));
}

// The hash sees a secret only up to a zero byte; such a secret must not pass for the part
// before it.
TEST(LoginSettings, SecretWithZeroByteNeverMatches) {
    std::optional<std::string> ab = settings::hash("ab");
    ASSERT_TRUE(ab);
    // Proves the hash good first; otherwise the refusal below could come from a hash that matches
    // nothing.
    EXPECT_TRUE(settings::matches("ab", *ab));
    // The length 4 is given because a string_view made from the bare literal would stop at the
    // zero byte and be ab, which does match.
    EXPECT_FALSE(settings::matches(std::string_view("ab\0d", 4), *ab));
}

TEST(LoginOnTerminal, PasswordShowsStarsNeverEchoed) {
    workdir directory;
    writetestsettings(directory);
    pseudoterminal terminal(directory, {programpath()});
    ASSERT_TRUE(logintomenu(terminal));
    std::string shown = terminal.output();
    std::size_t prompt = shown.find("ENTER PASSWORD:-");
    ASSERT_NE(prompt, std::string::npos);
    // ENTER PASSWORD:- has 16 characters, so this reads the four places straight after the prompt,
    // one star for each key of abcd.
    EXPECT_EQ(shown.substr(prompt + 16, 4), "****");
    EXPECT_EQ(shown.find("abcd"), std::string::npos);
    terminal.type(endsession());
    EXPECT_EQ(terminal.finish().status, 0);
}

} // namespace
