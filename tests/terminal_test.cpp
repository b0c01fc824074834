// What only a terminal shows: keys read without echo, Enter as 13, an arrow key as one press,
// keys typed ahead kept, and the terminal's settings back as they were after every way out.
#include "audit/trail.hpp"
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "records/datafile.hpp"
#include "support/pseudoterminal.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <exception>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace {

using testsupport::pseudoterminal;

// The settings a terminal has before any program changes them: those of a new pseudo-terminal,
// every one of which starts out alike. Read before the program starts, they cannot be its own.
termios freshsettings() {
    int master = -1;
    int slave = -1;
    termios settings{};
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) == 0) {
        tcgetattr(slave, &settings);
        ::close(slave);
        ::close(master);
    }
    return settings;
}

// In the child: reports each key as "key=N" until it reads a q.
int reportkeys() {
    console::takecontrol();
    console::standardchannel standard;
    console::attach(standard);
    int status = 0;
    try {
        console::printline("ready");
        for (int key = 0; key != 'q';) {
            key = console::getkey();
            console::printline("key=" + std::to_string(key));
        }
    } catch (const console::sessionend &end) {
        status = end.status;
    }
    console::detach();
    console::restoreterminal();
    return status;
}

TEST(TerminalKeys, EnterIs13ArrowIsOneKeyNoEcho) {
    pseudoterminal terminal(reportkeys);
    ASSERT_TRUE(terminal.waitfor("ready"));
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("\r");
    ASSERT_TRUE(terminal.waitfor("key=13\r\n"));
    terminal.type("\x1b[A");
    ASSERT_TRUE(terminal.waitfor("key=27\r\n"));
    terminal.type("\x1b[15~x");
    ASSERT_TRUE(terminal.waitfor("key=120\r\n"));
    terminal.type("q");
    testsupport::outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(ended.output, "ready\r\nkey=13\r\nkey=27\r\nkey=27\r\nkey=120\r\nkey=113\r\n");
}

TEST(TerminalKeys, TypedAheadKeptInOrder) {
    pseudoterminal terminal([] {
        console::takecontrol();
        console::standardchannel standard;
        console::attach(standard);
        std::string word = console::readword();
        console::print("word=" + word + ";");
        int first = console::getkey();
        int second = console::getkey();
        console::printline(" keys=" + std::to_string(first) + "," + std::to_string(second));
        console::detach();
        console::restoreterminal();
        return 0;
    });
    // The word and the two keys arrive at once, before the program asks for the keys: the
    // line break pending after the word must not answer the first key read.
    terminal.type("warden\nab");
    ASSERT_TRUE(terminal.waitfor(" keys=97,98"));
    EXPECT_EQ(terminal.finish().status, 0);
}

struct wayout {
    const char *name;
    int signal;                                  // the signal expected to end the program, or 0
    int status;                                  // the exit status expected when no signal ends it
    std::function<void(pseudoterminal &)> leave; // run while the program waits for a key
    friend void PrintTo(const wayout &row, std::ostream *out) { *out << row.name; }
};

// Answers the pause and waits for the menu to ask again.
void backtomenu(pseudoterminal &terminal) {
    terminal.type("k");
    ASSERT_TRUE(terminal.waitfor("ENTER YOUR CHOICE:", 2));
}

class TerminalRestored : public testing::TestWithParam<wayout> {};

TEST_P(TerminalRestored, AfterEachWayOut) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    termios before = freshsettings();
    pseudoterminal terminal(directory, {testsupport::programpath()});
    ASSERT_TRUE(testsupport::logintomenu(terminal));
    terminal.type(testsupport::choose(9));
    ASSERT_TRUE(terminal.waitfor("PRESS ANY KEY TO TRY AGAIN"));
    ASSERT_TRUE(terminal.waitforraw(true));

    const wayout &way = GetParam();
    way.leave(terminal);
    testsupport::outcome ended = terminal.finish();
    ASSERT_FALSE(ended.timedout);
    EXPECT_EQ(ended.signal, way.signal);
    if (way.signal == 0) {
        EXPECT_EQ(ended.status, way.status);
    }
    termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], before.c_cc[VMIN]);
    EXPECT_EQ(after.c_cc[VTIME], before.c_cc[VTIME]);
    // The shell's prompt that follows starts a line of its own.
    EXPECT_TRUE(ended.output.ends_with("\r\n")) << ended.output;
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalRestored,
    testing::Values(
        wayout{"ControlC", SIGINT, 0, [](pseudoterminal &terminal) { terminal.type("\x03"); }},
        wayout{"Sigterm", SIGTERM, 0,
               [](pseudoterminal &terminal) { kill(terminal.pid(), SIGTERM); }},
        wayout{"Sighup", SIGHUP, 0, [](pseudoterminal &terminal) { kill(terminal.pid(), SIGHUP); }},
        wayout{"ControlBackslash", SIGQUIT, 0,
               [](pseudoterminal &terminal) { terminal.type("\x1c"); }},
        wayout{"ChoiceSix", 0, commandline::exitdone,
               [](pseudoterminal &terminal) {
                   backtomenu(terminal);
                   terminal.type(testsupport::choose(6));
                   ASSERT_TRUE(terminal.waitfor("BROUGHT TO YOU BY"));
                   ASSERT_TRUE(terminal.waitforraw(true));
                   terminal.type("z");
               }},
        wayout{"EndOfInput", 0, commandline::exitfailed,
               [](pseudoterminal &terminal) {
                   backtomenu(terminal);
                   terminal.type("\x04");
               }}),
    testsupport::casename());

} // namespace

// One record added and found again at a real terminal: lines are echoed and edited by the
// console, single keys need no Enter, and the record lands on disk as typed.
TEST(TerminalSession, AnAddAndASearch) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory, {testsupport::programpath()});
    ASSERT_TRUE(testsupport::logintomenu(terminal));
    auto step = [&](std::string_view keys, std::string_view answer, std::size_t times = 1) {
        terminal.type(keys);
        ASSERT_TRUE(terminal.waitfor(answer, times)) << terminal.output();
    };
    step(testsupport::choose(1), "ENTER FIRST NAME OF PRISONER:\t");
    step(testsupport::line("first"), "ENTER PRISONER ID:\t");
    step(testsupport::line("T1"), "ENTER PRISONER NAME: ");
    // A typing slip mended with Backspace, as the console's line editing allows.
    step(testsupport::line("TERMX\x7fINAL"), "ENTER GENDER: ");
    for (int field = 0; field < 15; ++field) {
        terminal.type(testsupport::emptylines(1));
    }
    step(testsupport::emptylines(1), "ADD ANOTHER RECORD...(Y/N) \t");
    ASSERT_TRUE(terminal.waitforraw(true));
    step("n", "PRESS ANY KEY TO EXIT...");
    ASSERT_TRUE(terminal.waitforraw(true));
    step("k", "ENTER YOUR CHOICE:", 2);
    step(testsupport::choose(2), "ENTER THE PRISONER NAME TO BE SEARCHED:");
    step(testsupport::line("name"), "ENTER PRISONER ID:");
    step(testsupport::line("t1"), "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):");
    step(testsupport::line("n"), "n\r\n");
    ASSERT_TRUE(terminal.waitforraw(true));
    step("k", "ENTER YOUR CHOICE:", 3);
    step(testsupport::choose(6), "BROUGHT TO YOU BY");
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("z");
    testsupport::outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.output.find("\r\nYOUR RECORD IS ADDED...\r\n"), std::string::npos);
    EXPECT_NE(ended.output.find("\r\nPRISONER'S NAME IS: TERMINAL\r\n"), std::string::npos);
    records::prisoner stored = testsupport::makerecord("T1", "TERMINAL");
    EXPECT_EQ(directory.read(records::datafilename), testsupport::bytesof(stored));
}

namespace {

using testsupport::logintomenu;
using testsupport::testpassword;
using testsupport::testusername;

// The program started at a terminal in a fresh directory with the test login.
struct session {
    testsupport::workdir directory;
    pseudoterminal terminal;
    session() : terminal(withlogin(directory), {testsupport::programpath()}) {}
    static const testsupport::workdir &withlogin(const testsupport::workdir &directory) {
        testsupport::writetestsettings(directory);
        return directory;
    }
};

const std::string loginpasted = std::string(testusername) + "\r" + std::string(testpassword) + "\r";

// Keys typed ahead in one paste: the password is never shown and every key counts as typed.
TEST(TypedAhead, UserNameAndPasswordPastedTogetherLogIn) {
    session program;
    ASSERT_TRUE(program.terminal.waitfor("ENTER USERNAME:-"));
    program.terminal.type(loginpasted);
    ASSERT_TRUE(program.terminal.waitfor("Press any key to continue..."))
        << program.terminal.output();
    EXPECT_NE(program.terminal.output().find("ENTER PASSWORD:-****  \r\n"), std::string::npos)
        << program.terminal.output();
    EXPECT_EQ(program.terminal.output().find(testpassword), std::string::npos);
}

TEST(TypedAhead, DeletePasswordTypedWithTheChoiceIsNeverShown) {
    session program;
    ASSERT_TRUE(logintomenu(program.terminal));
    program.terminal.type("5\r" + std::string(testpassword));
    ASSERT_TRUE(program.terminal.waitfor("*ACCESS GRANTED*")) << program.terminal.output();
    EXPECT_NE(program.terminal.output().find("ENTER PASSWORD\r\n****"), std::string::npos);
    EXPECT_EQ(program.terminal.output().find(testpassword), std::string::npos);
}

// What is typed at the pause "PRESS ANY KEY TO TRY AGAIN" before the menu asks again, then 4:
// the pause takes one key press, and the menu's line is the choice 4, the list of prisoners.
struct pausekeys {
    const char *name;
    std::vector<std::string> typed; // typed in pieces, a moment apart, as over a slow link
    friend void PrintTo(const pausekeys &row, std::ostream *out) { *out << row.name; }
};

class KeysAtPause : public testing::TestWithParam<pausekeys> {};

TEST_P(KeysAtPause, AreOneKeyAndTheChoiceAfterThem) {
    session program;
    ASSERT_TRUE(logintomenu(program.terminal));
    program.terminal.type("9\r");
    ASSERT_TRUE(program.terminal.waitfor("PRESS ANY KEY TO TRY AGAIN"));
    std::size_t shown = program.terminal.output().size();
    for (const std::string &piece : GetParam().typed) {
        program.terminal.type(piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(program.terminal.waitfor("* LIST OF PRISONERS *")) << program.terminal.output();
    std::string after = program.terminal.output().substr(shown);
    EXPECT_EQ(after.find("WRONG CHOICE"), std::string::npos) << after;
    EXPECT_EQ(after.find("[A"), std::string::npos) << after;
    EXPECT_NE(after.find("ENTER YOUR CHOICE:4\r\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(Terminal, KeysAtPause,
                         testing::Values(pausekeys{"KeyThenChoiceAtOnce", {"x4\r"}},
                                         pausekeys{"ChoiceEndedByLineFeed", {"x4\n"}},
                                         pausekeys{"AltKey", {"\x1bx", "4\r"}},
                                         pausekeys{"ArrowKeyWithTheChoice", {"\x1b[A4\r"}},
                                         pausekeys{"ArrowKeySplit", {"\x1b", "[", "A", "4\r"}}),
                         testsupport::casename());

TEST(LinePrompt, ArrowKeysAreSwallowedWhole) {
    session program;
    ASSERT_TRUE(logintomenu(program.terminal));
    program.terminal.type("\x1b[A\x1bOB4\r");
    ASSERT_TRUE(program.terminal.waitfor("* LIST OF PRISONERS *")) << program.terminal.output();
    EXPECT_NE(program.terminal.output().find("ENTER YOUR CHOICE:4\r\n"), std::string::npos)
        << program.terminal.output();
}

// Runs the program as a shell runs a job: in a process group of its own in the terminal's
// foreground, its parent waiting in another group of the same session. Only such a job is
// stopped by Ctrl-Z; its parent ends as it ends.
int runasjob(const std::function<int()> &body) {
    pid_t job = fork();
    if (job == 0) {
        signal(SIGTTOU, SIG_IGN);
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        _exit(body());
    }
    int status = 0;
    waitpid(job, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int runasjob(const testsupport::workdir &directory) {
    return runasjob(
        [&directory]() -> int { testsupport::execin(directory, {testsupport::programpath()}); });
}

TEST(StopAndContinue, TerminalRestoredWhileStoppedAndModeBackAfter) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    termios before = freshsettings();
    pseudoterminal terminal([&directory] { return runasjob(directory); });
    ASSERT_TRUE(terminal.waitfor("ENTER USERNAME:-"));
    terminal.type(std::string(testusername) + "\r");
    ASSERT_TRUE(terminal.waitfor("ENTER PASSWORD:-"));
    terminal.type(std::string(testpassword.substr(0, 2)));
    ASSERT_TRUE(terminal.waitfor("ENTER PASSWORD:-**"));
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.waitforraw(false));
    termios stopped = terminal.settings();
    EXPECT_EQ(stopped.c_lflag, before.c_lflag);
    EXPECT_EQ(stopped.c_iflag, before.c_iflag);

    ASSERT_EQ(killpg(terminal.foreground(), SIGCONT), 0);
    ASSERT_TRUE(terminal.waitforraw(true));
    // The prompt's line shown again, with the keys typed so far as stars.
    ASSERT_TRUE(terminal.waitfor("ENTER PASSWORD:-**", 2)) << terminal.output();
    terminal.type(std::string(testpassword.substr(2)) + "\r");
    ASSERT_TRUE(terminal.waitfor("Press any key to continue...")) << terminal.output();
    terminal.type("x"); // a single key, no Enter
    ASSERT_TRUE(terminal.waitfor("ENTER YOUR CHOICE:")) << terminal.output();
    EXPECT_EQ(terminal.output().find(testpassword.substr(2)), std::string::npos);
}

// Stopped while busy, between two writes, and continued: the line the operator was on is shown
// again once, and the write that follows the stop is shown once after it.
TEST(StopAndContinue, WriteAfterTheStopShownOnce) {
    pseudoterminal terminal([] {
        return runasjob([] {
            console::takecontrol();
            console::standardchannel standard;
            console::attach(standard);
            int status = 0;
            try {
                console::print("PROMPT:");
                console::getkey();
                raise(SIGTSTP); // as Ctrl-Z lands while the program is busy
                console::print("XYZ");
                console::getkey();
            } catch (const console::sessionend &end) {
                status = end.status;
            }
            console::detach();
            console::restoreterminal();
            return status;
        });
    });
    ASSERT_TRUE(terminal.waitfor("PROMPT:"));
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("a");
    ASSERT_TRUE(terminal.waitforraw(false));
    ASSERT_EQ(killpg(terminal.foreground(), SIGCONT), 0);
    ASSERT_TRUE(terminal.waitfor("XYZ")) << terminal.output();
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("q");
    testsupport::outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_EQ(testsupport::occurrences(ended.output, "XYZ"), 1U) << ended.output;
    EXPECT_NE(ended.output.find("\nPROMPT:XYZ"), std::string::npos) << ended.output;
}

// Stopped after an erase at a line prompt and continued: the line is shown again as the screen
// had it, the erased wide character's columns blank and the cursor where it began.
TEST(StopAndContinue, LineShownAgainAfterAnErase) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    pseudoterminal terminal([&directory] {
        setenv("LC_ALL", "C.UTF-8", 1);
        return runasjob(directory);
    });
    ASSERT_TRUE(terminal.waitfor("ENTER USERNAME:-"));
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e\x7f");
    ASSERT_TRUE(terminal.waitfor("\xe6\x98\x8e\b\b  \b\b")) << terminal.output();
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.waitforraw(false));
    ASSERT_EQ(killpg(terminal.foreground(), SIGCONT), 0);
    ASSERT_TRUE(terminal.waitforraw(true));
    ASSERT_TRUE(terminal.waitfor("ENTER USERNAME:-\xe7\x8e\x8b\xe5\xb0\x8f  \b\b"))
        << terminal.output();
}

// A line prompt in a child on the terminal: what readline gives and what was echoed.
struct editcase {
    const char *name;
    std::string typed;
    std::string line;   // as read, or "" with status 2 for the end of input
    std::string echoed; // what the terminal showed between the prompt and the line's end
    int status;
    friend void PrintTo(const editcase &row, std::ostream *out) { *out << row.name; }
};

class LineEditing : public testing::TestWithParam<editcase> {};

TEST_P(LineEditing, ReadsAndEchoesAsTyped) {
    pseudoterminal terminal([] {
        console::takecontrol();
        console::standardchannel standard;
        console::attach(standard);
        int status = 0;
        try {
            console::print("prompt>");
            std::string line = console::readline();
            console::print("[" + line + "]");
        } catch (const console::sessionend &end) {
            status = end.status;
        }
        console::detach();
        console::restoreterminal();
        return status;
    });
    ASSERT_TRUE(terminal.waitfor("prompt>"));
    const editcase &row = GetParam();
    terminal.type(row.typed);
    testsupport::outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, row.status);
    std::string expected = "prompt>" + row.echoed;
    if (row.status == 0) {
        expected += "\r\n[" + row.line + "]\r\n";
    } else {
        expected += "\r\n";
    }
    EXPECT_EQ(ended.output, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, LineEditing,
    testing::Values(editcase{"BackspaceRemovesAWholeUtf8Character",
                             "Zo\xc3\xab\x7f"
                             "e\r",
                             "Zoe", "Zo\xc3\xab\b \be", 0},
                    editcase{"ControlHIsBackspaceToo",
                             "ab\x08"
                             "c\n",
                             "ac", "ab\b \bc", 0},
                    editcase{"BackspaceOnAnEmptyLineDoesNothing",
                             "\x7f"
                             "a\r",
                             "a", "a", 0},
                    editcase{"ControlUClearsTheLine",
                             "ab\xc3\xab\x15"
                             "cd\r",
                             "cd", "ab\xc3\xab\b \b\b \b\b \bcd", 0},
                    editcase{"OtherControlsAreIgnored", "a\x01\x02\tb\r", "ab", "ab", 0},
                    // Typed or pasted, a C1 or bidi control is no printable character either.
                    editcase{.name = "C1AndBidiControlsAreIgnored",
                             .typed = "a\xc2\x9b"
                                      "b\xe2\x80\xae"
                                      "c\xe2\x81\xa6"
                                      "d\r",
                             .line = "abcd",
                             .echoed = "abcd",
                             .status = 0},
                    editcase{.name = "TheirNeighboursAreKept",
                             .typed = "\xc2\xa0\xe2\x80\xaf\xe2\x80\x99\r",
                             .line = "\xc2\xa0\xe2\x80\xaf\xe2\x80\x99",
                             .echoed = "\xc2\xa0\xe2\x80\xaf\xe2\x80\x99",
                             .status = 0},
                    // Not flow control: Ctrl-S alone would otherwise stop all output for good.
                    editcase{"ControlSIsIgnored",
                             "a\x13"
                             "b\r",
                             "ab", "ab", 0},
                    editcase{"ControlQIsIgnored",
                             "a\x11"
                             "b\r",
                             "ab", "ab", 0},
                    editcase{"FunctionKeyIsSwallowed", "a\x1b[15~b\r", "ab", "ab", 0},
                    editcase{"ControlDOnAnEmptyLineEndsTheInput", "\x04", "", "", 2},
                    editcase{"ControlDInsideALineIsIgnored", "ab\x04\r", "ab", "ab", 0}),
    testsupport::casename());

} // namespace

namespace {

// A data file whose scan needs many read-aheads, the ID searched for in its last record, and
// every read slowed down, so that the scan runs well past the half second after which its
// progress is due.
constexpr std::size_t slowrecords = 8 * records::recordblock::count;
const std::vector<std::string> slowreads = {"-o", "/dev/null", "-e",
                                            "inject=pread64:delay_enter=150000"};

void writeslowfile(const testsupport::workdir &directory) {
    std::vector<records::prisoner> list(slowrecords - 1, testsupport::makerecord("0", "OTHER"));
    list.push_back(testsupport::makerecord("LAST", "FOUND"));
    directory.write(records::datafilename, testsupport::bytesof(list));
}

const std::string searchlast = "2\rname\rLAST\r";

TEST(Progress, LongScanShowsShareDoneAndErasesIt) {
    testsupport::workdir directory;
    writeslowfile(directory);
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory, testsupport::traced(slowreads));
    ASSERT_TRUE(logintomenu(terminal));
    terminal.type(searchlast);
    ASSERT_TRUE(terminal.waitfor("CONTINUE VIEWING", 1, std::chrono::seconds(20)))
        << terminal.output();
    const std::string &shown = terminal.output();
    EXPECT_NE(shown.find("FOUND"), std::string::npos) << shown;
    // Each progress text is rubbed out whole before anything else is written.
    std::size_t shownprogress = 0;
    for (std::size_t done = shown.find("% DONE]"); done != std::string::npos;
         done = shown.find("% DONE]", done + 1)) {
        std::size_t start = shown.rfind("  [", done);
        ASSERT_NE(start, std::string::npos);
        std::size_t width = done + std::string_view("% DONE]").size() - start;
        std::string erase =
            std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
        EXPECT_EQ(shown.substr(start + width, erase.size()), erase) << shown;
        ++shownprogress;
    }
    EXPECT_GT(shownprogress, 0U) << shown;
}

TEST(Progress, NeverShownOnAPipe) {
    testsupport::workdir directory;
    writeslowfile(directory);
    testsupport::outcome ran =
        testsupport::runwithlogin(directory,
                                  testsupport::startscript() + testsupport::choose(2) +
                                      testsupport::lines({"name", "LAST", "n"}) +
                                      testsupport::keys("k") + testsupport::endsession(),
                                  testsupport::traced(slowreads));
    ASSERT_EQ(ran.status, 0) << ran.errors;
    EXPECT_NE(ran.output.find("FOUND"), std::string::npos);
    EXPECT_EQ(ran.output.find("DONE]"), std::string::npos);
}

// A data file of 10^8 empty records, with no block on disk: cheap to make, and minutes to scan
// to its end, far longer than a test waits.
void writesparsefile(const testsupport::workdir &directory) {
    directory.write(records::datafilename, "");
    ASSERT_EQ(::truncate(directory.pathof(records::datafilename).c_str(),
                         static_cast<off_t>(100'000'000 * records::recordsize)),
              0);
}

// The last progress text shown, "  [N% DONE]", or nothing where none was.
std::string lastprogress(const std::string &shown) {
    std::size_t done = shown.rfind("% DONE]");
    std::size_t start = done == std::string::npos ? done : shown.rfind("  [", done);
    if (start == std::string::npos) {
        return {};
    }
    return shown.substr(start, done + std::string_view("% DONE]").size() - start);
}

struct scancase {
    const char *name;
    std::string keys; // from the menu to the scan of the whole file, for an ID that no record has
    friend void PrintTo(const scancase &row, std::ostream *out) { *out << row.name; }
};

class ScanInterrupted : public testing::TestWithParam<scancase> {};

// Ctrl-C in the middle of a scan that only reads ends the program by SIGINT at the scan's next
// block, not at its end, the terminal as it was.
TEST_P(ScanInterrupted, EndsBySigintAtOnce) {
    testsupport::workdir directory;
    writesparsefile(directory);
    testsupport::writetestsettings(directory);
    termios before = freshsettings();
    pseudoterminal terminal(directory, {testsupport::programpath()});
    ASSERT_TRUE(logintomenu(terminal));
    terminal.type(GetParam().keys);
    ASSERT_TRUE(terminal.waitfor("% DONE]", 1, std::chrono::seconds(20))) << terminal.output();
    terminal.type("\x03");
    testsupport::outcome ended = terminal.finish(std::chrono::seconds(20));
    ASSERT_FALSE(ended.timedout) << "the scan went on after Ctrl-C";
    EXPECT_EQ(ended.signal, SIGINT);
    std::string progress = lastprogress(ended.output);
    ASSERT_FALSE(progress.empty()) << ended.output;
    EXPECT_LT(std::stoi(progress.substr(3)), 50) << "the scan went on after Ctrl-C";
    EXPECT_EQ(ended.output.find("(Y/N)"), std::string::npos) << ended.output;
    termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    // The progress rubbed out, the cursor at the start of a line that shows nothing.
    std::size_t width = progress.size();
    std::string erase =
        std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
    EXPECT_TRUE(ended.output.ends_with(progress + erase) ||
                ended.output.ends_with(progress + erase + "\r\n"))
        << ended.output;
}

INSTANTIATE_TEST_SUITE_P(Terminal, ScanInterrupted,
                         testing::Values(scancase{.name = "Search", .keys = "2\rname\rNONE\r"},
                                         scancase{.name = "Edit", .keys = "3\rname\rNONE\r"}),
                         testsupport::casename());

// Ctrl-C in a delete's copy, a change once begun: the delete is carried through, and only then
// does the signal end the program.
TEST(ChangeInterrupted, DeleteIsCarriedThrough) {
    testsupport::workdir directory;
    writeslowfile(directory);
    std::string kept = directory.read(records::datafilename);
    kept.resize(kept.size() - records::recordsize); // without LAST, the last record
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory, testsupport::traced(slowreads));
    ASSERT_TRUE(logintomenu(terminal));
    terminal.type("5\r");
    ASSERT_TRUE(terminal.waitfor("ENTER PASSWORD")) << terminal.output();
    terminal.type(testsupport::testpassword);
    ASSERT_TRUE(terminal.waitfor("TO BE DELETED:")) << terminal.output();
    terminal.type("name\r");
    ASSERT_TRUE(terminal.waitfor("RECORD TO BE DELETED:")) << terminal.output();
    terminal.type("LAST\r");
    ASSERT_TRUE(terminal.waitfor("% DONE]", 1, std::chrono::seconds(20))) << terminal.output();
    terminal.type("\x03");
    testsupport::outcome ended = terminal.finish(std::chrono::seconds(20));
    ASSERT_FALSE(ended.timedout);
    EXPECT_EQ(ended.signal, SIGINT);
    // Made and noted; its words are not shown, as the signal ends the session at the next wait.
    EXPECT_EQ(directory.read(records::datafilename), kept);
    EXPECT_FALSE(directory.exists(records::tempfilename));
    EXPECT_NE(directory.read(audit::trailfilename).find("\"delete\""), std::string::npos);
}

} // namespace

namespace {

struct pendingcase {
    const char *name;
    int signal;
    friend void PrintTo(const pendingcase &row, std::ostream *out) { *out << row.name; }
};

class PendingSignal : public testing::TestWithParam<pendingcase> {};

// A termination signal that arrives while the program is busy ends the session at its next
// wait, even where that wait finds input ready: here the signal is pending from the start and
// the whole session is typed ahead on a pipe, so no wait ever has to block.
TEST_P(PendingSignal, EndsTheSessionThoughInputIsReady) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    std::string script = testsupport::startscript() + testsupport::choose(9) +
                         testsupport::keys("k") + testsupport::endsession();
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::write(in[1], script.data(), script.size()), static_cast<ssize_t>(script.size()));
    ::close(in[1]);
    int signal = GetParam().signal;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(in[0], STDIN_FILENO);
        int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        // Blocked and pending, the signal stays so across the exec.
        sigset_t only;
        sigemptyset(&only);
        sigaddset(&only, signal);
        sigprocmask(SIG_BLOCK, &only, nullptr);
        kill(getpid(), signal);
        testsupport::execin(directory, {testsupport::programpath()});
    }
    ::close(in[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
}

INSTANTIATE_TEST_SUITE_P(Terminal, PendingSignal,
                         testing::Values(pendingcase{"Sigint", SIGINT},
                                         pendingcase{"Sigterm", SIGTERM},
                                         pendingcase{"Sighup", SIGHUP},
                                         pendingcase{"Sigquit", SIGQUIT}),
                         testsupport::casename());

} // namespace

namespace {

// The channel of a terminal whose echo write was cut short by a termination signal: the signal
// has been taken at the write's wait, and line input reports the output lost.
class echointerrupted final : public console::channel {
public:
    console::arrival takeline(std::string &) override {
        raise(SIGTERM); // blocked: pending until the wait below
        int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        console::waitresult waited = console::waitforoutput(nowhere);
        ::close(nowhere);
        return waited == console::waitresult::interrupted ? console::arrival::outputlost
                                                          : console::arrival::bytes;
    }
    console::arrival takekey(unsigned char &) override { return console::arrival::endofinput; }
    bool write(std::string_view) override { return true; }
};

// Output cut short by a termination signal ends the session by the signal, not as lost output.
TEST(TerminationSignal, DuringAnEchoEndsBySignal) {
    pseudoterminal terminal([] {
        console::takecontrol();
        echointerrupted interrupted;
        console::attach(interrupted);
        int result = 1;
        try {
            console::readline();
        } catch (const console::sessionend &end) {
            result = end.signal == SIGTERM && end.reason.empty() ? 0 : 1;
        }
        console::detach();
        console::restoreterminal();
        return result;
    });
    EXPECT_EQ(terminal.finish().status, 0);
}

} // namespace

namespace {

// Even a failure that ends the process at once gives the terminal back as it was.
TEST(TerminalRestored, AfterTermination) {
    pseudoterminal terminal([] {
        console::takecontrol();
        std::terminate();
        return 0;
    });
    testsupport::outcome ended = terminal.finish();
    EXPECT_EQ(ended.signal, SIGABRT);
    termios after = terminal.settings();
    EXPECT_NE(after.c_lflag & ECHO, 0U);
    EXPECT_NE(after.c_lflag & ICANON, 0U);
    EXPECT_NE(after.c_iflag & ICRNL, 0U);
}

} // namespace

namespace {

struct signalcase {
    const char *name;
    int signal;
    std::function<void(pseudoterminal &)> send;
    friend void PrintTo(const signalcase &row, std::ostream *out) { *out << row.name; }
};

class ProgressErased : public testing::TestWithParam<signalcase> {};

// A termination signal that lands while the progress shows ends the session at the scan's next
// block; the share done must not stay on the screen, where it reads as an operation cut short.
TEST_P(ProgressErased, AtATerminationSignal) {
    testsupport::workdir directory;
    writeslowfile(directory);
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory, testsupport::traced(slowreads));
    ASSERT_TRUE(logintomenu(terminal));
    terminal.type(searchlast);
    ASSERT_TRUE(terminal.waitfor("% DONE]", 1, std::chrono::seconds(20))) << terminal.output();
    const signalcase &row = GetParam();
    row.send(terminal);
    testsupport::outcome ended = terminal.finish(std::chrono::seconds(20));
    ASSERT_FALSE(ended.timedout);
    EXPECT_EQ(ended.signal, row.signal);
    std::size_t done = ended.output.rfind("% DONE]");
    ASSERT_NE(done, std::string::npos);
    std::size_t start = ended.output.rfind("  [", done);
    ASSERT_NE(start, std::string::npos);
    std::size_t width = done + std::string_view("% DONE]").size() - start;
    std::string erase =
        std::string(width, '\b') + std::string(width, ' ') + std::string(width, '\b');
    EXPECT_EQ(ended.output.substr(start + width, erase.size()), erase) << ended.output;
    EXPECT_TRUE(ended.output.ends_with("\r\n")) << ended.output;
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, ProgressErased,
    testing::Values(
        signalcase{"ControlC", SIGINT, [](pseudoterminal &terminal) { terminal.type("\x03"); }},
        signalcase{"ControlBackslash", SIGQUIT,
                   [](pseudoterminal &terminal) { terminal.type("\x1c"); }},
        // To the foreground group: the tracer lets it through to the program.
        signalcase{"Sigterm", SIGTERM,
                   [](pseudoterminal &terminal) { killpg(terminal.foreground(), SIGTERM); }}),
    testsupport::casename());

} // namespace

namespace {

// Runs the program as a job of a shell that takes the terminal back when the job stops, as
// every shell does: a job continued from there runs in the background.
int runasshelljob(const testsupport::workdir &directory) {
    pid_t job = fork();
    if (job == 0) {
        signal(SIGTTOU, SIG_IGN);
        setpgid(0, 0);
        tcsetpgrp(STDIN_FILENO, getpid());
        signal(SIGTTOU, SIG_DFL);
        testsupport::execin(directory, {testsupport::programpath()});
    }
    signal(SIGTTOU, SIG_IGN);
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) == job && WIFSTOPPED(status)) {
        tcsetpgrp(STDIN_FILENO, getpgrp());
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct stoppedcase {
    const char *name;
    int signal;
    bool continued; // followed by SIGCONT, as the shell's `kill %1` sends it to a stopped job
    friend void PrintTo(const stoppedcase &row, std::ostream *out) { *out << row.name; }
};

class StoppedSession : public testing::TestWithParam<stoppedcase> {};

// A stopped session ends at a termination signal as any program does, its terminal as it was.
TEST_P(StoppedSession, EndsAtATerminationSignal) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    termios before = freshsettings();
    pseudoterminal terminal([&directory] { return runasshelljob(directory); });
    ASSERT_TRUE(logintomenu(terminal));
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("\x1a");
    ASSERT_TRUE(terminal.waitforraw(false));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (terminal.foreground() != terminal.pid() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_t job = testsupport::childof(terminal.pid());
    ASSERT_GT(job, 0);
    const stoppedcase &row = GetParam();
    ASSERT_EQ(kill(job, row.signal), 0);
    if (row.continued) {
        ASSERT_EQ(kill(job, SIGCONT), 0);
    }
    testsupport::outcome ended = terminal.finish(std::chrono::seconds(5));
    ASSERT_FALSE(ended.timedout) << "still running after the signal";
    EXPECT_EQ(ended.status, 128 + row.signal);
    termios after = terminal.settings();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
}

INSTANTIATE_TEST_SUITE_P(Terminal, StoppedSession,
                         testing::Values(stoppedcase{"SigtermThenContinue", SIGTERM, true},
                                         stoppedcase{"SighupThenContinue", SIGHUP, true},
                                         stoppedcase{"SigintThenContinue", SIGINT, true},
                                         stoppedcase{"SigquitThenContinue", SIGQUIT, true}),
                         testsupport::casename());

} // namespace

namespace {

// A line prompt of the program itself, in a UTF-8 locale: Backspace and Ctrl-U erase as many
// columns as the characters they take took on the screen.
TEST(LineEditingWidth, ProgramErasesByColumns) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory,
                            {"/usr/bin/env", "LC_ALL=C.UTF-8", testsupport::programpath()});
    ASSERT_TRUE(terminal.waitfor("ENTER USERNAME:-"));
    terminal.type("\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e\x7f");
    ASSERT_TRUE(terminal.waitfor("\xe7\x8e\x8b\xe5\xb0\x8f\xe6\x98\x8e\b\b  \b\b"))
        << terminal.output();
    terminal.type("Jose\xcc\x81\x7f");
    ASSERT_TRUE(terminal.waitfor("Jose\xcc\x81\b \b")) << terminal.output();
    terminal.type("\x15");
    ASSERT_TRUE(terminal.waitfor("\b \b\b \b\b \b\b\b  \b\b\b\b  \b\b")) << terminal.output();
}

} // namespace

namespace {

// Masked entry at setup answers each key with one star, however many bytes the key sends.
TEST(SetupMasked, OneStarPerKey) {
    testsupport::workdir directory;
    pseudoterminal terminal(directory, {testsupport::programpath("prisonrec-setup")});
    ASSERT_TRUE(terminal.waitfor("USER NAME (ONE WORD):"));
    terminal.type("keeper\r");
    ASSERT_TRUE(terminal.waitfor("PASSWORD (FOUR CHARACTERS):"));
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("ab\xe2\x82\xac"
                  "d\r");
    ASSERT_TRUE(terminal.waitfor("try again")) << terminal.output();
    EXPECT_NE(terminal.output().find("PASSWORD (FOUR CHARACTERS):****\r\n"), std::string::npos)
        << terminal.output();
}

} // namespace

namespace {

// A record whose texts hold terminal control codes, as an import may bring them into the file:
// a name that would retitle the terminal and colour what follows, and a crime with a tab, a DEL,
// a C1 control (CSI, which clears the screen as ESC [ does) and a bidi override, which turns
// the rest of the line around.
records::prisoner withcontrolcodes() {
    records::prisoner record = testsupport::makerecord("1", "\x1b]0;PWNED\x07\x1b[31mRED");
    records::setfield(record.crime, "tab\there\x7f\xc2\x9b"
                                    "2J\xe2\x80\xae"
                                    "dlrow");
    return record;
}

struct controlcase {
    const char *name;
    std::string typed;     // at the menu, up to where the screen has shown the record
    std::string answer;    // what the screen prints after it
    std::string namelabel; // what the record's name follows
    std::string crimelabel;
    friend void PrintTo(const controlcase &row, std::ostream *out) { *out << row.name; }
};

using testsupport::choose;
using testsupport::lines;

// Every screen that prints a stored record's text.
const controlcase controlcases[] = {
    {.name = "Search",
     .typed = choose(2) + lines({"name", "1"}),
     .answer = "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):",
     .namelabel = "PRISONER'S NAME IS: ",
     .crimelabel = "PRISONER'S CRIME IS: "},
    {.name = "EditsOldRecord",
     .typed = choose(3) + lines({"name", "1"}),
     .answer = "WHAT WOULD YOU LIKE TO EDIT..",
     .namelabel = "PRISONER'S NAME: ",
     .crimelabel = "PRISONER'S CRIME: "},
    {.name = "EditsNewRecord",
     .typed = choose(3) + lines({"name", "1", "10", "High Court"}),
     .answer = "WOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)",
     .namelabel = "PRISONER'S NAME IS: ",
     .crimelabel = "PRISONER'S CRIME IS: "},
    {.name = "List",
     .typed = choose(4),
     .answer = "EMERGENCY CONTACT'S PHONE NUMBER IS: ",
     .namelabel = "PRISONER'S NAME IS: ",
     .crimelabel = "PRISONER'S CRIME IS: "},
};

class ControlCodes : public testing::TestWithParam<controlcase> {};

TEST_P(ControlCodes, AreShownEscapedAtATerminal) {
    const controlcase &row = GetParam();
    session started;
    started.directory.write(records::datafilename, testsupport::bytesof(withcontrolcodes()));
    ASSERT_TRUE(logintomenu(started.terminal));
    started.terminal.type(row.typed);
    ASSERT_TRUE(started.terminal.waitfor(row.answer)) << started.terminal.output();
    const std::string &shown = started.terminal.output();
    EXPECT_NE(shown.find(row.namelabel + "^[]0;PWNED^G^[[31mRED\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(row.crimelabel + "tab^Ihere^?<U+009B>2J<U+202E>dlrow\r\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(shown.find("\xc2\x9b"), std::string::npos) << "a C1 control reached the screen";
    EXPECT_EQ(shown.find("\xe2\x80\xae"), std::string::npos) << "the line was turned around";
    EXPECT_EQ(shown.find("\x1b]"), std::string::npos) << "the terminal was retitled";
    EXPECT_EQ(shown.find("\x1b[31m"), std::string::npos) << "the screen was coloured";
    EXPECT_EQ(shown.find_first_of("\x07\x7f"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("tab\t"), std::string::npos) << shown;
}

TEST_P(ControlCodes, StayAsTheyAreOnAPipe) {
    const controlcase &row = GetParam();
    testsupport::workdir directory;
    directory.write(records::datafilename, testsupport::bytesof(withcontrolcodes()));
    testsupport::outcome ran =
        testsupport::runwithlogin(directory, testsupport::startscript() + row.typed);
    EXPECT_NE(ran.output.find(row.namelabel + "\x1b]0;PWNED\x07\x1b[31mRED\n"), std::string::npos)
        << ran.output;
    EXPECT_NE(ran.output.find(row.crimelabel + "tab\there\x7f\xc2\x9b"
                                               "2J\xe2\x80\xae"
                                               "dlrow\n"),
              std::string::npos)
        << ran.output;
    EXPECT_EQ(ran.output.find('^'), std::string::npos) << ran.output;
    EXPECT_EQ(ran.output.find("<U+"), std::string::npos) << ran.output;
}

INSTANTIATE_TEST_SUITE_P(StoredText, ControlCodes, testing::ValuesIn(controlcases),
                         testsupport::casename());

} // namespace
