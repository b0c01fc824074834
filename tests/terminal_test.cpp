// What only a terminal shows: keys read without echo, Enter as 13, an arrow key as one press,
// keys typed ahead kept, and the terminal's settings back as they were after every way out.
#include "console/console.hpp"
#include "console/terminal.hpp"
#include "records/datafile.hpp"
#include "support/pseudoterminal.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>

namespace {

using testsupport::pseudoterminal;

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

TEST(terminalkeys, enteristhirteenanarrowisonekeyandnothingisechoed) {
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

TEST(terminalkeys, keystypedbeforethereadarekeptinorder) {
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
    ASSERT_TRUE(terminal.waitforcount("ENTER YOUR CHOICE:", 2));
}

class terminalrestored : public testing::TestWithParam<wayout> {};

TEST_P(terminalrestored, afterthewayout) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory, {testsupport::programpath()});
    termios before = terminal.settings();
    ASSERT_TRUE(testsupport::logintomenu(terminal));
    terminal.type("9\n");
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
}

INSTANTIATE_TEST_SUITE_P(
    terminal, terminalrestored,
    testing::Values(
        wayout{"controlc", SIGINT, 0, [](pseudoterminal &terminal) { terminal.type("\x03"); }},
        wayout{"sigterm", SIGTERM, 0,
               [](pseudoterminal &terminal) { kill(terminal.pid(), SIGTERM); }},
        wayout{"sighup", SIGHUP, 0, [](pseudoterminal &terminal) { kill(terminal.pid(), SIGHUP); }},
        wayout{"choicesix", 0, console::exitfinished,
               [](pseudoterminal &terminal) {
                   backtomenu(terminal);
                   terminal.type("6\n");
                   ASSERT_TRUE(terminal.waitfor("BROUGHT TO YOU BY"));
                   ASSERT_TRUE(terminal.waitforraw(true));
                   terminal.type("z");
               }},
        wayout{"endofinput", 0, console::exitinputlost,
               [](pseudoterminal &terminal) {
                   backtomenu(terminal);
                   terminal.type("\x04");
               }}),
    testsupport::casename());

} // namespace

// One record added and found again at a real terminal: lines are echoed and edited by the
// terminal, single keys need no Enter, and the record lands on disk as typed.
TEST(terminalsession, anaddandasearch) {
    testsupport::workdir directory;
    testsupport::writetestsettings(directory);
    pseudoterminal terminal(directory, {testsupport::programpath()});
    ASSERT_TRUE(testsupport::logintomenu(terminal));
    auto step = [&](std::string_view keys, std::string_view answer, std::size_t times = 1) {
        terminal.type(keys);
        ASSERT_TRUE(terminal.waitforcount(answer, times)) << terminal.output();
    };
    step("1\n", "ENTER FIRST NAME OF PRISONER:\t");
    step("first\n", "ENTER PRISONER ID:\t");
    step("T1\n", "ENTER PRISONER NAME: ");
    // A typing slip mended with Backspace, as the terminal's own line editing allows.
    step("TERMX\x7fINAL\n", "ENTER GENDER: ");
    for (int field = 0; field < 15; ++field) {
        terminal.type("\n");
    }
    step("\n", "ADD ANOTHER RECORD...(Y/N) \t");
    ASSERT_TRUE(terminal.waitforraw(true));
    step("n", "PRESS ANY KEY TO EXIT...");
    ASSERT_TRUE(terminal.waitforraw(true));
    step("k", "ENTER YOUR CHOICE:", 2);
    step("2\n", "ENTER THE PRISONER NAME TO BE SEARCHED:");
    step("name\n", "ENTER PRISONER ID:");
    step("t1\n", "WOULD YOU LIKE TO CONTINUE VIEWING...(Y/N):");
    step("n\n", "n\r\n");
    ASSERT_TRUE(terminal.waitforraw(true));
    step("k", "ENTER YOUR CHOICE:", 3);
    step("6\n", "BROUGHT TO YOU BY");
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("z");
    testsupport::outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 0);
    EXPECT_NE(ended.output.find("\r\nYOUR RECORD IS ADDED...\r\n"), std::string::npos);
    EXPECT_NE(ended.output.find("\r\nPRISONER'S NAME IS: TERMINAL\r\n"), std::string::npos);
    records::prisoner stored = testsupport::makerecord("T1", "TERMINAL");
    EXPECT_EQ(directory.read(records::datafilename), testsupport::bytesof(stored));
}
