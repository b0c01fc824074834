// The edit screen through the real program on a pipe: every text it prints, and that a change
// rewrites only the changed field's bytes of the one record it was made to.
#include "records/prisoner.hpp"
#include "support/casename.hpp"
#include "support/display.hpp"
#include "support/program.hpp"
#include "support/screen.hpp"
#include "support/workdir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace testsupport;
using records::prisoner;
using records::setfield;

// Printed once on entering the screen. A further pass after Y starts at askname, so expected texts
// hold the title only at their front.
const std::string title = std::string(clear) + "\n\n\t\t*******************************\n"
                                               "\t\t* WELCOME TO THE EDITING MENU *"
                                               "\n\t\t*******************************\n\n";
// The name is asked for but does not choose the record: the cases type Ann, which no sample record
// is called, and P2 still finds the second record.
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
// Printed for a refused entry, followed by askchoice but not by the menu. In
// ChoiceOutsideTheMenuIsAskedAgain six lines come before the valid 10, but only 0, 20, 99, -1 and
// ten give this text, five times in all; the empty line brings neither a complaint nor a new
// prompt.
const std::string wrongchoice = "\nYOU TYPED SOMETHING ELSE...TRY AGAIN\n";
const std::string courtprompts = "ENTER THE NEW DATA:\nCOURT:";
// All 17 prompts follow one another on one line, because the typed line ends are not part of the
// program's output. The ID is not among them, so a whole-record edit keeps it.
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
// Takes the place of completed when the rewrite fails; no record is shown after it, but the
// question about another edit still follows.
const std::string failed = std::string(clear) + "\n\t\tEDITING FAILED...THE RECORD IS UNCHANGED.\n";
const std::string another = "\n\n\tWOULD YOU LIKE TO EDIT ANOTHER RECORD.(Y/N)";
// Follows an ID that matches no record, with its own wording of the question. An empty answer ends
// the screen just as n does.
const std::string notfound = "\nTHE RECORD DOES NOT EXIST::\n\nWOULD YOU LIKE TO TRY AGAIN...(Y/N)";
// Choice 19 prints this instead of another and leave, so its scripts give one key and no Y/N
// answer.
const std::string goback = "\nPRESS ANY KEY TO GO BACK...\n";
const std::string leave = "\tPRESS ENTER TO EXIT EDITING MENU.";

std::string oldrecord(const prisoner &record) {
    return "\nYOUR OLD RECORD WAS AS:" + fieldlines(record, ": ");
}

// Takes the record as it should be after the edit. The cases put the same record into the expected
// file, so the screen and the stored bytes are checked against one value.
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
    // The title is left out so that passes can be joined, as in
    // TryAgainAsksForAnotherIdWithoutTheTitle, where shown(first) follows a failed lookup and
    // shown(third) follows an edit.
    return askname + askid + oldrecord(record) + editmenu + askchoice;
}

// Records whose fields carry bytes after their terminators, which an edit must keep.
const prisoner first = withleftovers(samplerecord("P1", '1'));
const prisoner second = withleftovers(samplerecord("P2", '2'));
const prisoner third = withleftovers(samplerecord("P3", '3'));
// The records lie end to end: P1 at 0, P2 at recordsize, P3 at twice that. The failed-rewrite case
// sets its file size limit 28 bytes into P3, so a write reaching P3's court, at offset 196 in the
// record, goes over it.
const std::string three = bytesof({first, second, third});

// The field is a template argument because char arrays of different sizes have different member
// pointer types, while every instance still has the one signature that choicecase::change needs.
// The record comes by value, so the shared constants stay as they are.
template <auto member> prisoner changed(prisoner record, std::string_view text) {
    setfield(record.*member, text);
    return record;
}

// The record with the ID bytes of another, as an edit keeps them whole.
prisoner withidof(prisoner record, const prisoner &from) {
    // The whole array is copied, not just the text up to its terminator, because the leftover
    // bytes after the ID must survive the edit too.
    std::copy(std::begin(from.id), std::end(from.id), record.id);
    return record;
}

// Starts from a fresh record instead of the given one: after empty lines the 17 fields are
// expected to lose their leftovers, and the ID alone keeps its bytes.
prisoner allemptied(const prisoner &record) { return withidof(makerecord(""), record); }

prisoner alltyped(const prisoner &record) { return withidof(typedrecord(""), record); }

class EditScreen : public testing::TestWithParam<screencase> {};

// The plain tests further down share the suite name EditScreen, so their own names must differ
// from this one: GoogleTest builds a class name from both.
TEST_P(EditScreen, ChangesAndSaysAsShown) { checkscreen(GetParam()); }

// A script gives a name, an ID, a choice, the new data, a Y/N answer and a key, in that order; a
// line too few or too many puts the later answers at the wrong prompts. In the long entry 25
// letters meet a field of 20 bytes, and 19 are kept to leave room for the terminator. An absent
// file is std::nullopt and gives filemissing, while an empty file is the empty string and gives
// notfound.
INSTANTIATE_TEST_SUITE_P(
    Edit, EditScreen,
    testing::Values(
        visit(3,
              {.name = "OneFieldOfOneRecordIsChanged",
               .before = three,
               .typed = lines({"Ann", "P2"}) + choose(10) + lines({"High Court", "n"}) + keys("k"),
               .printed = title + shown(second) + courtprompts +
                          completed(changed<&prisoner::court>(second, "High Court")) + another +
                          leave,
               .after = bytesof({first, changed<&prisoner::court>(second, "High Court"), third})}),
        visit(3,
              {.name = "WholeRecordWithEmptyLinesEmptiesEveryFieldButTheId",
               .before = three,
               .typed = lines({"Ann", "P2"}) + choose(18) + emptylines(17) + line("n") + keys("k"),
               .printed = title + shown(second) + wholerecordprompts +
                          completed(allemptied(second)) + another + leave,
               .after = bytesof({first, allemptied(second), third})}),
        visit(3,
              {.name = "WholeRecordTakesEveryFieldInOrder",
               .before = three,
               .typed = lines({"Ann", "P3"}) + choose(18) + typedfields() + line("n") + keys("k"),
               .printed = title + shown(third) + wholerecordprompts + completed(alltyped(third)) +
                          another + leave,
               .after = bytesof({first, second, alltyped(third)})}),
        visit(3, {.name = "GoBackWritesNothingAndSkipsTheClosingPause",
                  .before = three,
                  .typed = lines({"Ann", "P2"}) + choose(19) + keys("k"),
                  .printed = title + shown(second) + goback,
                  .after = three}),
        visit(3,
              {.name = "ChoiceOutsideTheMenuIsAskedAgain",
               .before = three,
               .typed = lines({"Ann", "P2"}) + choose(0) + choose(20) + choose(99) + choose(-1) +
                        lines({"ten", ""}) + choose(10) + lines({"High Court", "n"}) + keys("k"),
               .printed = title + shown(second) + wrongchoice + askchoice + wrongchoice +
                          askchoice + wrongchoice + askchoice + wrongchoice + askchoice +
                          wrongchoice + askchoice + courtprompts +
                          completed(changed<&prisoner::court>(second, "High Court")) + another +
                          leave,
               .after = bytesof({first, changed<&prisoner::court>(second, "High Court"), third})}),
        visit(3,
              {.name = "RestOfTheChoiceLineIsDropped",
               .before = three,
               .typed = lines({"Ann", "P2", "10 Low Court", "High Court", "n"}) + keys("k"),
               .printed = title + shown(second) + courtprompts +
                          completed(changed<&prisoner::court>(second, "High Court")) + another +
                          leave,
               .after = bytesof({first, changed<&prisoner::court>(second, "High Court"), third})}),
        visit(3, {.name = "LongEntryKeepsWhatTheFieldHolds",
                  .before = three,
                  .typed = lines({"Ann", "P2"}) + choose(10) + line(std::string(25, 'C')) +
                           line("n") + keys("k"),
                  .printed = title + shown(second) + courtprompts +
                             completed(changed<&prisoner::court>(second, std::string(19, 'C'))) +
                             another + leave,
                  .after = bytesof({first, changed<&prisoner::court>(second, std::string(19, 'C')),
                                    third})}),
        visit(3,
              {.name = "OnlyTheFirstRecordOfASharedIdIsChanged",
               .before = bytesof({first, second, withleftovers(samplerecord("P2", 'x'))}),
               .typed = lines({"Ann", "P2"}) + choose(1) + lines({"New Name", "n"}) + keys("k"),
               .printed = title + shown(second) + "\nENTER THE NEW DATA:\nNAME:" +
                          completed(changed<&prisoner::name>(second, "New Name")) + another + leave,
               .after = bytesof({first, changed<&prisoner::name>(second, "New Name"),
                                 withleftovers(samplerecord("P2", 'x'))})}),
        visit(3, {.name = "IdInAnotherLetterCaseIsNotFound",
                  .before = three,
                  .typed = lines({"Ann", "p2", ""}) + keys("k"),
                  .printed = title + askname + askid + notfound + leave,
                  .after = three}),
        visit(3, {.name = "TryAgainAsksForAnotherIdWithoutTheTitle",
                  .before = three,
                  .typed = lines({"Ann", "P4", "y", "Bob", "P1"}) + choose(3) +
                           lines({"50", "Y", "Cy", "P3"}) + choose(19) + keys("k"),
                  .printed = title + askname + askid + notfound + shown(first) +
                             "\nENTER THE NEW DATA:\nAGE:" +
                             completed(changed<&prisoner::age>(first, "50")) + another +
                             shown(third) + goback,
                  .after = bytesof({changed<&prisoner::age>(first, "50"), second, third})}),
        visit(3, {.name = "EmptyFileHasNoRecord",
                  .before = "",
                  .typed = lines({"Ann", "P1", "n"}) + keys("k"),
                  .printed = title + askname + askid + notfound + leave,
                  .after = ""}),
        visit(3, {.name = "TrailingPieceIsNeverMatched",
                  .before = bytesof({first}) + bytesof(second).substr(0, 385),
                  .typed = lines({"Ann", "P2", "n"}) + keys("k"),
                  .printed = title + askname + askid + notfound + leave,
                  .after = bytesof({first}) + bytesof(second).substr(0, 385)}),
        visit(3, {.name = "AbsentFileIsSaidAndNotCreated",
                  .before = std::nullopt,
                  .typed = lines({"Ann", "P2"}) + keys("k"),
                  .printed = title + askname + askid + filemissing,
                  .after = std::nullopt}),
        visit(3,
              {.name = "FailedRewriteIsSaidAndLeavesTheFileAsItWas",
               .before = three,
               .typed = lines({"Ann", "P3"}) + choose(10) + lines({"High Court", "n"}) + keys("k"),
               .printed = title + shown(third) + courtprompts + failed + another + leave,
               .after = three,
               .status = 0,
               .filesizelimit = 2 * records::recordsize + 28})),
    testsupport::casename());

// Each choice from 1 to 17: its prompts, and the one field it changes.
struct choicecase {
    const char *name;
    int choice;
    // Choices 1 to 4 begin with a newline and the others do not, so the text is spelled out for
    // each row instead of being built from a field name.
    std::string prompts;
    prisoner (*change)(prisoner, std::string_view);
    friend void PrintTo(const choicecase &row, std::ostream *out) { *out << row.name; }
};

class EditChoice : public testing::TestWithParam<choicecase> {};

TEST_P(EditChoice, ChangesItsFieldAlone) {
    const choicecase &given = GetParam();
    // The change is made on a copy in memory, and that record is expected both on the screen and
    // in the middle of the file. Nu is no longer than the two characters of the sample age, so no
    // field has to cut it.
    prisoner edited = given.change(second, "Nu");
    checkscreen(visit(
        3, {.name = given.name,
            .before = three,
            .typed = lines({"Ann", "P2"}) + choose(given.choice) + lines({"Nu", "n"}) + keys("k"),
            .printed = title + shown(second) + given.prompts + completed(edited) + another + leave,
            .after = bytesof({first, edited, third})}));
}

// One row for each choice from 1 to 17; 18 and 19 change all fields or none and are cases of
// EditScreen above. A number paired with the wrong field fails twice, in the shown record and in
// the file.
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

// Checks the stored bytes by position, without setfield or changed, so an error in those helpers
// could not hide a wrong write.
TEST(EditScreen, CourtOfMiddleRecordChangesOnlyItsBytes) {
    workdir directory;
    directory.write("filename", three);
    outcome ran =
        runwithlogin(directory, startscript() + choose(3) + lines({"Ann", "P2"}) + choose(10) +
                                    lines({"High Court", "n"}) + keys("k") + endsession());
    ASSERT_FALSE(ran.timedout);
    std::string after = directory.read("filename");
    // This has to be fatal: the loop indexes three by positions in after, which is valid only when
    // both have the same length.
    ASSERT_EQ(after.size(), three.size());
    // The second record starts at recordsize and its court 196 bytes further; the field is 20
    // bytes wide, so bytes court to court + 19 are the ones that may differ.
    const std::size_t court = records::recordsize + 196;
    for (std::size_t i = 0; i < after.size(); ++i) {
        if (i < court || i >= court + 20) {
            EXPECT_EQ(after[i], three[i]) << "byte " << i;
        }
    }
    // High Court is 10 characters, so 10 zero bytes fill the field: the leftovers behind the old
    // text are gone from the changed field, though they stay in all the others.
    EXPECT_EQ(after.substr(court, 20), std::string("High Court") + std::string(10, '\0'));
}

// Not even the same bytes are written again: the file's modification time stays as it was.
TEST(EditScreen, GoBackNeverTouchesFile) {
    workdir directory;
    directory.write("filename", three);
    // utimensat takes the access time first and the modification time second, so longago[1] is the
    // one compared at the end.
    const timespec longago[2] = {{946684800, 0}, {946684800, 0}};
    // Has to come after the file is written, since writing sets the modification time to now.
    ASSERT_EQ(utimensat(AT_FDCWD, directory.pathof("filename").c_str(), longago, 0), 0);
    outcome ran = runwithlogin(directory, startscript() + choose(3) + lines({"Ann", "P2"}) +
                                              choose(19) + keys("k") + endsession());
    ASSERT_FALSE(ran.timedout);
    struct stat status {};
    ASSERT_EQ(stat(directory.pathof("filename").c_str(), &status), 0);
    // Whole seconds are enough: a write during the run would set the current time, far from the
    // one set above.
    EXPECT_EQ(status.st_mtim.tv_sec, longago[1].tv_sec);
}

TEST(EditScreen, UnopenableFileIsSaid) {
    workdir directory;
    // A directory in the file's place exists but cannot be opened for writing, not even by root,
    // whom permission bits would not stop.
    ASSERT_EQ(mkdir(directory.pathof("filename").c_str(), 0700), 0);
    outcome ran = runwithlogin(directory, startscript() + choose(3) + lines({"Ann", "P2"}) +
                                              keys("k") + endsession());
    ASSERT_FALSE(ran.timedout);
    // The message is the same as for an absent file. The whole session is compared, so the return
    // to the main menu and the usual farewell are checked too.
    EXPECT_EQ(ran.output,
              startscreen() + title + askname + askid + filemissing + menuagain() + farewelltext());
    EXPECT_EQ(ran.status, 0);
}

} // namespace
