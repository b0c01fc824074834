// The add screen through the real program on a pipe: every text it prints, and the bytes it
// leaves in the data file.
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/screen.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using records::prisoner;
using records::setfield;

// The first literal joins the two after it before the + is applied, so the converted clear is put
// in front of the whole frame. Each case below expects this block once, even where several records
// are added in one visit.
const std::string title = std::string(clear) + "\n\n\t\t***************************\n"
                                               "\t\t* WELCOME TO THE ADD MENU *"
                                               "\n\t\t***************************\n\n";
// Expected once per visit, straight after the title: a "Y" to another record leads back to askid
// and not to this question.
const std::string firstname = "\n\n\tENTER FIRST NAME OF PRISONER:\t";
// Expected again for each further record. An empty line typed here does not repeat it: the case
// that types an empty line and then "   P1 Ann Lee" expects it once.
const std::string askid = "\n\tENTER PRISONER ID:\t";
// Seventeen prompts in the order their answers are typed. They follow one another without line
// breaks because the answers come through a pipe and do not appear in the output. A prompt added
// here needs an answer in emptyfields and longfields too, or the keys typed after the fields would
// be taken as answers.
const std::string prompts = "\tENTER PRISONER NAME: "
                            "\tENTER GENDER: "
                            "\tENTER AGE: "
                            "\tENTER WEIGHT: "
                            "\tENTER HEIGHT: "
                            "\tENTER HAIRCOLOR: "
                            "\tENTER EYECOLOR: "
                            "\tENTER CRIME: "
                            "\tENTER THE PLACE WHERE THE PRISONER WAS CONVICTED: "
                            "\tENTER COURT: "
                            "\tENTER LAWYER: "
                            "\tENTER CONVICTION: "
                            "\tENTER THE DATE PUNISHMENT STARTED AT: "
                            "\tENTER THE DATE PUNISHMENT ENDS AT: "
                            "\tENTER NAME OF EMERGENCY CONTACT: "
                            "\tENTER RELATION OF EMERGENCY CONTACT WITH PRISONER: "
                            "\tENTER PHONE NUMBER OF EMERGENCY CONTACT: ";
const std::string added = "\nYOUR RECORD IS ADDED...\n";
// Expected in the place of added, after the full set of prompts; the screen then still asks for
// another record.
const std::string notadded = "\nSYSTEM ERROR...YOUR RECORD IS NOT ADDED.\n";
// Takes the place of the prompts, and is expected once for each stored record that has the ID: two
// records with P1 give it twice.
const std::string exists = "\n\tTHE RECORD ALREADY EXISTS.\n";
// An ID of nine characters is accepted and one of ten gives this. Cutting "ABCDEFGHIJ" to nine
// would make it equal to the stored "ABCDEFGHI", and the answer would then be exists.
const std::string toolong = "\n\tTHE ID IS TOO LONG.\n";
// Follows every outcome, refusals and failed writes included. "y" and "Y" go round again; "n" and
// a bare newline go on to leave.
const std::string another = "\n\tADD ANOTHER RECORD...(Y/N) \t";
// Waits for one more key, which is the "k" in keys("nk").
const std::string leave = "\n\n\tPRESS ANY KEY TO EXIT...";

// Entries longer than their fields, each cut to the field's longest text.
const std::string longfields =
    line(std::string(40, 'N')) + lines({"Female and more", "1234567"}) +
    line(std::string(25, 'w')) + emptylines(3) + line(std::string(45, 'c')) + emptylines(3) +
    line(std::string(60, 'v')) + emptylines(4) + line(std::string(21, '9'));
// The record that longfields must leave in the file. The fields not set here stay as makerecord
// leaves them, which is also what empty answers store, so the comparison covers the whole record
// byte for byte.
prisoner longrecord() {
    prisoner record = makerecord("P1", std::string(29, 'N'));
    // "Female and more" keeps its first nine characters, so the cut falls inside a word.
    setfield(record.gender, "Female an");
    // Seven digits are typed and five stay; the "67" must not turn up as the answer to the weight
    // prompt.
    setfield(record.age, "12345");
    setfield(record.weight, std::string(19, 'w'));
    setfield(record.crime, std::string(39, 'c'));
    setfield(record.conviction, std::string(49, 'v'));
    // This is the last answer, 21 digits cut to 19. If the two left over stayed in the input, they
    // would be read by the question about another record before the "n" typed for it.
    setfield(record.phone, std::string(19, '9'));
    return record;
}

// One empty line for each of the seventeen prompts.
const std::string emptyfields = emptylines(17);

// Two records with bytes after their fields' terminators: a new record built after reading them
// must carry none of those bytes.
const std::string twostored =
    bytesof({withleftovers(samplerecord("P0", '0')), withleftovers(samplerecord("P2", '2'))});

// Carries nothing but its parameter. The TESTs further down share the name without using this
// class: the parameterised suite is registered as Add/AddScreen, theirs as plain AddScreen.
class AddScreen : public testing::TestWithParam<screencase> {};

TEST_P(AddScreen, AsksRefusesAndStoresAsShown) { checkscreen(GetParam()); }

// In `before`, nullopt means that there is no file and "" that there is an empty one. The torn
// case expects its 100 trailing bytes to be gone and the new record to start right after the
// second one. The ID with a zero byte is given its length, 4, since a plain literal would end at
// the zero. In the last two cases the size limit leaves room for 300 or 385 bytes past the stored
// records, less than one record needs, so the write fails and the file must keep its former bytes.
INSTANTIATE_TEST_SUITE_P(
    Add, AddScreen,
    testing::Values(
        visit(1, {.name = "FirstRecordCreatesTheFile",
                  .before = std::nullopt,
                  .typed = line("Ann") + line("P1") + typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = bytesof(typedrecord("P1"))}),
        visit(1, {.name = "EmptyFileGetsItsFirstRecord",
                  .before = "",
                  .typed = line("Ann") + line("P1") + typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = bytesof(typedrecord("P1"))}),
        visit(1, {.name = "NewRecordGoesAfterTheLast",
                  .before = twostored,
                  .typed = line("Ann") + line("P1") + typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = twostored + bytesof(typedrecord("P1"))}),
        visit(1, {.name = "TornFileGetsTheNewRecordOnTheGrid",
                  .before = twostored + bytesof(makerecord("P9", "Torn")).substr(0, 100),
                  .typed = line("Ann") + line("P1") + typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = twostored + bytesof(typedrecord("P1"))}),
        visit(1, {.name = "TakenIdIsRefusedWithoutAsking",
                  .before = twostored,
                  .typed = line("Ann") + line("P2") + keys("nk"),
                  .printed = title + firstname + askid + exists + another + leave,
                  .after = twostored}),
        visit(1, {.name = "TakenIdIsRefusedOnceForEveryRecordThatHasIt",
                  .before = bytesof({makerecord("P1", "One"), makerecord("P2"),
                                     makerecord("P1", "Again")}),
                  .typed = line("Ann") + line("P1") + keys("nk"),
                  .printed = title + firstname + askid + exists + exists + another + leave,
                  .after = bytesof({makerecord("P1", "One"), makerecord("P2"),
                                    makerecord("P1", "Again")})}),
        visit(1, {.name = "IdWithAZeroByteIsComparedAsItWouldBeStored",
                  .before = bytesof(makerecord("P1")),
                  .typed = line("Ann") + line(std::string_view("P1\0x", 4)) + keys("nk"),
                  .printed = title + firstname + askid + exists + another + leave,
                  .after = bytesof(makerecord("P1"))}),
        visit(1, {.name = "IdThatDiffersOnlyInCaseIsNew",
                  .before = bytesof(makerecord("ab1")),
                  .typed = line("Ann") + line("AB1") + typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = bytesof({makerecord("ab1"), typedrecord("AB1")})}),
        visit(1, {.name = "IdAddedEarlierInTheSameRunIsRefused",
                  .before = std::nullopt,
                  .typed = line("Ann") + line("P1") + typedfields() + keys("y") + line("P1") +
                           keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + askid +
                             exists + another + leave,
                  .after = bytesof(typedrecord("P1"))}),
        visit(1, {.name = "YesInEitherCaseAsksForAnotherRecord",
                  .before = std::nullopt,
                  .typed = line("Ann") + line("P1") + typedfields() + keys("y") + line("P2") +
                           typedfields() + keys("Y") + line("P3") + emptyfields + keys("\nk"),
                  .printed = title + firstname + askid + prompts + added + another + askid +
                             prompts + added + another + askid + prompts + added + another + leave,
                  .after = bytesof({typedrecord("P1"), typedrecord("P2"), makerecord("P3")})}),
        visit(1,
              {.name = "IdIsTheFirstWordAndTheRestOfItsLineIsDropped",
               .before = std::nullopt,
               .typed = line("Ann") + line("") + line("   P1 Ann Lee") + typedfields() + keys("nk"),
               .printed = title + firstname + askid + prompts + added + another + leave,
               .after = bytesof(typedrecord("P1"))}),
        visit(1, {.name = "EmptyLinesStoreEmptyTexts",
                  .before = std::nullopt,
                  .typed = line("Ann") + line("P1") + emptyfields + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = bytesof(makerecord("P1"))}),
        visit(1, {.name = "LongEntriesKeepWhatTheirFieldsHoldAndNoMore",
                  .before = std::nullopt,
                  .typed = line("Ann") + line("P1") + longfields + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = bytesof(longrecord())}),
        visit(1, {.name = "IdOfNineCharactersIsStoredWhole",
                  .before = std::nullopt,
                  .typed = line("Ann") + line("ABCDEFGHI") + emptyfields + keys("nk"),
                  .printed = title + firstname + askid + prompts + added + another + leave,
                  .after = bytesof(makerecord("ABCDEFGHI"))}),
        visit(1, {.name = "LongerIdIsRefusedAndNotCut",
                  .before = bytesof(makerecord("ABCDEFGHI")),
                  .typed = line("Ann") + line("ABCDEFGHIJ") + keys("nk"),
                  .printed = title + firstname + askid + toolong + another + leave,
                  .after = bytesof(makerecord("ABCDEFGHI"))}),
        visit(1, {.name = "FailedWriteIsSaidAndLeavesTheFileAsItWas",
                  .before = twostored,
                  .typed = line("Ann") + line("P1") + typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + notadded + another + leave,
                  .after = twostored,
                  .status = 0,
                  .filesizelimit = twostored.size() + 300}),
        visit(1, {.name = "PartlyWrittenRecordIsRemovedAndTheScreenGoesOn",
                  .before = twostored,
                  .typed = line("Ann") + line("P1") + typedfields() + keys("y") + line("P1") +
                           typedfields() + keys("nk"),
                  .printed = title + firstname + askid + prompts + notadded + another + askid +
                             prompts + notadded + another + leave,
                  .after = twostored,
                  .status = 0,
                  .filesizelimit = twostored.size() + 385})),
    testsupport::casename());

// A directory stands where the data file should be, so opening it as a file fails. The screen must
// report that and return to the menu.
TEST(AddScreen, UnopenableFileIsSaidNotReplaced) {
    workdir directory;
    // An assertion rather than an expectation: without the directory the program would create the
    // file and go on to ask for an ID, and the checks below would be about another path.
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    // After the first name comes a single key, for the error's own pause; no ID is typed because
    // none should be asked for.
    outcome ran =
        runwithlogin(directory, startscript() + choose(1) + line("Ann") + keys("k") + endsession());
    // Stops here on a timeout, as the output and status of an unfinished run would only add
    // misleading failures.
    ASSERT_FALSE(ran.timedout);
    // The whole output is compared, so an ID prompt or a second message would fail too. The first
    // name is still asked before the error shows.
    EXPECT_EQ(ran.output, startscreen() + title + firstname + "\nSYSTEM ERROR..." +
                              "\nPRESS ANY KEY TO EXIT" + menuagain() + farewelltext());
    // A file that cannot be opened ends the screen and not the program, which goes on to a normal
    // farewell.
    EXPECT_EQ(ran.status, 0);
}

// Input stops after the gender, the second of the seventeen answers, so the age prompt meets the
// end of the input.
TEST(AddScreen, InputEndingMidRecordWritesNothing) {
    workdir directory;
    // Starting from two stored records makes both a partial append and a truncation visible in the
    // last check.
    directory.write("filename", twostored);
    // No endsession here: the script's end is the event under test.
    outcome ran =
        runwithlogin(directory, startscript() + choose(1) + lines({"Ann", "P1", "Ann Lee", "F"}));
    // The program has to stop by itself when its input ends; prompting on without end would show
    // as a timeout.
    ASSERT_FALSE(ran.timedout);
    // Input that runs out gives status 2, unlike the 0 of a session that was ended from the menu.
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(directory.read("filename"), twostored);
}

} // namespace
