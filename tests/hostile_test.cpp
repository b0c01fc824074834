// The program started on what a crash, a careless hand or another tool may leave in its
// directory, and with an output that cannot be written: it says what it can, never hangs, and
// never makes the records worse. Then a directory shared by several users: a delete keeps the
// data file's owner and group, a linked data file is refused, and a data file that exists but
// cannot be opened is said so, with the reason.
#include "files/files.hpp"
#include "records/datafile.hpp"
#include "settings/settings.hpp"
#include "support/casename.hpp"
#include "support/program.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using records::prisoner;
using namespace testsupport;

// Every screen visited once, when none of them can read the data file.
const std::string everyscreen = choose(2) + line("name") + keys("k") +                // search
                                choose(3) + lines({"name", "1"}) + keys("k") +        // edit
                                choose(4) + keys("k") +                               // list
                                choose(5) + keys("abcd") + line("name") + keys("k") + // delete
                                choose(1) + line("first") + keys("k") +               // add
                                endsession();

struct startcase {
    const char *name;
    std::function<void(const workdir &)> leave; // what is in the directory at start
    std::string script;                         // typed after the start
    std::function<void(const workdir &, const outcome &)> check;
    friend void PrintTo(const startcase &row, std::ostream *out) { *out << row.name; }
};

class HostileStart : public testing::TestWithParam<startcase> {};

TEST_P(HostileStart, SaysItAndKeepsRecords) {
    workdir directory;
    GetParam().leave(directory);
    outcome ran = runwithlogin(directory, startscript() + GetParam().script);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 0);
    GetParam().check(directory, ran);
}

void refusedatscreens(const workdir &directory, const outcome &ran) {
    EXPECT_EQ(occurrences(ran.output, "\nTHE FILE DOES NOT EXIST\nPRESS ANY KEY TO GO BACK."), 4U);
    EXPECT_EQ(occurrences(ran.output, "\nSYSTEM ERROR...\nPRESS ANY KEY TO EXIT"), 1U);
    struct stat status {};
    ASSERT_EQ(lstat(directory.pathof(records::datafilename).c_str(), &status), 0);
    EXPECT_FALSE(S_ISREG(status.st_mode)) << "it was replaced";
}

prisoner fullwidth() {
    prisoner record{};
    std::memset(&record, 'W', sizeof record);
    std::memcpy(record.id, "FULL", 5);
    return record;
}

INSTANTIATE_TEST_SUITE_P(
    Start, HostileStart,
    testing::Values(
        startcase{"DirectoryNamedFilename",
                  [](const workdir &directory) {
                      ASSERT_EQ(mkdir(directory.pathof(records::datafilename).c_str(), 0700), 0);
                  },
                  everyscreen, refusedatscreens},
        startcase{"FifoNamedFilename",
                  [](const workdir &directory) {
                      ASSERT_EQ(mkfifo(directory.pathof(records::datafilename).c_str(), 0600), 0);
                  },
                  everyscreen, refusedatscreens},
        startcase{
            "TempLeftByACrash",
            [](const workdir &directory) {
                directory.write(records::datafilename, bytesof({makerecord("1"), makerecord("2")}));
                directory.write(records::tempfilename, std::string(500, 'j'));
            },
            choose(4) + keys("kkk") + deletetwo(),
            [](const workdir &directory, const outcome &) {
                EXPECT_EQ(directory.read(records::datafilename), bytesof(makerecord("1")));
                EXPECT_FALSE(directory.exists(records::tempfilename));
            }},
        startcase{
            "TornTailAndFieldsWithoutZeroBytes",
            [](const workdir &directory) {
                directory.write(records::datafilename,
                                bytesof({fullwidth(), makerecord("2")}) + std::string(100, 'T'));
            },
            choose(4) + keys("kkk") + choose(5) + keys("abcd") + lines({"name", "nobody"}) +
                keys("k") + line("n") + keys("k") + endsession(),
            [](const workdir &directory, const outcome &ran) {
                EXPECT_NE(ran.output.find("\nPRISONER'S NAME IS: " + std::string(30, 'W') +
                                          "\nPRISONER'S GENDER IS: " + std::string(10, 'W') + "\n"),
                          std::string::npos);
                EXPECT_EQ(ran.output.find("TTT"), std::string::npos) << "the tail shown";
                EXPECT_EQ(directory.read(records::datafilename),
                          bytesof({fullwidth(), makerecord("2")}));
            }},
        startcase{"EmptyDataFile",
                  [](const workdir &directory) { directory.write(records::datafilename, ""); },
                  choose(4) + keys("k") + choose(2) + lines({"name", "1", "n"}) + keys("k") +
                      choose(3) + lines({"name", "1", "n"}) + keys("k") + choose(5) + keys("abcd") +
                      lines({"name", "1"}) + keys("k") + line("n") + keys("k") + endsession(),
                  [](const workdir &directory, const outcome &ran) {
                      EXPECT_EQ(occurrences(ran.output, "\nTHE RECORD DOES NOT EXIST::"), 1U);
                      EXPECT_EQ(occurrences(ran.output, "\nDELETED SUCCESFULLY..."), 1U);
                      EXPECT_EQ(directory.read(records::datafilename), "");
                  }}),
    testsupport::casename());

struct outputcase {
    const char *name;
    const char *redirection; // applied to the program's standard output
    friend void PrintTo(const outputcase &row, std::ostream *out) { *out << row.name; }
};

class OutputFails : public testing::TestWithParam<outputcase> {};

TEST_P(OutputFails, EndsAndLeavesFileAsItWas) {
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    for (const std::string &script :
         {choose(1) + lines({"first", "3"}) + emptylines(17) + keys("nk") + endsession(),
          deletetwo()}) {
        workdir directory;
        directory.write(records::datafilename, before);
        outcome ran = runwithlogin(
            directory, startscript() + script,
            {"/bin/sh", "-c", std::string("exec \"$0\" ") + GetParam().redirection, programpath()});
        ASSERT_FALSE(ran.timedout);
        EXPECT_EQ(ran.status, 2) << script;
        EXPECT_EQ(ran.errors,
                  "prisonrec: the output can no longer be written; the session is over\n")
            << script;
        EXPECT_EQ(directory.read(records::datafilename), before) << script;
        EXPECT_FALSE(directory.exists(records::tempfilename)) << script;
    }
}

INSTANTIATE_TEST_SUITE_P(Start, OutputFails,
                         testing::Values(outputcase{"FullDevice", ">/dev/full"},
                                         outputcase{"ClosedOutput", ">&-"}),
                         testsupport::casename());

struct readcase {
    const char *name;
    std::string script; // typed after the start; the data file's first read fails
    friend void PrintTo(const readcase &row, std::ostream *out) { *out << row.name; }
};

class ReadFails : public testing::TestWithParam<readcase> {};

TEST_P(ReadFails, IsSaidNotTakenForWholeFile) {
    workdir directory;
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    directory.write(records::datafilename, before);
    outcome ran = runwithlogin(directory, startscript() + GetParam().script,
                               traced({"-qq", "-o", "/dev/null", "-P", records::datafilename, "-e",
                                       "trace=pread64", "-e", "inject=pread64:error=EIO:when=1"}));
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(occurrences(ran.output, "\nSYSTEM ERROR...THE FILE COULD NOT BE READ TO ITS END.\n"),
              1U);
    EXPECT_EQ(ran.output.find("THE RECORD DOES NOT EXIST::"), std::string::npos);
    EXPECT_EQ(ran.output.find("ENTER PRISONER NAME:"), std::string::npos) << "an add went on";
    EXPECT_EQ(directory.read(records::datafilename), before);
}

INSTANTIATE_TEST_SUITE_P(
    Start, ReadFails,
    testing::Values(
        readcase{"AtTheSearch", choose(2) + lines({"name", "1", "n"}) + keys("k") + endsession()},
        readcase{"AtTheList", choose(4) + keys("k") + endsession()},
        readcase{"AtTheEdit", choose(3) + lines({"name", "2", "n"}) + keys("k") + endsession()},
        readcase{"AtTheAdd", choose(1) + lines({"first", "3"}) + keys("nk") + endsession()}),
    testsupport::casename());

// A user of the system made for the tests, in the given groups, as `useradd` makes one; nothing
// where it cannot be made. Other test processes may be making the same user at once.
std::optional<uid_t> testuser(const std::string &name, const std::string &groups) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (const passwd *known = getpwnam(name.c_str())) {
            return known->pw_uid;
        }
        std::string command = "groupadd -f prisonrec-shared >/dev/null 2>&1; useradd -M -U -G " +
                              groups + " " + name + " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    return std::nullopt;
}

gid_t sharedgroup() {
    const group *found = getgrnam("prisonrec-shared");
    return found == nullptr ? 0 : found->gr_gid;
}

// The command (by default the program) run as the user, with the user's groups, or with none
// where the system does not know the user; the settings file is the user's.
std::vector<std::string> asuser(uid_t user, gid_t group,
                                const std::vector<std::string> &command = {programpath()},
                                bool knowngroups = true) {
    std::vector<std::string> all = {"/usr/bin/setpriv", "--reuid=" + std::to_string(user),
                                    "--regid=" + std::to_string(group),
                                    knowngroups ? "--init-groups" : "--clear-groups"};
    all.insert(all.end(), command.begin(), command.end());
    return all;
}

void givesettings(const workdir &directory, uid_t user, gid_t group) {
    writetestsettings(directory);
    ASSERT_EQ(chown(directory.pathof(settings::settingsfilename).c_str(), user, group), 0);
}

// The owner of a directory that a group shares and another member of its group, made for the
// tests; `unable` says why not, where they cannot be made here.
struct sharedusers {
    uid_t owner = 0;
    uid_t member = 0;
    gid_t shared = 0;      // the group
    gid_t membergroup = 0; // the member's own group
    std::string unable;
};

sharedusers makesharedusers() {
    sharedusers users;
    if (geteuid() != 0) {
        users.unable = "the test makes two users with useradd, which needs root";
        return users;
    }
    std::optional<uid_t> owner = testuser("prisonrec-owner", "prisonrec-shared");
    std::optional<uid_t> member = testuser("prisonrec-member", "prisonrec-shared");
    users.shared = sharedgroup();
    if (!owner || !member || users.shared == 0) {
        users.unable = "useradd could not make the test users";
        return users;
    }
    users.owner = *owner;
    users.member = *member;
    users.membergroup = getpwuid(*member)->pw_gid;
    return users;
}

// Makes the directory the group's (0770), its data file holding `before`, of the owner and the
// group, with the mode.
void sharewithgroup(const workdir &directory, const sharedusers &users, const std::string &before,
                    mode_t mode) {
    ASSERT_EQ(chown(directory.path().c_str(), users.owner, users.shared), 0);
    ASSERT_EQ(chmod(directory.path().c_str(), 0770), 0);
    directory.write(records::datafilename, before);
    std::string data = directory.pathof(records::datafilename);
    ASSERT_EQ(chown(data.c_str(), users.owner, users.shared), 0);
    ASSERT_EQ(chmod(data.c_str(), mode), 0);
}

struct stat statusof(const workdir &directory, const char *name) {
    struct stat status {};
    EXPECT_EQ(lstat(directory.pathof(name).c_str(), &status), 0) << name;
    return status;
}

const std::string ownerlost =
    "\nTHE FILE'S OWNER OR GROUP CANNOT BE KEPT...THE RECORDS ARE NOT DELETED.";

TEST(SharedDirectory, ADeleteByRootKeepsTheOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    workdir directory;
    directory.write(records::datafilename, bytesof({makerecord("1"), makerecord("2")}));
    std::string data = directory.pathof(records::datafilename);
    ASSERT_EQ(chown(data.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(data.c_str(), 0600), 0);
    outcome ran = runwithlogin(directory, startscript() + deletetwo());
    ASSERT_NE(ran.output.find("DELETED SUCCESFULLY..."), std::string::npos);
    struct stat after = statusof(directory, records::datafilename);
    EXPECT_EQ(after.st_uid, 4321U);
    EXPECT_EQ(after.st_gid, 4322U);
    EXPECT_EQ(after.st_mode & 07777, 0600U);
    EXPECT_EQ(directory.read(records::datafilename), bytesof(makerecord("1")));
}

struct sharedcase {
    const char *name;
    mode_t mode; // of the data file, owned by one member of the shared group
    bool done;   // the delete, or the tool's rewrite, by the other member
    friend void PrintTo(const sharedcase &row, std::ostream *out) { *out << row.name; }
};

std::vector<sharedcase> sharedcases() {
    return {sharedcase{"OwnerKeepsThroughTheGroup", 0660, true},
            // The owner could write, and the group only read: the owner would lose it.
            sharedcase{"OwnerWouldLoseWriting", 0640, false}};
}

class GroupShared : public testing::TestWithParam<sharedcase> {};

TEST_P(GroupShared, ADeleteByAnotherMemberKeepsTheGroupOrIsRefused) {
    sharedusers users = makesharedusers();
    if (!users.unable.empty()) {
        GTEST_SKIP() << users.unable;
    }
    workdir directory;
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    ASSERT_NO_FATAL_FAILURE(sharewithgroup(directory, users, before, GetParam().mode));
    givesettings(directory, users.member, users.membergroup);
    outcome ran = runwithlogin(directory, startscript() + deletetwo(),
                               asuser(users.member, users.membergroup));
    ASSERT_EQ(ran.status, 0) << ran.errors;
    struct stat after = statusof(directory, records::datafilename);
    EXPECT_EQ(after.st_gid, users.shared) << "the owner is shut out";
    EXPECT_EQ(after.st_mode & 07777, GetParam().mode);
    EXPECT_FALSE(directory.exists(records::tempfilename));
    if (GetParam().done) {
        EXPECT_NE(ran.output.find("DELETED SUCCESFULLY..."), std::string::npos) << ran.output;
        EXPECT_EQ(directory.read(records::datafilename), bytesof(makerecord("1")));
    } else {
        EXPECT_NE(ran.output.find(ownerlost), std::string::npos) << ran.output;
        EXPECT_EQ(after.st_uid, users.owner);
        EXPECT_EQ(directory.read(records::datafilename), before);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedDirectory, GroupShared, testing::ValuesIn(sharedcases()),
                         testsupport::casename());

// The administrator's tools that write the data file anew, each on a data file it changes.
struct rewritecase {
    const char *name;
    std::vector<std::string> command; // the tool and its arguments
    std::string before;
    std::string after;
    friend void PrintTo(const rewritecase &row, std::ostream *out) { *out << row.name; }
};

// Runs the tool of the case in the directory, as the user (with that user's groups) or as this
// one.
outcome runrewrite(const workdir &directory, const rewritecase &tool,
                   std::optional<std::pair<uid_t, gid_t>> user = {}) {
    directory.write("in.csv", "id,name\r\n3,Three\r\n");
    EXPECT_EQ(chmod(directory.pathof("in.csv").c_str(), 0644), 0);
    std::vector<std::string> command = {programpath(tool.command.front())};
    command.insert(command.end(), tool.command.begin() + 1, tool.command.end());
    return runasis(directory, "", user ? asuser(user->first, user->second, command) : command);
}

std::vector<rewritecase> rewritecases() {
    return {rewritecase{"Import",
                        {"prisonrec-import", "in.csv"},
                        bytesof({makerecord("1"), makerecord("2")}),
                        bytesof({makerecord("1"), makerecord("2"), makerecord("3", "Three")})},
            rewritecase{"ImportIntoATornFile",
                        {"prisonrec-import", "in.csv"},
                        "torn",
                        bytesof(makerecord("3", "Three"))},
            rewritecase{"Repair",
                        {"prisonrec-check", "--repair"},
                        bytesof({makerecord("1"), makerecord("2")}) + "torn",
                        bytesof({makerecord("1"), makerecord("2")})}};
}

class RewritingTool : public testing::TestWithParam<rewritecase> {};

TEST_P(RewritingTool, ByRootKeepsTheOwnerAndGroup) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give a file to another owner";
    }
    workdir directory;
    directory.write(records::datafilename, GetParam().before);
    std::string data = directory.pathof(records::datafilename);
    ASSERT_EQ(chown(data.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chmod(data.c_str(), 0600), 0);
    outcome ran = runrewrite(directory, GetParam());
    ASSERT_NE(ran.status, 2) << ran.errors; // 2: not done; 1 may be the check's findings
    struct stat after = statusof(directory, records::datafilename);
    EXPECT_EQ(after.st_uid, 4321U);
    EXPECT_EQ(after.st_gid, 4322U);
    EXPECT_EQ(after.st_mode & 07777, 0600U);
    EXPECT_EQ(directory.read(records::datafilename), GetParam().after);
}

INSTANTIATE_TEST_SUITE_P(SharedDirectory, RewritingTool, testing::ValuesIn(rewritecases()),
                         testsupport::casename());

// Each tool on a data file of each mode of the shared cases, run by the other member.
class RewritingToolShared : public testing::TestWithParam<std::tuple<rewritecase, sharedcase>> {};

TEST_P(RewritingToolShared, ByAnotherMemberKeepsTheGroupOrIsRefused) {
    const auto &[tool, shared] = GetParam();
    sharedusers users = makesharedusers();
    if (!users.unable.empty()) {
        GTEST_SKIP() << users.unable;
    }
    workdir directory;
    ASSERT_NO_FATAL_FAILURE(sharewithgroup(directory, users, tool.before, shared.mode));
    outcome ran = runrewrite(directory, tool, std::pair{users.member, users.membergroup});
    struct stat after = statusof(directory, records::datafilename);
    EXPECT_EQ(after.st_gid, users.shared) << "the owner is shut out";
    EXPECT_EQ(after.st_mode & 07777, shared.mode);
    EXPECT_FALSE(directory.exists(records::tempfilename));
    std::string said = ran.output + ran.errors;
    if (shared.done) {
        EXPECT_NE(ran.status, 2) << said;
        EXPECT_EQ(directory.read(records::datafilename), tool.after);
    } else {
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(said.find("owner or group"), std::string::npos) << said;
        EXPECT_EQ(after.st_uid, users.owner);
        EXPECT_EQ(directory.read(records::datafilename), tool.before);
    }
}

INSTANTIATE_TEST_SUITE_P(SharedDirectory, RewritingToolShared,
                         testing::Combine(testing::ValuesIn(rewritecases()),
                                          testing::ValuesIn(sharedcases())),
                         testsupport::casename());

TEST(SharedDirectory, ALinkedDataFileIsRefusedAtEveryScreen) {
    workdir directory;
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    directory.write("records", before);
    ASSERT_EQ(symlink("records", directory.pathof(records::datafilename).c_str()), 0);
    outcome ran = runwithlogin(directory, startscript() + everyscreen);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(occurrences(ran.output, "\nTHE FILE IS A SYMBOLIC LINK...IT IS NOT USED.\nPRESS ANY "
                                      "KEY TO GO BACK."),
              4U)
        << ran.output;
    EXPECT_EQ(occurrences(ran.output, "\nSYSTEM ERROR...\nTHE FILE IS A SYMBOLIC LINK...IT IS NOT "
                                      "USED.\nPRESS ANY KEY TO EXIT"),
              1U);
    EXPECT_EQ(ran.output.find("DELETED SUCCESFULLY"), std::string::npos);
    EXPECT_TRUE(S_ISLNK(statusof(directory, records::datafilename).st_mode)) << "replaced";
    EXPECT_EQ(directory.read("records"), before);
}

// A data file that exists but cannot be opened for an edit, made so by a way the system allows.
struct unopenablecase {
    const char *name;
    // Makes it so, or says why it cannot here; undone by the returned step.
    std::function<std::string(const workdir &, std::function<void()> &undo)> make;
    const char *said;
    std::vector<std::string> (*command)();
    friend void PrintTo(const unopenablecase &row, std::ostream *out) { *out << row.name; }
};

class Unopenable : public testing::TestWithParam<unopenablecase> {};

TEST_P(Unopenable, AnEditSaysWhyAndKeepsTheFile) {
    workdir directory;
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    directory.write(records::datafilename, before);
    writetestsettings(directory);
    std::function<void()> undo = [] {};
    std::string unable = GetParam().make(directory, undo);
    if (!unable.empty()) {
        undo();
        GTEST_SKIP() << unable;
    }
    outcome ran = runasis(
        directory, startscript() + choose(3) + lines({"name", "1"}) + keys("k") + endsession(),
        GetParam().command());
    undo();
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_NE(ran.output.find(std::string(GetParam().said) + "\nPRESS ANY KEY TO GO BACK."),
              std::string::npos)
        << ran.output;
    EXPECT_EQ(ran.output.find("THE FILE DOES NOT EXIST"), std::string::npos);
    EXPECT_EQ(directory.read(records::datafilename), before);
}

constexpr uid_t stranger = 4321; // a user the system does not know

std::vector<std::string> asroot() { return {programpath()}; }
std::vector<std::string> asstranger() { return asuser(stranger, stranger, {programpath()}, false); }

INSTANTIATE_TEST_SUITE_P(
    SharedDirectory, Unopenable,
    testing::Values(
        unopenablecase{"ImmutableFile",
                       [](const workdir &directory, std::function<void()> &undo) -> std::string {
                           std::string data = directory.pathof(records::datafilename);
                           if (std::system(("chattr +i " + data + " 2>/dev/null").c_str()) != 0) {
                               return "chattr +i is not allowed on this file system";
                           }
                           undo = [data] { std::system(("chattr -i " + data).c_str()); };
                           return "";
                       },
                       "\nTHE FILE COULD NOT BE OPENED...IT IS MARKED UNCHANGEABLE.", asroot},
        unopenablecase{"ReadOnlyMount",
                       [](const workdir &directory, std::function<void()> &undo) -> std::string {
                           const char *root = directory.path().c_str();
                           if (mount(root, root, nullptr, MS_BIND, nullptr) != 0) {
                               return "a bind mount is not allowed here";
                           }
                           const std::string &path = directory.path();
                           undo = [path] { umount(path.c_str()); };
                           if (mount(nullptr, root, nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                     nullptr) != 0) {
                               return "a read-only remount is not allowed here";
                           }
                           return "";
                       },
                       "\nTHE FILE COULD NOT BE OPENED...THE DISK IS READ-ONLY.", asroot},
        unopenablecase{"NoPermission",
                       [](const workdir &directory, std::function<void()> &) -> std::string {
                           if (geteuid() != 0) {
                               return "only root can run the program as another user";
                           }
                           std::string data = directory.pathof(records::datafilename);
                           chown(directory.path().c_str(), stranger, stranger);
                           chown(directory.pathof(settings::settingsfilename).c_str(), stranger,
                                 stranger);
                           chown(data.c_str(), stranger, stranger);
                           chmod(data.c_str(), 0400);
                           return "";
                       },
                       "\nTHE FILE COULD NOT BE OPENED...PERMISSION DENIED.", asstranger}),
    testsupport::casename());

TEST(SharedDirectory, AnAddThatCannotMakeTheFileGivesNoReasonAboutAFile) {
    // An unchangeable directory: the absent data file cannot be made, and nothing is wrong with
    // a file, so the add says only what it says for any failure to open or create it.
    workdir directory;
    writetestsettings(directory);
    if (std::system(("chattr +i " + directory.path() + " 2>/dev/null").c_str()) != 0) {
        GTEST_SKIP() << "chattr +i is not allowed on this file system";
    }
    outcome ran =
        runasis(directory, startscript() + choose(1) + line("first") + keys("k") + endsession());
    std::system(("chattr -i " + directory.path()).c_str());
    ASSERT_FALSE(ran.timedout);
    EXPECT_NE(ran.output.find("\nSYSTEM ERROR...\nPRESS ANY KEY TO EXIT"), std::string::npos)
        << ran.output;
    EXPECT_FALSE(directory.exists(records::datafilename));
}

TEST(SharedDirectory, AFailedAddLeavesNoFileBehind) {
    // A directory its user may write in but not read: the new data file's name cannot be put on
    // disk (the directory cannot be opened for its sync), so no record can be added, and no
    // empty data file may be left.
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run the program as another user";
    }
    workdir directory;
    givesettings(directory, stranger, stranger);
    ASSERT_EQ(chown(directory.path().c_str(), stranger, stranger), 0);
    ASSERT_EQ(chmod(directory.path().c_str(), 0300), 0);
    outcome ran = runasis(directory,
                          startscript() + choose(1) + lines({"first", "4"}) + emptylines(17) +
                              keys("nk") + endsession(),
                          asstranger());
    chmod(directory.path().c_str(), 0700);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.output.find("YOUR RECORD IS ADDED"), std::string::npos);
    EXPECT_NE(ran.output.find("SYSTEM ERROR"), std::string::npos) << ran.output;
    EXPECT_FALSE(directory.exists(records::datafilename));
}

// The data file's access ACL as the file system keeps it; empty where its mode bits are all of it.
std::string accessacl(const workdir &directory) {
    std::string path = directory.pathof(records::datafilename);
    char bytes[4096];
    ssize_t got = lgetxattr(path.c_str(), "system.posix_acl_access", bytes, sizeof bytes);
    return got < 0 ? std::string() : std::string(bytes, static_cast<std::size_t>(got));
}

// Every way the data file is written anew, the delete's and the tools'.
struct aclrewrite {
    const char *name;
    std::vector<std::string> command; // the program of the build and its arguments
    std::string script;               // its standard input
    std::string before;
    std::string after;
    friend void PrintTo(const aclrewrite &row, std::ostream *out) { *out << row.name; }
};

std::vector<aclrewrite> aclrewrites() {
    std::vector<aclrewrite> all = {{.name = "Delete",
                                    .command = {"prisonrec"},
                                    .script = startscript() + deletetwo(),
                                    .before = bytesof({makerecord("1"), makerecord("2")}),
                                    .after = bytesof(makerecord("1"))}};
    for (const rewritecase &tool : rewritecases()) {
        all.push_back({.name = tool.name,
                       .command = tool.command,
                       .script = "",
                       .before = tool.before,
                       .after = tool.after});
    }
    return all;
}

struct rewriter {
    const char *name;
    bool member; // the other member of the shared group, or root
    friend void PrintTo(const rewriter &row, std::ostream *out) { *out << row.name; }
};

class KeptAcl : public testing::TestWithParam<std::tuple<aclrewrite, rewriter>> {};

TEST_P(KeptAcl, TheNewFileLetsInWhomTheOldOneDid) {
    const auto &[rewrite, who] = GetParam();
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can run the tools as another user";
    }
    sharedusers users;
    if (who.member) {
        users = makesharedusers();
        if (!users.unable.empty()) {
            GTEST_SKIP() << users.unable;
        }
    }
    workdir directory;
    if (who.member) {
        ASSERT_NO_FATAL_FAILURE(sharewithgroup(directory, users, rewrite.before, 0660));
        givesettings(directory, users.member, users.membergroup);
    } else {
        directory.write(records::datafilename, rewrite.before);
        writetestsettings(directory);
    }
    directory.write("in.csv", "id,name\r\n3,Three\r\n");
    ASSERT_EQ(chmod(directory.pathof("in.csv").c_str(), 0644), 0);
    // One more user, whom only the ACL lets read and write the file.
    std::string data = directory.pathof(records::datafilename);
    if (std::system(("setfacl -m u:" + std::to_string(stranger) + ":rw " + data).c_str()) != 0) {
        GTEST_SKIP() << "setfacl cannot give the data file an ACL here";
    }
    std::string acl = accessacl(directory);
    ASSERT_FALSE(acl.empty());
    mode_t mode = statusof(directory, records::datafilename).st_mode & 07777;
    std::vector<std::string> command = {programpath(rewrite.command.front())};
    command.insert(command.end(), rewrite.command.begin() + 1, rewrite.command.end());
    outcome ran = runasis(directory, rewrite.script,
                          who.member ? asuser(users.member, users.membergroup, command) : command);
    ASSERT_NE(ran.status, 2) << ran.output << ran.errors; // 1 may be the check's findings
    EXPECT_EQ(directory.read(records::datafilename), rewrite.after);
    EXPECT_EQ(accessacl(directory), acl) << "the user that the ACL let in is shut out";
    EXPECT_EQ(statusof(directory, records::datafilename).st_mode & 07777, mode);
    EXPECT_FALSE(directory.exists(records::tempfilename));
}

INSTANTIATE_TEST_SUITE_P(
    SharedDirectory, KeptAcl,
    testing::Combine(testing::ValuesIn(aclrewrites()),
                     testing::Values(rewriter{.name = "ByRoot", .member = false},
                                     rewriter{.name = "ByAMember", .member = true})),
    testsupport::casename());

// A user who may read the directory and its files, but not change the records, holding every lock
// a reader can take: the directory's flock, and a read lock and a flock on the lock file where it
// may open that. Root's add, import and check go on as if it were not there.
struct lockholdcase {
    const char *name;
    mode_t datamode; // of the data file, root's, and so of the lock file made beside it
    friend void PrintTo(const lockholdcase &row, std::ostream *out) { *out << row.name; }
};

class ReaderHoldingLocks : public testing::TestWithParam<lockholdcase> {};

TEST_P(ReaderHoldingLocks, KeepsNoChangeWaiting) {
    const passwd *nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) {
        GTEST_SKIP() << "the test runs a reader as user nobody, which needs root";
    }
    workdir directory;
    ASSERT_EQ(chmod(directory.path().c_str(), 0755), 0);
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(makerecord("1")));
    setmode(directory, records::datafilename, GetParam().datamode);
    directory.write("in.csv", "id,name\nW1,x\n");
    // A first change, so that a lock file, where there is one, is there for the reader.
    ASSERT_NE(runtool(directory, "prisonrec-check").status, 2);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t reader = fork();
    if (reader == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 ||
            setuid(nobody->pw_uid) != 0 || chdir(directory.path().c_str()) != 0) {
            _exit(1);
        }
        int folder = open(".", O_RDONLY | O_DIRECTORY);
        flock(folder, LOCK_EX | LOCK_NB);
        int lockfile = open("prisonrec.lock", O_RDONLY);
        if (lockfile >= 0) {
            struct flock shared {};
            shared.l_type = F_RDLCK;
            shared.l_whence = SEEK_SET;
            fcntl(lockfile, F_OFD_SETLK, &shared);
            flock(lockfile, LOCK_SH | LOCK_NB);
        }
        char held = 'y';
        if (write(ready[1], &held, 1) != 1) {
            _exit(1);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    outcome added = runasis(directory, startscript() + choose(1) + lines({"first", "4"}) +
                                           emptylines(17) + keys("nk") + endsession());
    outcome imported = runtool(directory, "prisonrec-import", {"in.csv"});
    outcome checked = runtool(directory, "prisonrec-check");
    kill(reader, SIGKILL);
    waitpid(reader, nullptr, 0);
    EXPECT_NE(added.output.find("YOUR RECORD IS ADDED"), std::string::npos) << added.output;
    EXPECT_EQ(added.output.find("BUSY"), std::string::npos);
    EXPECT_EQ(imported.status, 0) << imported.errors;
    EXPECT_NE(checked.status, 2) << checked.output;
    EXPECT_EQ(textsof(directory.read(records::datafilename)).size(), 3U);
}

INSTANTIATE_TEST_SUITE_P(SharedDirectory, ReaderHoldingLocks,
                         testing::Values(lockholdcase{.name = "PrivateFiles", .datamode = 0600},
                                         lockholdcase{.name = "FilesOthersMayRead",
                                                      .datamode = 0644}),
                         testsupport::casename());

// A settings file whose writers are more than its owner or root: whoever can write it sets the
// password, so nothing of it is trusted.
struct untrustedsettings {
    const char *name;
    std::function<void(const workdir &)> spoil; // of the good test settings
    const char *said;                           // what is wrong with the file
    friend void PrintTo(const untrustedsettings &row, std::ostream *out) { *out << row.name; }
};

class UntrustedSettings : public testing::TestWithParam<untrustedsettings> {};

// prisonrec does not start, prisonrec-check reports the file, and prisonrec-setup does not take
// its password as the current one: the login stays as it was.
TEST_P(UntrustedSettings, AreRefusedByEveryProgram) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can give the settings file to another owner";
    }
    workdir directory;
    writetestsettings(directory);
    directory.write(records::datafilename, bytesof(makerecord("1")));
    setmode(directory, records::datafilename, 0600);
    GetParam().spoil(directory);
    std::string before = directory.read(settings::settingsfilename);

    outcome started = runasis(directory, startscript() + endsession());
    ASSERT_FALSE(started.timedout);
    EXPECT_EQ(started.status, 1);
    EXPECT_EQ(started.output, "");
    EXPECT_EQ(started.errors, std::string("prisonrec: prisonrec.conf ") + GetParam().said +
                                  "; run prisonrec-setup to set the login\n");

    outcome checked = runtool(directory, "prisonrec-check");
    EXPECT_EQ(checked.status, 1) << checked.output;
    EXPECT_NE(checked.output.find(std::string("prisonrec.conf ") + GetParam().said +
                                  ": prisonrec would not start"),
              std::string::npos)
        << checked.output;

    outcome setup = runasis(directory, lines({"abcd", "intruder", "wxyz", "wxyz"}),
                            {programpath("prisonrec-setup")});
    EXPECT_EQ(setup.status, 1) << setup.errors;
    EXPECT_EQ(setup.errors, std::string("prisonrec-setup: prisonrec.conf ") + GetParam().said +
                                "; remove it to set the login afresh\n");
    EXPECT_EQ(directory.read(settings::settingsfilename), before);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, UntrustedSettings,
    testing::Values(
        untrustedsettings{.name = "WritableByOthers",
                          .spoil =
                              [](const workdir &directory) {
                                  setmode(directory, settings::settingsfilename, 0666);
                              },
                          .said = "is writable by group or others, and not trusted"},
        untrustedsettings{.name = "WritableByTheGroup",
                          .spoil =
                              [](const workdir &directory) {
                                  setmode(directory, settings::settingsfilename, 0620);
                              },
                          .said = "is writable by group or others, and not trusted"},
        untrustedsettings{.name = "OwnedByAnotherUser",
                          .spoil =
                              [](const workdir &directory) {
                                  ASSERT_EQ(
                                      chown(directory.pathof(settings::settingsfilename).c_str(),
                                            stranger, stranger),
                                      0);
                              },
                          .said = "is owned by neither this user nor root, and not trusted"},
        untrustedsettings{
            .name = "SymbolicLink",
            .spoil =
                [](const workdir &directory) {
                    std::string conf = directory.pathof(settings::settingsfilename);
                    ASSERT_EQ(rename(conf.c_str(), directory.pathof("elsewhere.conf").c_str()), 0);
                    ASSERT_EQ(symlink("elsewhere.conf", conf.c_str()), 0);
                },
            .said = "is a symbolic link, and not trusted"}),
    testsupport::casename());

// A member of a shared directory who swaps the data file and a symbolic link to a file that only
// root may read, over and over (renameat2 with RENAME_EXCHANGE), while root runs a tool that
// writes the data file anew. Whatever the tool opened first is the file it reads, copies and
// takes the mode of: the secret never reaches its report nor a data file, no data file takes the
// link's mode, and no record is lost.
struct swappedcase {
    const char *name;
    std::vector<std::string> command; // the tool of the build and its arguments
    std::string input;
    std::string before; // the data file before each run
    std::string added;  // the ID whose record a run that is done adds, or nothing
    friend void PrintTo(const swappedcase &row, std::ostream *out) { *out << row.name; }
};

class SwappedLink : public testing::TestWithParam<swappedcase> {};

// Swaps the two names of the directory until told to stop.
class swapper {
public:
    swapper(const workdir &directory, const char *one, const char *other)
        : folder(open(directory.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
          looping([this, one, other] {
              while (!stopping.load()) {
                  renameat2(folder, one, folder, other, RENAME_EXCHANGE);
              }
          }) {}
    ~swapper() {
        stopping.store(true);
        looping.join();
        close(folder);
    }
    swapper(const swapper &) = delete;
    swapper &operator=(const swapper &) = delete;

private:
    int folder;
    std::atomic<bool> stopping{false};
    std::thread looping;
};

TEST_P(SwappedLink, NeverLeaksTheLinkedFileNorTakesItsMode) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "the secret is a file that only root may read";
    }
    const swappedcase &row = GetParam();
    workdir vault;
    const std::string secretid = "TOPSECRET";
    vault.write("secret", bytesof({makerecord(secretid, secretid), makerecord(secretid, secretid),
                                   makerecord(secretid, secretid)}));
    setmode(vault, "secret", 0600);
    workdir directory;
    ASSERT_EQ(chmod(directory.path().c_str(), 02770), 0);
    std::vector<std::string> command = {programpath(row.command.front())};
    command.insert(command.end(), row.command.begin() + 1, row.command.end());
    constexpr int runs = 150;
    for (int run = 0; run < runs && !HasFailure(); ++run) {
        unlink(directory.pathof(records::datafilename).c_str());
        unlink(directory.pathof("swap").c_str());
        directory.write(records::datafilename, row.before);
        setmode(directory, records::datafilename, 0660);
        ASSERT_EQ(symlink(vault.pathof("secret").c_str(), directory.pathof("swap").c_str()), 0);
        outcome ran;
        {
            swapper swapping(directory, records::datafilename, "swap");
            ran = runasis(directory, row.input, command);
        }
        std::string said = ran.output + ran.errors;
        EXPECT_EQ(said.find(secretid), std::string::npos) << "run " << run << ": " << said;
        bool addedfound = row.added.empty();
        for (const char *name : {records::datafilename, "swap"}) {
            struct stat status {};
            ASSERT_EQ(lstat(directory.pathof(name).c_str(), &status), 0) << name;
            if (S_ISLNK(status.st_mode)) {
                continue;
            }
            std::string bytes = directory.read(name);
            EXPECT_EQ(bytes.find(secretid), std::string::npos) << "run " << run << ": " << name;
            EXPECT_EQ(status.st_mode & 07777, 0660U) << "run " << run << ": " << name;
            if (!row.added.empty() && bytes.find(row.added) != std::string::npos) {
                addedfound = true;
                EXPECT_EQ(bytes.find(row.before), 0U) << "run " << run << ": a record was lost";
            }
        }
        if (ran.status == 0) {
            EXPECT_TRUE(addedfound) << "run " << run << ": " << said;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SharedDirectory, SwappedLink,
                         testing::Values(swappedcase{.name = "Import",
                                                     .command = {"prisonrec-import", "-"},
                                                     .input = "id,name\nW1,x\n",
                                                     .before = bytesof(makerecord("OLD1", "old")),
                                                     .added = "W1"},
                                         swappedcase{
                                             .name = "Repair",
                                             .command = {"prisonrec-check", "--repair"},
                                             .input = "",
                                             .before = bytesof({makerecord("OLD1", "old"),
                                                                makerecord("OLD2", "old")}) +
                                                       "torn",
                                             .added = ""}),
                         testsupport::casename());

} // namespace

namespace {

// A user name of a quarter of a gigabyte with no line break until its end: the program keeps
// no more than a line's limit of it, and its peak memory stays far below the input's size.
TEST(LongLine, OnAPipeKeepsPeakMemoryBounded) {
    constexpr std::size_t linebytes = std::size_t{256} << 20;
    constexpr long boundkilobytes = 100 << 10;
    workdir directory;
    writetestsettings(directory);
    // What it prints before it reads the name fits in the pipes, which are read at the end.
    startedprogram started = startprogram(directory, {programpath()});
    std::string piece(1 << 20, 'x');
    for (std::size_t fed = 0; fed < linebytes; fed += piece.size()) {
        ASSERT_TRUE(files::writeall(started.input, piece, "the input"))
            << "the program stopped reading";
    }
    ASSERT_TRUE(files::writeall(started.input, "\n", "the input"));
    ::close(started.input);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(started.pid, &status, 0, &usage), started.pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "the input ended at the password";
    EXPECT_LT(usage.ru_maxrss, boundkilobytes);
    ::close(started.output);
    ::close(started.errors);
}

} // namespace

namespace {

// The import's peak memory on input that never ends a row, or ends rows only with CR: it stays
// small whatever the input, and a row longer than any record is refused with its line.
struct endlessinput {
    const char *name;
    std::function<void(int)> feed; // writes the input to the descriptor, however long
    int status;
    std::string said;
    friend void PrintTo(const endlessinput &row, std::ostream *out) { *out << row.name; }
};

class ImportMemory : public testing::TestWithParam<endlessinput> {};

TEST_P(ImportMemory, StaysBounded) {
#ifdef PRISONREC_SANITIZED
    // The address sanitizer keeps freed blocks aside for a while to catch their use, so a batch
    // parsed while the one before is staged holds more pages than it does in a plain build.
    constexpr long boundkilobytes = 200 << 10;
#else
    constexpr long boundkilobytes = 100 << 10;
#endif
    workdir directory;
    startedprogram started = startprogram(directory, {programpath("prisonrec-import"), "-"});
    GetParam().feed(started.input);
    ::close(started.input);
    std::string output;
    std::string errors;
    drainall(started, output, errors);
    int status = 0;
    rusage usage{};
    ASSERT_EQ(wait4(started.pid, &status, 0, &usage), started.pid);
    ASSERT_TRUE(WIFEXITED(status)) << errors;
    EXPECT_EQ(WEXITSTATUS(status), GetParam().status) << errors;
    EXPECT_NE(errors.find(GetParam().said), std::string::npos) << errors.substr(0, 500);
    EXPECT_LT(errors.size(), 500u);
    EXPECT_LT(usage.ru_maxrss, boundkilobytes);
}

// Writes the piece that many times, then the end; stops early when the reader has gone.
std::function<void(int)> repeated(const std::string &piece, std::size_t times,
                                  const std::string &end = "") {
    return [piece, times, end](int descriptor) {
        std::string many;
        while (many.size() < (1u << 20)) {
            many += piece;
        }
        std::size_t per = many.size() / piece.size();
        for (std::size_t fed = 0; fed < times; fed += per) {
            if (!files::writeall(descriptor, many, "the input")) {
                return;
            }
        }
        files::writeall(descriptor, end, "the input");
    };
}

std::vector<endlessinput> endlessinputs() {
    return {endlessinput{"ZeroBytes", repeated(std::string(1, '\0'), std::size_t{1} << 30), 1,
                         "line 1: a row of more than 4096 bytes"},
            endlessinput{"LongHeader", repeated("h", std::size_t{256} << 20, "\n"), 1,
                         "line 1: a row of more than 4096 bytes"},
            endlessinput{"HeaderOfCommas", repeated(",", std::size_t{32} << 20, "\n"), 1,
                         "line 1: a row of more than 4096 bytes"},
            endlessinput{"LongRowAfterGoodOnes",
                         [](int descriptor) {
                             std::string start = "id,name\n";
                             for (int row = 0; row < 1000; ++row) {
                                 start += "R" + std::to_string(row) + ",x\n";
                             }
                             files::writeall(descriptor, start + "Z,\"", "the input");
                             repeated("\"\"", std::size_t{128} << 20)(descriptor);
                         },
                         1, "line 1002: a row of more than 4096 bytes"},
            endlessinput{"BareCarriageReturns",
                         [](int descriptor) {
                             std::string rows = "id,name\r";
                             for (int row = 0; row < 1000000; ++row) {
                                 rows += "R" + std::to_string(row) + ",x\r";
                                 if (rows.size() > (1u << 20)) {
                                     files::writeall(descriptor, rows, "the input");
                                     rows.clear();
                                 }
                             }
                             files::writeall(descriptor, rows + "R0,y\r", "the input");
                         },
                         1, "line 1000002: the ID \"R0\" is already on line 2"}};
}

INSTANTIATE_TEST_SUITE_P(Tools, ImportMemory, testing::ValuesIn(endlessinputs()),
                         testsupport::casename());

// Each tool with its memory limited: it does its work, or says in one line that the memory ran
// out and ends with status 2; never an abort.
TEST(LowMemory, EachToolEndsWithStatusTwoAndOneLine) {
#ifdef PRISONREC_SANITIZED
    GTEST_SKIP() << "the sanitizers' runtime needs more address space than the limits here";
#else
    workdir directory;
    writetestsettings(directory);
    std::string records;
    for (int record = 0; record < 40000; ++record) {
        records += bytesof(makerecord("R" + std::to_string(record), "name"));
    }
    directory.write(records::datafilename, records);
    setmode(directory, records::datafilename, 0600);
    directory.write("in.csv", "id,name\nNEW1,x\n");
    const std::vector<std::vector<std::string>> commands = {
        {"prisonrec-check"},
        {"prisonrec-check", "--repair"},
        {"prisonrec-export"},
        {"prisonrec-export", "--format=jsonl"},
        {"prisonrec-export", "--for-spreadsheet"},
        {"prisonrec-import", "in.csv"}};
    for (long kilobytes : {20000L, 30000L, 45000L, 60000L}) {
        for (const std::vector<std::string> &command : commands) {
            std::vector<std::string> limited = {
                "/bin/sh", "-c", "ulimit -v " + std::to_string(kilobytes) + " && exec \"$@\"",
                "limited", programpath(command[0])};
            limited.insert(limited.end(), command.begin() + 1, command.end());
            // A new ID each time, so that an import done at one limit is no refusal at the next.
            directory.write("in.csv", "id,name\nN" + std::to_string(kilobytes) + ",x\n");
            outcome ran = runasis(directory, "", limited);
            std::string what = command[0] + " at " + std::to_string(kilobytes) + " KB";
            EXPECT_EQ(ran.signal, 0) << what << ": " << ran.errors;
            if (ran.status != 0) {
                EXPECT_EQ(ran.status, 2) << what << ": " << ran.errors;
                EXPECT_EQ(ran.errors, command[0] + ": the memory ran out\n") << what;
            }
        }
    }
#endif
}

} // namespace
