// The delete screen through the real program on a pipe: its password gate, its passes, and what
// the data file holds afterwards, whatever failed.
#include "records/datafile.hpp"
#include "support/program.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

const std::string title = std::string(clear) + "\n\n\t\t*************************\n"
                                               "\t\t* WELCOME TO DELETE MENU*"
                                               "\n\t\t*************************\n\n"
                                               "\nENTER PASSWORD\n";
const std::string granted = title + "****\n\t\t*ACCESS GRANTED*\n\n";
const std::string invalid = title + "****\nSorry!Invalid password\n";
const std::string askname = "\n\tENTER THE NAME OF PRISONER TO BE DELETED:";
const std::string askid = "\n\tENTER THE ID OF RECORD TO BE DELETED:";
const std::string another = "\n\tDO YOU LIKE TO DELETE ANOTHER RECORD.(Y/N):";
const std::string deleted = askname + askid + "\nDELETED SUCCESFULLY..." + another;
const std::string notdeleted =
    askname + askid + "\nSYSTEM ERROR...THE RECORDS ARE NOT DELETED." + another;
const std::string leaving = "\n\n\tPRESS ANY KEY TO EXIT..." + std::string(clear) + menutext();
const std::string quit = "6\nz"; // at the menu: choice 6 and the farewell's key
const std::string ended = farewelltext();

// One visit to the screen with the right password that deletes the ID and leaves.
std::string deleteonce(std::string_view id) {
    return "5\nabcdname\n" + std::string(id) + "\nkn\ne";
}

std::string bytes(const std::vector<std::string> &ids) {
    std::vector<records::prisoner> list;
    for (const std::string &id : ids) {
        list.push_back(makerecord(id, "P" + id));
    }
    return bytesof(list);
}

struct deletecase {
    const char *name;
    std::optional<std::string> before; // the data file, or none
    std::string script;                // typed after the start
    std::string printed;               // printed after the start screen
    std::optional<std::string> after;
    int status = 0;
    friend void PrintTo(const deletecase &row, std::ostream *out) { *out << row.name; }
};

class DeleteScreen : public testing::TestWithParam<deletecase> {};

TEST_P(DeleteScreen, DeletesAsShown) {
    const deletecase &row = GetParam();
    workdir directory;
    if (row.before) {
        directory.write(records::datafilename, *row.before);
    }
    outcome ran = runprogram(directory, startscript() + row.script);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output, startscreen() + row.printed);
    EXPECT_EQ(ran.status, row.status);
    EXPECT_EQ(ran.errors, testsupport::errorsafter(row.status));
    ASSERT_EQ(directory.exists(records::datafilename), row.after.has_value());
    if (row.after) {
        EXPECT_EQ(directory.read(records::datafilename), *row.after);
    }
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

INSTANTIATE_TEST_SUITE_P(
    Delete, DeleteScreen,
    testing::Values(
        deletecase{"RemovesTheRecordsOfTheTypedId", bytes({"1", "2", "3"}), deleteonce("2") + quit,
                   granted + deleted + leaving + ended, bytes({"1", "3"})},
        deletecase{"PasswordInAnotherLetterCaseIsAccepted", bytes({"1", "2"}),
                   "5\nAbCDname\n2\nkn\ne" + quit, granted + deleted + leaving + ended,
                   bytes({"1"})},
        // Nothing follows the keys: a pause would end the input and give status 2.
        deletecase{"WrongPasswordEndsAtOnceWithoutAPause", bytes({"1"}), "5\nabce", invalid,
                   bytes({"1"})},
        deletecase{"EnterAmongTheFourKeysIsOneOfThem", bytes({"1"}), "5\nabc\nd", invalid,
                   bytes({"1"})},
        deletecase{"DeletingTheOnlyRecordLeavesAnEmptyFile", bytes({"1"}), deleteonce("1") + quit,
                   granted + deleted + leaving + ended, ""},
        deletecase{"EveryRecordOfASharedIdGoesAndTheRestKeepTheirOrder",
                   bytes({"X", "1", "X", "x", "2"}), deleteonce("X") + quit,
                   granted + deleted + leaving + ended, bytes({"1", "x", "2"})},
        deletecase{"TypedIdIsKeptWholeBlanksIncluded", bytes({"1", "1 ", "12"}),
                   deleteonce("1 ") + quit, granted + deleted + leaving + ended,
                   bytes({"1", "12"})},
        deletecase{"TrailingPieceIsLostEvenWhenNoRecordHasTheId", bytes({"1", "2"}) + "torn",
                   deleteonce("9") + quit, granted + deleted + leaving + ended, bytes({"1", "2"})},
        deletecase{"YesBeginsTheNextPassWithoutThePassword", bytes({"1", "2", "3"}),
                   "5\nabcdname\n1\nky\nname\n3\nkn\ne" + quit,
                   granted + deleted + deleted + leaving + ended, bytes({"2"})},
        deletecase{"SecondEntryAsksThePasswordAgain", bytes({"1", "2"}),
                   deleteonce("1") + "5\nabce", granted + deleted + leaving + invalid,
                   bytes({"2"})},
        deletecase{"WithoutADataFileTheScreenGoesBack", std::nullopt, "5\nabcdname\nk" + quit,
                   granted + askname + "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK." +
                       std::string(clear) + menutext() + ended,
                   std::nullopt},
        deletecase{"InputThatEndsAtTheNameEnds", bytes({"1"}), "5\nabcd", granted + askname,
                   bytes({"1"}), 2},
        deletecase{"InputThatEndsAtTheIdLeavesTheFileAndNoTemp", bytes({"1"}), "5\nabcdname\n",
                   granted + askname + askid, bytes({"1"}), 2}),
    testsupport::casename());

TEST(DeleteScreenFailure, UncreatableTempLeavesFileUntouched) {
    workdir directory;
    std::string two = bytes({"1", "2"});
    directory.write(records::datafilename, two);
    ASSERT_EQ(mkdir(directory.pathof(records::tempfilename).c_str(), 0700), 0);
    outcome ran = runprogram(directory, startscript() + "5\nabcdname\nk" + quit);
    EXPECT_EQ(ran.output, startscreen() + granted + askname +
                              "\nSYSTEM ERROR...A DIRECTORY NAMED TEMP IS IN THE WAY." +
                              "\nPRESS ANY KEY TO GO BACK" + std::string(clear) + menutext() +
                              ended);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(directory.read(records::datafilename), two);
}

// A file size limit that the copy passes part way through, as on a full disk.
TEST(DeleteScreenFailure, FailedRewriteKeepsEveryRecord) {
    workdir directory;
    std::vector<std::string> ids;
    for (int i = 0; i < 600; ++i) {
        ids.push_back(std::to_string(i));
    }
    std::string all = bytes(ids);
    directory.write(records::datafilename, all);
    std::string limit = "--fsize=" + std::to_string(100 * records::recordsize + 7);
    outcome ran = runprogram(directory, startscript() + deleteonce("5") + quit,
                             {"/usr/bin/prlimit", limit, programpath()});
    EXPECT_EQ(ran.output, startscreen() + granted + notdeleted + leaving + ended);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(directory.read(records::datafilename), all);
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

TEST(DeleteScreenFailure, ReplacedFileKeepsItsMode) {
    workdir directory;
    directory.write(records::datafilename, bytes({"1", "2"}));
    ASSERT_EQ(chmod(directory.pathof(records::datafilename).c_str(), 0640), 0);
    outcome ran = runprogram(directory, startscript() + deleteonce("1") + quit);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(directory.read(records::datafilename), bytes({"2"}));
    EXPECT_EQ(directory.mode(records::datafilename), 0640U);
}

} // namespace
