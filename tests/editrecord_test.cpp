// The edit screen through the real program on a pipe: every text it prints, and that a change
// rewrites only the changed field's bytes of the one record it was made to.
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using records::prisoner;
using records::setfield;

const std::string title = std::string(clear) + "\n\n\t\t*******************************\n"
                                               "\t\t* WELCOME TO THE EDITING MENU *"
                                               "\n\t\t*******************************\n\n";
const std::string askname = "\n\tENTER THE PRISONER NAME TO BE EDITED:";
const std::string askid = "\n\tENTER ID:";
const std::string editmenu = "\n\n\t\tWHAT WOULD YOU LIKE TO EDIT.."
                             "\n1.NAME."
                             "\n2.GENDER."
                             "\n3.AGE."
                             "\n4.WEIGHT."
                             "\n5.HEIGHT."
                             "\n6.HAIRCOLOR."
                             "\n7.EYECOLOR."
                             "\n8.CRIME."
                             "\n9.PLACE WHERE THE PRISONER WAS CONVICTED."
                             "\n10.COURT."
                             "\n11.LAWYER."
                             "\n12.CONVICTION."
                             "\n13.STARTING DATE OF PUNISHMENT."
                             "\n14.ENDING DATE OF PUNISHMENT."
                             "\n15.EMERGENCY CONTACT."
                             "\n16.RELATION OF EMERGENCY CONTACT."
                             "\n17.EMERGENCY CONTACT'S PHONE NUMBER."
                             "\n18.WHOLE RECORD."
                             "\n19.GO BACK TO MAIN MENU.";
const std::string askchoice = "\n\tENTER YOUR CHOICE:";
const std::string wrongchoice = "\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n";
const std::string courtprompts = "ENTER THE NEW DATA:\nCOURT:";
const std::string wholerecordprompts = "ENTER THE NEW DATA:"
                                       "\tPRISONER NAME:"
                                       "\tGENDER:"
                                       "\tAGE:"
                                       "\tWEIGHT:"
                                       "\tHEIGHT:"
                                       "\tHAIRCOLOR:"
                                       "\tEYECOLOR:"
                                       "\tCRIME:"
                                       "\tTHE PLACE WHERE THE PRISONER WAS CONVICTED:"
                                       "\tCOURT:"
                                       "\tLAWYER:"
                                       "\tCONVICTION:"
                                       "\tTHE DATE PUNISHMENT STARTED AT:"
                                       "\tTHE DATE PUNISHMENT ENDS AT:"
                                       "\tNAME OF EMERGENCY CONTACT:"
                                       "\tRELATION OF EMERGENCY CONTACT WITH PRISONER:"
                                       "\tPHONE NUMBER OF EMERGENCY CONTACT:";
const std::string failed = std::string(clear) + "\n\t\tEDITING FAILED...THE RECORD IS UNCHANGED.\n";
const std::string another = "\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)";
const std::string notfound = "\nTHE RECORD DOES NOT EXIST::\n\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)";
const std::string goback = "\nPRESS ANY KEY TO GO BACK...\n";
const std::string leave = "\tPRESS ENTER TO EXIT EDITING MENU.";
const std::string filemissing = "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK.";
const std::string backtomenu = std::string(clear) + menutext();

std::string oldrecord(const prisoner &record) {
    auto text = [](std::span<const char> field) { return std::string(records::fieldtext(field)); };
    return "\nYOUR OLD RECORD WAS AS:"
           "\nPRISONER'S NAME: " +
           text(record.name) + "\nPRISONER'S GENDER: " + text(record.gender) +
           "\nPRISONER'S AGE: " + text(record.age) + "\nPRISONER'S WEIGHT: " + text(record.weight) +
           "\nPRISONER'S HEIGHT: " + text(record.height) +
           "\nPRISONER'S HAIRCOLOR: " + text(record.haircolor) +
           "\nPRISONER'S EYECOLOR: " + text(record.eyecolor) +
           "\nPRISONER'S CRIME: " + text(record.crime) +
           "\nTHE PLACE WHERE THE PRISONER WAS CONVICTED: " + text(record.place) +
           "\nCOURT: " + text(record.court) + "\nPRISONER'S LAWYER: " + text(record.lawyer) +
           "\nPRISONER'S CONVICTION: " + text(record.conviction) +
           "\nTHE DATE PUNISHMENT STARTED AT: " + text(record.startdate) +
           "\nTHE DATE PUNISHMENT ENDS AT: " + text(record.enddate) +
           "\nPRISONER'S EMERGENCY CONTACT: " + text(record.contact) +
           "\nRELATION OF EMERGENCY CONTACT WITH PRISONER: " + text(record.relation) +
           "\nEMERGENCY CONTACT'S PHONE NUMBER: " + text(record.phone);
}

std::string completed(const prisoner &record) {
    return std::string(clear) +
           "\n\t\tEDITING COMPLETED...\n"
           "--------------------\n"
           "THE NEW RECORD IS:\n"
           "--------------------\n" +
           displayof(record);
}

// A pass that finds the record and shows it with the edit menu and the first choice prompt.
std::string shown(const prisoner &record) {
    return askname + askid + oldrecord(record) + editmenu + askchoice;
}

// Records whose fields carry bytes after their terminators, which an edit must keep.
const prisoner first = withleftovers(samplerecord("P1", '1'));
const prisoner second = withleftovers(samplerecord("P2", '2'));
const prisoner third = withleftovers(samplerecord("P3", '3'));
const std::string three = bytesof({first, second, third});

template <auto member> prisoner changed(prisoner record, std::string_view text) {
    setfield(record.*member, text);
    return record;
}

prisoner allemptied(prisoner record) {
    prisoner empty = makerecord("");
    std::copy(std::begin(record.id), std::end(record.id), empty.id);
    return empty;
}

const std::string typedfields = "Ann Lee\nF\n41\n60 kg\n170 cm\nred\ngreen\nfraud\nLeeds\nCrown\n"
                                "Smith\nfive years\n2020-01-01\n2025-01-01\nBob Lee\nbrother\n"
                                "0113 555\n";
prisoner alltyped(prisoner record) {
    prisoner typed = makerecord("", "Ann Lee");
    std::copy(std::begin(record.id), std::end(record.id), typed.id);
    setfield(typed.gender, "F");
    setfield(typed.age, "41");
    setfield(typed.weight, "60 kg");
    setfield(typed.height, "170 cm");
    setfield(typed.haircolor, "red");
    setfield(typed.eyecolor, "green");
    setfield(typed.crime, "fraud");
    setfield(typed.place, "Leeds");
    setfield(typed.court, "Crown");
    setfield(typed.lawyer, "Smith");
    setfield(typed.conviction, "five years");
    setfield(typed.startdate, "2020-01-01");
    setfield(typed.enddate, "2025-01-01");
    setfield(typed.contact, "Bob Lee");
    setfield(typed.relation, "brother");
    setfield(typed.phone, "0113 555");
    return typed;
}

struct editcase {
    const char *name;
    std::optional<std::string> before; // the data file, if there is one
    std::string typed;                 // typed after choice 3, up to the menu's next choice
    std::string printed;               // printed by the screen
    std::string after;                 // the data file at the end, when there is one
    std::size_t filesizelimit = 0;     // when not 0, writes past this size fail
    friend void PrintTo(const editcase &row, std::ostream *out) { *out << row.name; }
};

class EditScreen : public testing::TestWithParam<editcase> {};

TEST_P(EditScreen, ChangesAndSaysAsShown) {
    const editcase &given = GetParam();
    workdir directory;
    if (given.before) {
        directory.write("filename", *given.before);
    }
    std::vector<std::string> command = {programpath()};
    if (given.filesizelimit != 0) {
        command = filesizelimited(given.filesizelimit);
    }
    outcome ran = runprogram(directory, startscript() + "3\n" + given.typed + "6\nz", command);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + given.printed + backtomenu + farewelltext());
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.errors, "");
    ASSERT_EQ(directory.exists("filename"), given.before.has_value()) << "never created";
    if (given.before) {
        EXPECT_EQ(directory.read("filename"), given.after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Edit, EditScreen,
    testing::Values(
        editcase{"OneFieldOfOneRecordIsChanged", three, "Ann\nP2\n10\nHigh Court\nn\nk",
                 title + shown(second) + courtprompts +
                     completed(changed<&prisoner::court>(second, "High Court")) + another + leave,
                 bytesof({first, changed<&prisoner::court>(second, "High Court"), third})},
        editcase{"WholeRecordWithEmptyLinesEmptiesEveryFieldButTheId", three,
                 "Ann\nP2\n18\n" + std::string(17, '\n') + "n\nk",
                 title + shown(second) + wholerecordprompts + completed(allemptied(second)) +
                     another + leave,
                 bytesof({first, allemptied(second), third})},
        editcase{"WholeRecordTakesEveryFieldInOrder", three, "Ann\nP3\n18\n" + typedfields + "n\nk",
                 title + shown(third) + wholerecordprompts + completed(alltyped(third)) + another +
                     leave,
                 bytesof({first, second, alltyped(third)})},
        editcase{"GoBackWritesNothingAndSkipsTheClosingPause", three, "Ann\nP2\n19\nk",
                 title + shown(second) + goback, three},
        editcase{"ChoiceOutsideTheMenuIsAskedAgain", three,
                 "Ann\nP2\n0\n20\n99\n-1\nten\n\n10\nHigh Court\nn\nk",
                 title + shown(second) + wrongchoice + askchoice + wrongchoice + askchoice +
                     wrongchoice + askchoice + wrongchoice + askchoice + wrongchoice + askchoice +
                     courtprompts + completed(changed<&prisoner::court>(second, "High Court")) +
                     another + leave,
                 bytesof({first, changed<&prisoner::court>(second, "High Court"), third})},
        editcase{"RestOfTheChoiceLineIsDropped", three, "Ann\nP2\n10 Low Court\nHigh Court\nn\nk",
                 title + shown(second) + courtprompts +
                     completed(changed<&prisoner::court>(second, "High Court")) + another + leave,
                 bytesof({first, changed<&prisoner::court>(second, "High Court"), third})},
        editcase{"LongEntryKeepsWhatTheFieldHolds", three,
                 "Ann\nP2\n10\n" + std::string(25, 'C') + "\nn\nk",
                 title + shown(second) + courtprompts +
                     completed(changed<&prisoner::court>(second, std::string(19, 'C'))) + another +
                     leave,
                 bytesof({first, changed<&prisoner::court>(second, std::string(19, 'C')), third})},
        editcase{"OnlyTheFirstRecordOfASharedIdIsChanged",
                 bytesof({first, second, withleftovers(samplerecord("P2", 'x'))}),
                 "Ann\nP2\n1\nNew Name\nn\nk",
                 title + shown(second) + "\nENTER THE NEW DATA:\nNAME:" +
                     completed(changed<&prisoner::name>(second, "New Name")) + another + leave,
                 bytesof({first, changed<&prisoner::name>(second, "New Name"),
                          withleftovers(samplerecord("P2", 'x'))})},
        editcase{"IdInAnotherLetterCaseIsNotFound", three, "Ann\np2\n\nk",
                 title + askname + askid + notfound + leave, three},
        editcase{"TryAgainAsksForAnotherIdWithoutTheTitle", three,
                 "Ann\nP4\ny\nBob\nP1\n3\n50\nY\nCy\nP3\n19\nk",
                 title + askname + askid + notfound + shown(first) + "\nENTER THE NEW DATA:\nAGE:" +
                     completed(changed<&prisoner::age>(first, "50")) + another + shown(third) +
                     goback,
                 bytesof({changed<&prisoner::age>(first, "50"), second, third})},
        editcase{"EmptyFileHasNoRecord", "", "Ann\nP1\nn\nk",
                 title + askname + askid + notfound + leave, ""},
        editcase{"TrailingPieceIsNeverMatched", bytesof({first}) + bytesof(second).substr(0, 385),
                 "Ann\nP2\nn\nk", title + askname + askid + notfound + leave,
                 bytesof({first}) + bytesof(second).substr(0, 385)},
        editcase{"AbsentFileIsSaidAndNotCreated", std::nullopt, "Ann\nP2\nk",
                 title + askname + askid + filemissing, ""},
        editcase{"FailedRewriteIsSaidAndLeavesTheFileAsItWas", three,
                 "Ann\nP3\n10\nHigh Court\nn\nk",
                 title + shown(third) + courtprompts + failed + another + leave, three,
                 2 * records::recordsize + 28}),
    testsupport::casename());

// Each choice from 1 to 17: its prompts, and the one field it changes.
struct choicecase {
    const char *name;
    int choice;
    std::string prompts;
    prisoner (*change)(prisoner, std::string_view);
    friend void PrintTo(const choicecase &row, std::ostream *out) { *out << row.name; }
};

class EditChoice : public testing::TestWithParam<choicecase> {};

TEST_P(EditChoice, ChangesItsFieldAlone) {
    const choicecase &given = GetParam();
    workdir directory;
    directory.write("filename", three);
    std::string script = "Ann\nP2\n" + std::to_string(given.choice) + "\nNu\nn\nk";
    outcome ran = runprogram(directory, startscript() + "3\n" + script + "6\nz");
    ASSERT_FALSE(ran.timedout);
    prisoner edited = given.change(second, "Nu");
    EXPECT_EQ(ran.output, startscreen() + title + shown(second) + given.prompts +
                              completed(edited) + another + leave + backtomenu + farewelltext());
    EXPECT_EQ(directory.read("filename"), bytesof({first, edited, third}));
}

INSTANTIATE_TEST_SUITE_P(
    Edit, EditChoice,
    testing::Values(
        choicecase{"Name", 1, "\nENTER THE NEW DATA:\nNAME:", changed<&prisoner::name>},
        choicecase{"Gender", 2, "\nENTER THE NEW DATA:\nGENDER:", changed<&prisoner::gender>},
        choicecase{"Age", 3, "\nENTER THE NEW DATA:\nAGE:", changed<&prisoner::age>},
        choicecase{"Weight", 4, "\nENTER THE NEW DATA:\nWEIGHT:", changed<&prisoner::weight>},
        choicecase{"Height", 5, "ENTER THE NEW DATA:\nHEIGHT:", changed<&prisoner::height>},
        choicecase{"HairColor", 6,
                   "ENTER THE NEW DATA:\nHAIRCOLOR:", changed<&prisoner::haircolor>},
        choicecase{"EyeColor", 7, "ENTER THE NEW DATA:\nEYECOLOR:", changed<&prisoner::eyecolor>},
        choicecase{"Crime", 8, "ENTER THE NEW DATA:\nCRIME:", changed<&prisoner::crime>},
        choicecase{"Place", 9, "ENTER THE NEW DATA:\nPLACE:", changed<&prisoner::place>},
        choicecase{"Court", 10, "ENTER THE NEW DATA:\nCOURT:", changed<&prisoner::court>},
        choicecase{"Lawyer", 11, "ENTER THE NEW DATA:\nLAWYER:", changed<&prisoner::lawyer>},
        choicecase{"Conviction", 12,
                   "ENTER THE NEW DATA:\nCONVICTION:", changed<&prisoner::conviction>},
        choicecase{"StartDate", 13, "ENTER THE NEW DATA:\nSTARTING DATE OF PUNISHMENT:",
                   changed<&prisoner::startdate>},
        choicecase{"EndDate", 14,
                   "ENTER THE NEW DATA:\nENDING DATE OF PUNISHMENT:", changed<&prisoner::enddate>},
        choicecase{"Contact", 15,
                   "ENTER THE NEW DATA:\nEMERGENCY CONTACT:", changed<&prisoner::contact>},
        choicecase{"Relation", 16, "ENTER THE NEW DATA:\nRELATION OF EMERGENCY CONTACT:",
                   changed<&prisoner::relation>},
        choicecase{"Phone", 17, "ENTER THE NEW DATA:\nPHONE NUMBER OF EMERGENCY CONTACT:",
                   changed<&prisoner::phone>}),
    testsupport::casename());

TEST(EditScreen, CourtOfMiddleRecordChangesOnlyItsBytes) {
    workdir directory;
    directory.write("filename", three);
    outcome ran = runprogram(directory, startscript() + "3\nAnn\nP2\n10\nHigh Court\nn\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    std::string after = directory.read("filename");
    ASSERT_EQ(after.size(), three.size());
    const std::size_t court = records::recordsize + 196;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i < court || i >= court + 20) {
            EXPECT_EQ(after[i], three[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(after.substr(court, 20), std::string("High Court") + std::string(10, '\0'));
}

// Not even the same bytes are written again: the file's modification time stays as it was.
TEST(EditScreen, GoBackNeverTouchesFile) {
    workdir directory;
    directory.write("filename", three);
    const timespec longago[2] = {{946684800, 0}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, directory.pathof("filename").c_str(), longago, 0), 0);
    outcome ran = runprogram(directory, startscript() + "3\nAnn\nP2\n19\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    struct stat status {};
    ASSERT_EQ(stat(directory.pathof("filename").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtim.tv_sec, longago[1].tv_sec);
}

TEST(EditScreen, UnopenableFileIsSaid) {
    workdir directory;
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    outcome ran = runprogram(directory, startscript() + "3\nAnn\nP2\nk6\nz");
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output,
              startscreen() + title + askname + askid + filemissing + backtomenu + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

} // namespace
