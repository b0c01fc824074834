// The add screen through the real program on a pipe: every text it prints, and the bytes it
// leaves in the data file.
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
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

const std::string title = std::string(clear) + "\n\n\t\t***************************\n"
                                               "\t\t* WELCOME TO THE ADD MENU *"
                                               "\n\t\t***************************\n\n";
const std::string firstname = "\n\n\tENTER FIRST NAME OF PRISONER:\t";
const std::string askid = "\n\tENTER PRISONER ID:\t";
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
const std::string notadded = "\nSYSTEM ERROR...YOUR RECORD IS NOT ADDED.\n";
const std::string exists = "\n\tTHE RECORD ALREADY EXISTS.\n";
const std::string toolong = "\n\tTHE ID IS TOO LONG.\n";
const std::string another = "\n\tADD ANOTHER RECORD...(Y/N) \t";
const std::string leave = "\n\n\tPRESS ANY KEY TO EXIT...";

// The 17 lines typed for a record, in the order asked, and the record they make.
const std::string typedfields = "Ann Lee\nF\n41\n60 kg\n170 cm\nred\ngreen\nfraud 100%s\nLeeds\n"
                                "Crown\nSmith\nfive years\n2020-01-01\n2025-01-01\nBob Lee\n"
                                "brother\n0113 555\n";
prisoner typedrecord(std::string_view id) {
    prisoner record = makerecord(id, "Ann Lee");
    setfield(record.gender, "F");
    setfield(record.age, "41");
    setfield(record.weight, "60 kg");
    setfield(record.height, "170 cm");
    setfield(record.haircolor, "red");
    setfield(record.eyecolor, "green");
    setfield(record.crime, "fraud 100%s");
    setfield(record.place, "Leeds");
    setfield(record.court, "Crown");
    setfield(record.lawyer, "Smith");
    setfield(record.conviction, "five years");
    setfield(record.startdate, "2020-01-01");
    setfield(record.enddate, "2025-01-01");
    setfield(record.contact, "Bob Lee");
    setfield(record.relation, "brother");
    setfield(record.phone, "0113 555");
    return record;
}

// Entries longer than their fields, each cut to the field's longest text.
const std::string longfields = std::string(40, 'N') + "\nFemale and more\n1234567\n" +
                               std::string(25, 'w') + "\n\n\n\n" + std::string(45, 'c') +
                               "\n\n\n\n" + std::string(60, 'v') + "\n\n\n\n\n" +
                               std::string(21, '9') + "\n";
prisoner longrecord() {
    prisoner record = makerecord("P1", std::string(29, 'N'));
    setfield(record.gender, "Female an");
    setfield(record.age, "12345");
    setfield(record.weight, std::string(19, 'w'));
    setfield(record.crime, std::string(39, 'c'));
    setfield(record.conviction, std::string(49, 'v'));
    setfield(record.phone, std::string(19, '9'));
    return record;
}

const std::string emptyfields(17, '\n');

// Two records with bytes after their fields' terminators: a new record built after reading them
// must carry none of those bytes.
const std::string twostored =
    bytesof({withleftovers(samplerecord("P0", '0')), withleftovers(samplerecord("P2", '2'))});

struct addcase {
    const char *name;
    std::optional<std::string> before; // the data file at the start, if there is one
    std::string typed;                 // typed after choice 1
    std::string printed;               // printed by the screen
    std::string after;                 // the data file at the end
    std::size_t filesizelimit = 0;     // when not 0, writes past this size fail
    friend void PrintTo(const addcase &row, std::ostream *out) { *out << row.name; }
};

class AddScreen : public testing::TestWithParam<addcase> {};

TEST_P(AddScreen, AsksRefusesAndStoresAsShown) {
    const addcase &given = GetParam();
    workdir directory;
    if (given.before) {
        directory.write("filename", *given.before);
    }
    std::vector<std::string> command = {programpath()};
    if (given.filesizelimit != 0) {
        command = filesizelimited(given.filesizelimit);
    }
    // With no umask, the mode of a new file is the one the program asks for.
    mode_t previous = umask(0);
    outcome ran = runprogram(directory, startscript() + "1\n" + given.typed + "6\nz", command);
    umask(previous);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output,
              startscreen() + given.printed + std::string(clear) + menutext() + farewelltext());
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.errors, "");
    ASSERT_TRUE(directory.exists("filename"));
    EXPECT_EQ(directory.read("filename"), given.after);
    if (!given.before) {
        EXPECT_EQ(directory.mode("filename"), 0600U) << "a new data file is private";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Add, AddScreen,
    testing::Values(
        addcase{"FirstRecordCreatesTheFile", std::nullopt, "Ann\nP1\n" + typedfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof(typedrecord("P1"))},
        addcase{"EmptyFileGetsItsFirstRecord", "", "Ann\nP1\n" + typedfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof(typedrecord("P1"))},
        addcase{"NewRecordGoesAfterTheLast", twostored, "Ann\nP1\n" + typedfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                twostored + bytesof(typedrecord("P1"))},
        addcase{"TornFileGetsTheNewRecordOnTheGrid",
                twostored + bytesof(makerecord("P9", "Torn")).substr(0, 100),
                "Ann\nP1\n" + typedfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                twostored + bytesof(typedrecord("P1"))},
        addcase{"TakenIdIsRefusedWithoutAsking", twostored, "Ann\nP2\nnk",
                title + firstname + askid + exists + another + leave, twostored},
        addcase{"TakenIdIsRefusedOnceForEveryRecordThatHasIt",
                bytesof({makerecord("P1", "One"), makerecord("P2"), makerecord("P1", "Again")}),
                "Ann\nP1\nnk", title + firstname + askid + exists + exists + another + leave,
                bytesof({makerecord("P1", "One"), makerecord("P2"), makerecord("P1", "Again")})},
        addcase{"IdWithAZeroByteIsComparedAsItWouldBeStored", bytesof(makerecord("P1")),
                std::string("Ann\nP1\0x\nnk", 11),
                title + firstname + askid + exists + another + leave, bytesof(makerecord("P1"))},
        addcase{"IdThatDiffersOnlyInCaseIsNew", bytesof(makerecord("ab1")),
                "Ann\nAB1\n" + typedfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof({makerecord("ab1"), typedrecord("AB1")})},
        addcase{"IdAddedEarlierInTheSameRunIsRefused", std::nullopt,
                "Ann\nP1\n" + typedfields + "yP1\nnk",
                title + firstname + askid + prompts + added + another + askid + exists + another +
                    leave,
                bytesof(typedrecord("P1"))},
        addcase{"YesInEitherCaseAsksForAnotherRecord", std::nullopt,
                "Ann\nP1\n" + typedfields + "yP2\n" + typedfields + "YP3\n" + emptyfields + "\nk",
                title + firstname + askid + prompts + added + another + askid + prompts + added +
                    another + askid + prompts + added + another + leave,
                bytesof({typedrecord("P1"), typedrecord("P2"), makerecord("P3")})},
        addcase{"IdIsTheFirstWordAndTheRestOfItsLineIsDropped", std::nullopt,
                "Ann\n\n   P1 Ann Lee\n" + typedfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof(typedrecord("P1"))},
        addcase{"EmptyLinesStoreEmptyTexts", std::nullopt, "Ann\nP1\n" + emptyfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof(makerecord("P1"))},
        addcase{"LongEntriesKeepWhatTheirFieldsHoldAndNoMore", std::nullopt,
                "Ann\nP1\n" + longfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof(longrecord())},
        addcase{"IdOfNineCharactersIsStoredWhole", std::nullopt,
                "Ann\nABCDEFGHI\n" + emptyfields + "nk",
                title + firstname + askid + prompts + added + another + leave,
                bytesof(makerecord("ABCDEFGHI"))},
        addcase{"LongerIdIsRefusedAndNotCut", bytesof(makerecord("ABCDEFGHI")),
                "Ann\nABCDEFGHIJ\nnk", title + firstname + askid + toolong + another + leave,
                bytesof(makerecord("ABCDEFGHI"))},
        addcase{"FailedWriteIsSaidAndLeavesTheFileAsItWas", twostored,
                "Ann\nP1\n" + typedfields + "nk",
                title + firstname + askid + prompts + notadded + another + leave, twostored,
                twostored.size() + 28},
        addcase{"PartlyWrittenRecordIsRemovedAndTheScreenGoesOn", twostored,
                "Ann\nP1\n" + typedfields + "yP1\n" + typedfields + "nk",
                title + firstname + askid + prompts + notadded + another + askid + prompts +
                    notadded + another + leave,
                twostored, twostored.size() + 385}),
    testsupport::casename());

TEST(AddScreen, UnopenableFileIsSaidNotReplaced) {
    workdir directory;
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    outcome ran = runprogram(directory, startscript() + "1\nAnn\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + title + firstname + "\nSYSTEM ERROR..." +
                              "\nPRESS ANY KEY TO EXIT" + std::string(clear) + menutext() +
                              farewelltext());
    EXPECT_EQ(ran.status, 0);
}

TEST(AddScreen, InputEndingMidRecordWritesNothing) {
    workdir directory;
    directory.write("filename", twostored);
    outcome ran = runprogram(directory, startscript() + "1\nAnn\nP1\nAnn Lee\nF\n");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(directory.read("filename"), twostored);
}

} // namespace
