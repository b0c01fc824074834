// prisonrec-setup, the companion that writes the login settings: on a pipe, what it accepts and
// what it refuses; a write that fails; and the masked password on a terminal.
#include "settings/settings.hpp"
#include "support/program.hpp"
#include "support/pseudoterminal.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace testsupport;

// It is a vector because it is a command with its arguments; here it is the program's path alone.
const std::vector<std::string> setup = {programpath("prisonrec-setup")};
// The longest user name a settings file holds, and one byte more.
const std::string longestname(settings::longestusername, 'k');
const std::string longname = longestname + "k";

// One run of the program: what is there before, what is typed, and how it must end. A status other
// than 0 means that the login fields are not looked at.
struct setupcase {
    const char *name;
    std::string existing; // the settings file before, or empty for none
    std::string script;
    int status;
    // These are plain pointers, so the text must outlive the table. The row LongestUsername points
    // into longestname, which lasts as long as the program.
    const char *username = ""; // the login afterwards, when the status is 0
    const char *password = "";
    friend void PrintTo(const setupcase &row, std::ostream *out) { *out << row.name; }
};

class SetupOnPipe : public testing::TestWithParam<setupcase> {};

TEST_P(SetupOnPipe, SetsOrRefusesLogin) {
    const setupcase &row = GetParam();
    workdir directory;
    // An empty string means that no file is written, so a row cannot describe a settings file that
    // exists but is empty.
    if (!row.existing.empty()) {
        directory.write(settings::settingsfilename, row.existing);
    }
    outcome ran = runasis(directory, row.script, setup);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, row.status) << ran.errors;
    // This holds whether the run succeeds or is refused: the new file under its temporary name
    // must not stay behind.
    EXPECT_FALSE(directory.exists(settings::newsettingsname));
    if (row.status != 0) {
        EXPECT_EQ(ran.errors.rfind("prisonrec-setup: ", 0), 0U) << ran.errors;
        // The first line break must be the last character, so the message is exactly one line. An
        // empty text would pass this check by itself, but the one before it fails on that.
        EXPECT_EQ(ran.errors.find('\n'), ran.errors.size() - 1) << ran.errors;
        if (row.existing.empty()) {
            EXPECT_FALSE(directory.exists(settings::settingsfilename));
        } else {
            // A refused change leaves the old settings as they were, byte for byte, so the old
            // login still works.
            EXPECT_EQ(directory.read(settings::settingsfilename), row.existing);
        }
        return;
    }
    EXPECT_EQ(ran.errors, "");
    // The file holds the login, so nobody but its owner may read or write it, also when it
    // replaces an earlier one.
    EXPECT_EQ(directory.mode(settings::settingsfilename), 0600U);
    // readfile takes no path and looks in the working directory, so the test has to step into the
    // run's directory first.
    insidedir inside(directory);
    files::result<settings::logins> written = settings::readfile();
    ASSERT_TRUE(written) << files::describe(written.why());
    // A change replaces the old login. If it were added beside it, there would be two here.
    ASSERT_EQ(written->size(), 1U);
    EXPECT_EQ(written->front().username, row.username);
    // The stored password is checked with matches, as a login would be, and not by comparing text.
    EXPECT_TRUE(settings::matches(row.password, written->front().password));
    // A second stored value is made from the password in small letters, so for "Wx9!" it must
    // match "wx9!".
    EXPECT_TRUE(
        settings::matches(settings::lowercase(row.password), written->front().passwordnocase));
}

// With an existing file the first line typed is the current password, compared with its letter
// case. In the row that leaves it out, "keeper" is taken for it and refused. Both blanks in "a b "
// count towards the four characters, so the last must not be trimmed, while "abc" with a carriage
// return is four bytes and still refused. Refusals end with status 1, but input that ends before
// the second password gives 2.
INSTANTIATE_TEST_SUITE_P(
    Setup, SetupOnPipe,
    testing::Values(setupcase{.name = "FreshLogin",
                              .existing = "",
                              .script = lines({"keeper", "Wx9!", "Wx9!"}),
                              .status = 0,
                              .username = "keeper",
                              .password = "Wx9!"},
                    setupcase{.name = "BlankIsACharacterOfThePassword",
                              .existing = "",
                              .script = lines({"keeper", "a b ", "a b "}),
                              .status = 0,
                              .username = "keeper",
                              .password = "a b "},
                    setupcase{.name = "ChangeWithTheCurrentPassword",
                              .existing = testsettingstext(),
                              .script = lines({"abcd", "keeper", "Wx9!", "Wx9!"}),
                              .status = 0,
                              .username = "keeper",
                              .password = "Wx9!"},
                    setupcase{.name = "ChangeWithAWrongCurrentPassword",
                              .existing = testsettingstext(),
                              .script = lines({"abce", "keeper", "Wx9!", "Wx9!"}),
                              .status = 1},
                    setupcase{.name = "CurrentPasswordInAnotherCase",
                              .existing = testsettingstext(),
                              .script = lines({"ABCD", "keeper", "Wx9!", "Wx9!"}),
                              .status = 1},
                    setupcase{.name = "ChangeWithoutTheCurrentPassword",
                              .existing = testsettingstext(),
                              .script = lines({"keeper", "Wx9!", "Wx9!"}),
                              .status = 1},
                    setupcase{.name = "SettingsFileThatIsMalformed",
                              .existing = "username=warden\n",
                              .script = lines({"abcd", "keeper", "Wx9!", "Wx9!"}),
                              .status = 1},
                    setupcase{.name = "PasswordOfThreeCharacters",
                              .existing = "",
                              .script = lines({"keeper", "abc", "abc"}),
                              .status = 1},
                    setupcase{.name = "PasswordOfFiveCharacters",
                              .existing = "",
                              .script = lines({"keeper", "abcde", "abcde"}),
                              .status = 1},
                    setupcase{.name = "PasswordWithEnter",
                              .existing = "",
                              .script = lines({"keeper", "abc\r", "abc\r"}),
                              .status = 1},
                    setupcase{.name = "TwoPasswordsThatDiffer",
                              .existing = "",
                              .script = lines({"keeper", "abcd", "abce"}),
                              .status = 1},
                    setupcase{.name = "UsernameWithABlank",
                              .existing = "",
                              .script = lines({"kee per", "abcd", "abcd"}),
                              .status = 1},
                    setupcase{.name = "EmptyUsername",
                              .existing = "",
                              .script = lines({"", "abcd", "abcd"}),
                              .status = 1},
                    setupcase{.name = "LongestUsername",
                              .existing = "",
                              .script = lines({longestname, "Wx9!", "Wx9!"}),
                              .status = 0,
                              .username = longestname.c_str(),
                              .password = "Wx9!"},
                    setupcase{.name = "UsernameTooLong",
                              .existing = "",
                              .script = lines({longname, "abcd", "abcd"}),
                              .status = 1},
                    setupcase{.name = "UsernameOfFourThousandBytes",
                              .existing = "",
                              .script = lines({std::string(4000, 'k'), "abcd", "abcd"}),
                              .status = 1},
                    setupcase{.name = "InputThatEndsEarly",
                              .existing = "",
                              .script = lines({"keeper", "abcd"}),
                              .status = 2}),
    testsupport::casename());

// The write must fail in both situations: with no settings yet, shown by an empty string, and with
// a login to be changed.
struct failedwrite {
    const char *name;
    std::string existing;
    friend void PrintTo(const failedwrite &row, std::ostream *out) { *out << row.name; }
};

class SetupThatCannotWrite : public testing::TestWithParam<failedwrite> {};

// A file size limit far below the settings file's size: the write stops part way.
TEST_P(SetupThatCannotWrite, LeavesOldFileWhole) {
    const failedwrite &row = GetParam();
    workdir directory;
    std::string script = lines({"keeper", "Wx9!", "Wx9!"});
    if (!row.existing.empty()) {
        directory.write(settings::settingsfilename, row.existing);
        // Once settings exist the program asks for the current password first. Without this line
        // the run would be refused for a wrong password and never get as far as writing.
        script = line(testpassword) + script;
    }
    // prlimit lowers the limit to 50 bytes for the program it starts, so the test's own writing is
    // not affected. The expected status is 1 with a message, so the program has to outlive the
    // signal that comes with passing the limit.
    outcome ran = runasis(directory, script, {"/usr/bin/prlimit", "--fsize=50", setup.front()});
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.errors.rfind("prisonrec-setup: ", 0), 0U) << ran.errors;
    // The part that was written before the failure must be removed too, or a later run would find
    // half a file.
    EXPECT_FALSE(directory.exists(settings::newsettingsname));
    if (row.existing.empty()) {
        EXPECT_FALSE(directory.exists(settings::settingsfilename));
    } else {
        EXPECT_EQ(directory.read(settings::settingsfilename), row.existing);
    }
}

INSTANTIATE_TEST_SUITE_P(Setup, SetupThatCannotWrite,
                         testing::Values(failedwrite{.name = "Fresh", .existing = ""},
                                         failedwrite{.name = "Change",
                                                     .existing = testsettingstext()}),
                         testsupport::casename());

TEST(SetupOnTerminal, PasswordsMaskedNeverEchoed) {
    workdir directory;
    pseudoterminal terminal(directory, setup);
    // Waiting for each prompt before typing ties every answer to its question.
    ASSERT_TRUE(terminal.waitfor("USER NAME (ONE WORD):"));
    terminal.type(line("keeper"));
    ASSERT_TRUE(terminal.waitfor("PASSWORD (FOUR CHARACTERS):"));
    // The prompt alone is not enough. Until the terminal is in raw mode it echoes what is typed,
    // and keys sent too early would show the password in the output.
    ASSERT_TRUE(terminal.waitforraw(true));
    // In raw mode the Enter key arrives as a carriage return, which the terminal no longer turns
    // into a line feed.
    terminal.type("Wx9!\r");
    ASSERT_TRUE(terminal.waitfor("PASSWORD AGAIN:"));
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("Wx9!\r");
    outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 0) << ended.output;
    // Four keys give four stars, and Enter adds none.
    EXPECT_NE(ended.output.find("PASSWORD (FOUR CHARACTERS):****"), std::string::npos);
    EXPECT_NE(ended.output.find("PASSWORD AGAIN:****"), std::string::npos);
    // The whole output is searched, so the password may not appear anywhere, not only beside its
    // prompts.
    EXPECT_EQ(ended.output.find("Wx9!"), std::string::npos);

    insidedir inside(directory);
    files::result<settings::logins> written = settings::readfile();
    ASSERT_TRUE(written) << files::describe(written.why());
    EXPECT_TRUE(settings::matches("Wx9!", written->front().password));
}

} // namespace

namespace {

// A password of other than four keys of printable ASCII is refused, and the reason says so.
TEST(SetupPassword, MustBeFourKeysOfPrintableAscii) {
    // The first literal is split because b, c and d are hexadecimal digits and would be read as
    // part of the escape before them. It shows as four characters but is five bytes. The second
    // has four bytes, of which the tab is not printable, and the third is one key too long.
    for (const char *password : {"\xc3\xa4"
                                 "bcd",
                                 "abc\t", "abcde"}) {
        workdir directory;
        std::string typed = lines({"keeper", password, password});
        outcome ran = runasis(directory, typed, setup);
        EXPECT_EQ(ran.status, 1) << password;
        EXPECT_NE(ran.errors.find("four keys of printable ASCII"), std::string::npos) << ran.errors;
        EXPECT_FALSE(directory.exists(settings::settingsfilename));
    }
}

// On a terminal a wrong user name, a second password that differs and a wrong current password
// are each asked again, and the third wrong answer stands.
TEST(SetupOnTerminal, AsksAgainAfterAMistake) {
    workdir directory;
    {
        // The block ends the first terminal before the second run starts in the same directory.
        pseudoterminal terminal(directory, setup);
        ASSERT_TRUE(terminal.waitfor("USER NAME (ONE WORD):"));
        terminal.type("two words\r");
        // The count of 2 waits for the prompt's second appearance. The first is still in the
        // output, so waiting without a count would succeed before the question was asked again.
        ASSERT_TRUE(terminal.waitfor("USER NAME (ONE WORD):", 2)) << terminal.output();
        terminal.type("keeper\r");
        ASSERT_TRUE(terminal.waitfor("PASSWORD (FOUR CHARACTERS):"));
        // The two passwords differ in their last key alone. After the mistake both are asked for
        // again, not just the second.
        terminal.type("Wx9!\rWx9?\r");
        ASSERT_TRUE(terminal.waitfor("the two passwords differ; try again")) << terminal.output();
        ASSERT_TRUE(terminal.waitfor("PASSWORD (FOUR CHARACTERS):", 2));
        terminal.type("Wx9!\rWx9!\r");
        outcome ended = terminal.finish();
        EXPECT_EQ(ended.status, 0) << ended.output;
    }
    ASSERT_TRUE(directory.exists(settings::settingsfilename));
    // The settings from the first run are kept for comparison. That they exist is also what makes
    // the second run ask for the current password.
    std::string written = directory.read(settings::settingsfilename);

    pseudoterminal terminal(directory, setup);
    for (int tried = 1; tried <= 3; ++tried) {
        // The number of the try is the number of prompts that must have appeared, so each wrong
        // answer goes to a new question.
        ASSERT_TRUE(terminal.waitfor("CURRENT PASSWORD:", static_cast<std::size_t>(tried)))
            << terminal.output();
        terminal.type("nope\r");
    }
    outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 1) << ended.output;
    // Each of the three wrong answers is named as such. The first two are told to try again and
    // the third that the login is unchanged, which makes up the 2 and the 1 counted below.
    EXPECT_EQ(testsupport::occurrences(ended.output, "current password is wrong"), 3U);
    // The login is unchanged only once the last try is refused.
    EXPECT_EQ(testsupport::occurrences(ended.output, "the current password is wrong; try again"),
              2U)
        << ended.output;
    EXPECT_EQ(testsupport::occurrences(ended.output, "the login is unchanged"), 1U) << ended.output;
    // Three wrong passwords must leave the file as the first run wrote it.
    EXPECT_EQ(directory.read(settings::settingsfilename), written);
}

} // namespace
