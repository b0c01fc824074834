// The console operations driven in memory: how line input and key input share one stream,
// what stays pending, what is discarded, and how the session ends.
#include "commandline/exitstatus.hpp"
#include "console/console.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace console;

// Notes the output as it stood whenever input was taken, to show nothing is held back.
class recordingchannel final : public streamchannel {
public:
    explicit recordingchannel(std::string given) : input(std::move(given)) {}
    bool write(std::string_view bytes) override {
        written.append(bytes);
        return true;
    }
    // The snapshot is taken before the base class does the read, so an entry shows exactly what
    // had been written when the input was asked for. Each call adds one entry, however many times
    // fill runs for it.
    arrival takeline(std::string &line) override {
        seenatread.push_back(written);
        return streamchannel::takeline(line);
    }
    arrival takekey(unsigned char &key) override {
        seenatread.push_back(written);
        return streamchannel::takekey(key);
    }
    std::string written;
    std::vector<std::string> seenatread;

protected:
    // Bytes are appended to what the caller already holds, and an empty input is reported as its
    // end, not as an arrival of nothing.
    arrival fill(std::string &into) override {
        if (input.empty()) {
            return arrival::endofinput;
        }
        // One byte at a time: no operation may rely on a line arriving in one piece.
        into.push_back(input.front());
        // The byte just handed over is dropped here; without this the first byte would arrive
        // again and again and the end would not come.
        input.erase(0, 1);
        return arrival::bytes;
    }

private:
    std::string input;
};

// A refused number becomes "none", so it cannot be mistaken for a number that was read, 0
// included.
std::string shown(std::optional<int> number) {
    return number ? std::to_string(*number) : std::string("none");
}

struct inputcase {
    const char *name;
    const char *input;
    std::function<std::string()> steps; // returns what the operations read, in order
    // Both input and expected are C strings, so a row cannot hold a zero byte: the text would end
    // there.
    const char *expected;
    // GoogleTest finds this friend by argument lookup and prints the row's name in place of the
    // raw bytes of the struct.
    friend void PrintTo(const inputcase &row, std::ostream *out) { *out << row.name; }
};

class LineAndKeyInput : public testing::TestWithParam<inputcase> {};

TEST_P(LineAndKeyInput, ReadsAsDescribed) {
    const inputcase &given = GetParam();
    memorychannel channel(given.input);
    attach(channel);
    std::string got = given.steps();
    // The channel is a local variable, so it is detached before it goes out of scope.
    detach();
    EXPECT_EQ(got, given.expected);
}

// The key is given as its decimal code, which makes control keys visible: 'k' reads as 107 and
// Enter as 13. Its signature also lets it serve as the whole steps of a row.
std::string key() { return std::to_string(getkey()); }
// The parts of a braced list are evaluated in order, so the reads happen in the order written.
std::string joined(std::initializer_list<std::string> parts) {
    std::string all;
    for (const std::string &part : parts) {
        all += part;
    }
    return all;
}
// The brackets make an empty line show as [] and keep leading blanks visible, as in [ rest].
std::string bracketed(const std::string &text) { return "[" + text + "]"; }

INSTANTIATE_TEST_SUITE_P(
    Console, LineAndKeyInput,
    testing::Values(
        inputcase{"ReadCharOnEmptyLineIsTheLineBreak", "\nY\n",
                  [] {
                      // The first read takes the line break of the empty line, the second the 'Y'
                      // of the next line, which isyes accepts as a capital.
                      return joined({std::string(1, readchar()), isyes(readchar()) ? "yes" : "no"});
                  },
                  "\nyes"},
        inputcase{"FlushInputThenReadLineTakesAFreshLine", "alpha rest\nnext line\n",
                  [] {
                      // The word is stored first because the flush must come between the two
                      // reads. After "alpha" the rest " rest" is pending; the flush drops it, and
                      // readline then gets "next line".
                      std::string word = readword();
                      flushinput();
                      return bracketed(word) + bracketed(readline());
                  },
                  "[alpha][next line]"},
        inputcase{"ReadLineWithoutFlushReadsThePendingRest", "12\nnext\n",
                  [] {
                      // readnumber takes "12" and leaves the rest of that line, which is empty.
                      // readline returns this empty rest, so "next" is not reached.
                      return joined({shown(readnumber()), bracketed(readline())});
                  },
                  "12[]"},
        inputcase{"GetKeyNeverSeesTheLineBreakPendingAfterReadWord", "warden\nk",
                  [] {
                      // Only the line break is left pending after "warden". getkey drops it and
                      // returns 'k', whereas a line break that arrives fresh, as in the next row,
                      // counts as the key 13.
                      return joined({bracketed(readword()), key()});
                  },
                  "[warden]107"},
        inputcase{"LineBreakTakenAsAKeyIsEnter", "\n", key, "13"},
        inputcase{"KeysTypedAheadComeOneAtATimeInOrder", "ab",
                  [] {
                      return joined({key(), ",", key()});
                  },
                  "97,98"},
        inputcase{"ReadWordSkipsEmptyLinesAndStopsAtABlank", "\n\n  two words\n",
                  [] {
                      return joined(
                          {bracketed(readword()), bracketed(readword()), bracketed(readline())});
                  },
                  "[two][words][]"},
        inputcase{"ReadLineKeepsWidthMinusOneCharacters", "abcdefghijklmnop\nnext\n",
                  [] {
                      // Ten bytes hold nine characters and the terminator, so "abcdefghi" is kept.
                      // The characters from 'j' on are discarded with their line, as the second
                      // read returns "next".
                      char field[10];
                      readline(field);
                      return bracketed(std::string(field)) + bracketed(readline());
                  },
                  "[abcdefghi][next]"},
        inputcase{"ReadNumberLeavesTheRestPending", "  42 rest\n",
                  [] {
                      return joined({shown(readnumber()), bracketed(readline())});
                  },
                  "42[ rest]"},
        inputcase{"ReadNumberSkipsEmptyLines", "\n\n7\n", [] { return shown(readnumber()); }, "7"},
        inputcase{"LettersAreNoNumberAndTheirLineIsDiscarded", "abc 5\n7\n",
                  [] {
                      // The second call returns 7 and not 5, which shows that the refusal threw
                      // away the whole line and not just its first word.
                      return joined({shown(readnumber()), ",", shown(readnumber())});
                  },
                  "none,7"},
        inputcase{"NumberTooLargeForAnIntIsNoNumber", "99999999999 5\n8\n",
                  [] {
                      return joined({shown(readnumber()), ",", shown(readnumber())});
                  },
                  "none,8"},
        inputcase{"SignedNumbers", "-3\n+5\n-\n+-5\n2\n",
                  [] {
                      std::string got;
                      // One call per line: a lone "-" and "+-5" are refused, and the final 2 shows
                      // that a refused line does not upset the reads after it.
                      for (int i = 0; i < 5; ++i) {
                          got += shown(readnumber()) + ",";
                      }
                      return got;
                  },
                  "-3,5,none,none,2,"},
        inputcase{"NumberFollowedByLettersKeepsTheLettersPending", "12abc\n",
                  [] {
                      // The second call meets the pending "abc" and refuses it. It does not go on
                      // to ask for another line, which would end the session here.
                      return joined({shown(readnumber()), ",", shown(readnumber())});
                  },
                  "12,none"},
        inputcase{"FlushInputNeverTakesTheNextLine", "first\nsecond\n",
                  [] {
                      // Taking 'f' leaves "irst" pending for the first flush. The second flush
                      // finds nothing pending and must leave "second" alone.
                      readchar();
                      flushinput();
                      flushinput();
                      return bracketed(readline());
                  },
                  "[second]"}),
    testsupport::casename());

struct endcase {
    const char *name;
    const char *input;
    // The steps return nothing, because a row passes only if sessionend is thrown out of them.
    std::function<void()> steps;
    friend void PrintTo(const endcase &row, std::ostream *out) { *out << row.name; }
};

class EndOfInput : public testing::TestWithParam<endcase> {};

TEST_P(EndOfInput, EndsTheSession) {
    memorychannel channel(GetParam().input);
    attach(channel);
    try {
        GetParam().steps();
        ADD_FAILURE() << "the session went on after its input ended";
    } catch (const sessionend &end) {
        EXPECT_EQ(end.status, commandline::exitfailed);
        EXPECT_EQ(end.signal, 0);
    }
    // The handler has caught the exception by now, so the channel is detached whether or not the
    // session ended.
    detach();
}

INSTANTIATE_TEST_SUITE_P(
    Console, EndOfInput,
    testing::Values(endcase{"AtGetKey", "", [] { getkey(); }},
                    endcase{"AtReadLine", "", [] { readline(); }},
                    endcase{"InsideALineThatNeverCameToItsEnd", "half", [] { readline(); }},
                    endcase{"AtReadWordAfterBlanks", "  \n\t\n", [] { readword(); }},
                    endcase{"AtReadNumberAfterEmptyLines", "\n\n", [] { readnumber(); }},
                    endcase{"AtReadChar", "x\n",
                            [] {
                                // The three reads take 'x', then the line break, then find the
                                // input at its end.
                                readchar();
                                readchar();
                                readchar();
                            }},
                    endcase{"AtGetKeyAfterTheLastLine", "6\n",
                            [] {
                                // The line break left behind by the number does not satisfy
                                // getkey, so it asks for more and meets the end.
                                readnumber();
                                getkey();
                            }}),
    testsupport::casename());

TEST(ConsoleOutput, PrintsBytesAndClearsWithTwoSequences) {
    memorychannel channel("");
    attach(channel);
    // The percent signs must come out as they are: print takes text, not a format.
    print("%s\t%d");
    printline("\nline");
    clearscreen();
    print("after");
    detach();
    // The line break after "line" is the one printline adds. The two sequences move the cursor
    // home and then erase the display.
    EXPECT_EQ(channel.output(), "%s\t%d\nline\n\x1b[H\x1b[2Jafter");
}

TEST(ConsoleOutput, FlushedBeforeEveryRead) {
    recordingchannel channel("5\nk");
    attach(channel);
    print("PROMPT:");
    readnumber();
    print("PAUSE");
    getkey();
    detach();
    // An assertion that stops the test is needed here, since the next lines index both entries.
    // The line break pending after "5" causes no third read.
    ASSERT_EQ(channel.seenatread.size(), 2U);
    EXPECT_EQ(channel.seenatread[0], "PROMPT:");
    EXPECT_EQ(channel.seenatread[1], "PROMPT:PAUSE");
}

TEST(ConsoleOutput, FailingOutputEndsSession) {
    memorychannel channel("k");
    attach(channel);
    channel.breakoutput();
    // This print stands outside the expected throw: the failure shows only at getkey, which sends
    // the output on before it reads, even though a key is waiting.
    print("lost");
    EXPECT_THROW(getkey(), sessionend);
    detach();
}

TEST(ConsoleEnd, EndSessionCarriesStatus) {
    try {
        // endsession leaves by throwing, so the line after it is reached only if it wrongly
        // returned.
        endsession(commandline::exitdone);
        ADD_FAILURE();
    } catch (const sessionend &end) {
        EXPECT_EQ(end.status, 0);
    }
}

} // namespace

namespace {

// A field filled by line input is cut as every field is, never inside a UTF-8 character.
TEST(ReadLineField, CutAsAField) {
    // The text is four bytes, one for 'a' and three for the euro sign. A field of four has room
    // for three besides its terminator, which would split the sign, so the sign is dropped whole.
    console::memorychannel channel("a\xe2\x82\xac\n");
    console::attach(channel);
    // The '#' filling shows that the unused bytes are overwritten with zeros and not merely left
    // after a terminator.
    std::vector<char> field(4, '#');
    console::readline(field);
    console::detach();
    // The length is given because a string built from the literal alone would stop at its first
    // zero byte.
    EXPECT_EQ(std::string(field.begin(), field.end()), std::string("a\0\0\0", 4));
}

// One line holds at most the line limit; the rest of it, up to its line break, is discarded
// and the next line is read whole.
TEST(LineLimit, RestOfALongLineIsDiscarded) {
    std::string longline(console::linelimit + 1000, 'y');
    console::memorychannel channel(longline + "\nnext\n");
    console::attach(channel);
    EXPECT_EQ(console::readline(), longline.substr(0, console::linelimit));
    // Had the 1000 surplus characters stayed pending, this read would return them.
    EXPECT_EQ(console::readline(), "next");
    console::detach();
}

} // namespace
