// A guarded office: copies of the six programs owned by a guard of their own and setuid to it,
// an office made by `prisonrec-setup --office`, and officers who are other users, acted as
// through setpriv. The programs are the officers' only door to the office's files; a guarded run
// starts the same whatever descriptors and environment it is given, and refuses a directory that
// is not the guard's alone. Root alone can act as other users, so elsewhere the tests skip.
#include "audit/attempts.hpp"
#include "audit/entry.hpp"
#include "support/program.hpp"
#include "support/script.hpp"
#include "support/tools.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iomanip>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace testsupport;

// Users and a group of no account, so that no test changes the machine's: the guard, two
// officers, the group of a shared office.
constexpr uid_t guarduid = 64701;
constexpr uid_t officeruid = 64702;
constexpr uid_t keeperuid = 64703;
constexpr gid_t officegid = 64710;

constexpr const char *setpriv = "/usr/bin/setpriv";

const std::vector<std::string> allprograms = {"prisonrec",        "prisonrec-setup",
                                              "prisonrec-check",  "prisonrec-export",
                                              "prisonrec-import", "prisonrec-audit"};

// The files an office holds, by name, with their bytes.
std::map<std::string, std::string> officefiles(const workdir &office) {
    std::map<std::string, std::string> held;
    for (const auto &entry : std::filesystem::directory_iterator(office.path())) {
        held[entry.path().filename().string()] = office.read(entry.path().filename().string());
    }
    return held;
}

// The same but for the trail, to which a tool's sign-in adds its line, and the lock file, which
// notes that line as settled.
std::map<std::string, std::string> besidetrail(const workdir &office) {
    std::map<std::string, std::string> held = officefiles(office);
    held.erase("prisonrec.audit");
    // The lock file holds no records: only the hash of the trail's last settled line.
    held.erase("prisonrec.lock");
    return held;
}

// The add screen from the menu: one record of the ID, each field named after its number.
std::string addone(std::string_view id) {
    std::string typed = choose(1) + line("first") + line(id);
    for (int field = 1; field <= 17; ++field) {
        typed += line("f" + std::to_string(field));
    }
    return typed + keys("n") + keys("k");
}

// Root acting as other users, who run copies of the programs.
class OtherUsers : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) {
            GTEST_SKIP() << "acting as other users needs root";
        }
        if (access(setpriv, X_OK) != 0) {
            GTEST_SKIP() << setpriv << " is missing (util-linux)";
        }
    }

    // Copies the programs, owned by the user and with the mode, into a directory all may enter.
    void copyprograms(uid_t owner, mode_t mode) const {
        std::filesystem::permissions(programs.path(), std::filesystem::perms(0755));
        for (const std::string &program : allprograms) {
            std::filesystem::copy_file(programpath(program), programs.pathof(program));
            ASSERT_EQ(chown(programs.pathof(program).c_str(), owner, owner), 0);
            ASSERT_EQ(chmod(programs.pathof(program).c_str(), mode), 0);
        }
    }

    // The command that runs the program of the copies as the user, in the supplementary group
    // where one is given, its arguments after it.
    std::vector<std::string> as(uid_t user, const std::string &program,
                                const std::vector<std::string> &arguments = {},
                                gid_t group = 0) const {
        std::vector<std::string> command = {
            setpriv, "--reuid=" + std::to_string(user), "--regid=" + std::to_string(user),
            group == 0 ? std::string("--clear-groups") : "--groups=" + std::to_string(group),
            programs.pathof(program)};
        command.insert(command.end(), arguments.begin(), arguments.end());
        return command;
    }
    // The same through the shell: `$0` is the program's path.
    std::vector<std::string> asshell(uid_t user, const std::string &program,
                                     const std::string &shell) const {
        return {setpriv,
                "--reuid=" + std::to_string(user),
                "--regid=" + std::to_string(user),
                "--clear-groups",
                "/bin/sh",
                "-c",
                shell,
                programs.pathof(program)};
    }

    workdir programs;
};

class GuardedOffice : public OtherUsers {
protected:
    void SetUp() override {
        OtherUsers::SetUp();
        if (IsSkipped()) {
            return;
        }
        struct statvfs mounted {};
        if (statvfs(programs.path().c_str(), &mounted) == 0 && (mounted.f_flag & ST_NOSUID) != 0) {
            GTEST_SKIP() << programs.path() << " is mounted nosuid: no setuid program runs there";
        }
        copyprograms(guarduid, 04755);
        outcome made = runasis(office, lines({"warden", "abcd", "abcd"}),
                               {programs.pathof("prisonrec-setup"), "--office", office.path()});
        ASSERT_EQ(made.status, 0) << made.errors;
    }

    outcome verified() const {
        return runasis(office, "", {programs.pathof("prisonrec-audit"), "--verify"});
    }

    workdir office;
};

TEST_F(GuardedOffice, MakesOfficeForGuard) {
    struct stat status {};
    ASSERT_EQ(stat(office.path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, guarduid);
    EXPECT_EQ(status.st_mode & 07777, 0711U);
    for (const auto &[name, bytes] : officefiles(office)) {
        ASSERT_EQ(stat(office.pathof(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, guarduid) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600U) << name;
    }
    EXPECT_TRUE(office.exists("prisonrec.conf"));
}

TEST_F(GuardedOffice, OfficerChangesRecordsThroughPrograms) {
    mode_t was = umask(0);
    outcome ran = runasis(office,
                          startscript() + addone("G1") + addone("G2") + choose(3) +
                              lines({"name", "G1"}) + choose(10) + lines({"edited", "n"}) +
                              keys("k") + choose(5) + keys(testpassword) + lines({"name", "G2"}) +
                              keys("k") + line("n") + keys("k") + endsession(),
                          as(officeruid, "prisonrec"));
    umask(was);
    ASSERT_EQ(ran.status, 0) << ran.errors;
    std::vector<std::vector<std::string>> texts = textsof(office.read("filename"));
    ASSERT_EQ(texts.size(), 1U);
    EXPECT_EQ(texts[0][0], "G1");
    EXPECT_EQ(texts[0][10], "edited");
    struct stat status {};
    for (const auto &[name, bytes] : officefiles(office)) {
        ASSERT_EQ(stat(office.pathof(name).c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, guarduid) << name;
        EXPECT_EQ(status.st_mode & 07777, 0600U) << name;
    }
    outcome verify = verified();
    EXPECT_EQ(verify.status, 0) << verify.output << verify.errors;
    EXPECT_NE(verify.output.find("; guarded by 64701, written by its programs alone\n"),
              std::string::npos)
        << verify.output;
}

struct reachcase {
    const char *name;
    std::string shell; // run by the officer in the office
};

class OfficeReach : public GuardedOffice, public testing::WithParamInterface<reachcase> {};

TEST_P(OfficeReach, OfficerCannot) {
    ASSERT_EQ(
        runasis(office, startscript() + addone("G1") + endsession(), as(officeruid, "prisonrec"))
            .status,
        0);
    std::map<std::string, std::string> before = officefiles(office);
    outcome tried = runasis(office, "", asshell(officeruid, "prisonrec", GetParam().shell));
    EXPECT_NE(tried.status, 0) << tried.output;
    EXPECT_EQ(tried.output, "");
    EXPECT_EQ(officefiles(office), before);
}

INSTANTIATE_TEST_SUITE_P(
    Office, OfficeReach,
    testing::Values(reachcase{.name = "List", .shell = "ls ."},
                    reachcase{.name = "ReadSettings", .shell = "cat prisonrec.conf"},
                    reachcase{.name = "ReadRecords", .shell = "cat filename"},
                    reachcase{.name = "ReadTrail", .shell = "cat prisonrec.audit"},
                    reachcase{.name = "WriteTrail", .shell = "echo forged >> prisonrec.audit"},
                    reachcase{.name = "ReplaceSettings",
                              .shell = "echo username=x > /tmp/$$ && mv /tmp/$$ prisonrec.conf"},
                    reachcase{.name = "RemoveRecords", .shell = "rm -f filename"},
                    reachcase{.name = "LinkIn", .shell = "ln -s /etc/shadow temp"}),
    [](const testing::TestParamInfo<reachcase> &row) { return std::string(row.param.name); });

struct importcase {
    const char *name;
    std::string file;   // the CSV, in the directory of outside files unless named in the office
    uid_t owner = 0;    // its owner, for a file outside
    bool added = false; // whether the officer's import adds its row
};

class ImportRights : public GuardedOffice, public testing::WithParamInterface<importcase> {};

TEST_P(ImportRights, OpensFileAsCaller) {
    workdir outside;
    std::filesystem::permissions(outside.path(), std::filesystem::perms(0755));
    std::string path = GetParam().file;
    if (path.find('/') == std::string::npos) {
        outside.write(path, fieldnames + "\nI1" + std::string(17, ',') + "\n");
        ASSERT_EQ(chown(outside.pathof(path).c_str(), GetParam().owner, GetParam().owner), 0);
        ASSERT_EQ(chmod(outside.pathof(path).c_str(), 0600), 0);
        path = outside.pathof(path);
    }
    std::map<std::string, std::string> before = besidetrail(office);
    outcome ran = runasis(office, lines({testusername, testpassword}),
                          as(officeruid, "prisonrec-import", {path}));
    if (GetParam().added) {
        EXPECT_EQ(ran.status, 0) << ran.errors;
        EXPECT_EQ(textsof(office.read("filename")).size(), 1U);
    } else {
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(ran.errors.find("cannot be read (Permission denied)"), std::string::npos)
            << ran.errors;
        EXPECT_EQ(besidetrail(office), before);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ImportRights,
    testing::Values(
        importcase{.name = "Officers", .file = "own.csv", .owner = officeruid, .added = true},
        importcase{.name = "Roots", .file = "roots.csv", .owner = 0},
        importcase{.name = "Guards", .file = "guards.csv", .owner = guarduid},
        importcase{.name = "OfficeSettings", .file = "./prisonrec.conf"}),
    [](const testing::TestParamInfo<importcase> &row) { return std::string(row.param.name); });

struct exportcase {
    const char *name;
    std::string file;     // the export's file, in the directory of outside files unless named in
                          // the office
    uid_t owner = 0;      // the owner of that directory
    bool written = false; // whether the officer's export writes it
};

class ExportRights : public GuardedOffice, public testing::WithParamInterface<exportcase> {};

// The file of --output is written with the officer's own rights: where the officer may write,
// it is the officer's; where only the guard may, nothing is written.
TEST_P(ExportRights, WritesFileAsCaller) {
    ASSERT_EQ(runasis(office, lines({testusername, testpassword}) + "id,name\nE1,x\n",
                      as(officeruid, "prisonrec-import", {"-"}))
                  .status,
              0);
    workdir outside;
    std::string path = GetParam().file;
    if (path.find('/') == std::string::npos) {
        std::filesystem::permissions(outside.path(), std::filesystem::perms(0700));
        ASSERT_EQ(chown(outside.path().c_str(), GetParam().owner, GetParam().owner), 0);
        path = outside.pathof(path);
    }
    std::map<std::string, std::string> before = besidetrail(office);
    outcome ran = runasis(office, lines({testusername, testpassword}),
                          as(officeruid, "prisonrec-export", {"--output", path}));
    EXPECT_EQ(besidetrail(office), before);
    struct stat status {};
    if (GetParam().written) {
        EXPECT_EQ(ran.status, 0) << ran.errors;
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, officeruid);
        EXPECT_EQ(status.st_mode & 07777, 0600U);
        EXPECT_EQ(textsof(office.read("filename")).size(), 1U);
    } else {
        EXPECT_EQ(ran.status, 2);
        EXPECT_NE(ran.errors.find("cannot be written (Permission denied); nothing written"),
                  std::string::npos)
            << ran.errors;
        EXPECT_NE(stat(path.c_str(), &status), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, ExportRights,
    testing::Values(
        exportcase{.name = "Officers", .file = "out.csv", .owner = officeruid, .written = true},
        exportcase{.name = "Roots", .file = "out.csv", .owner = 0},
        exportcase{.name = "Guards", .file = "out.csv", .owner = guarduid},
        exportcase{.name = "Office", .file = "./out.csv"}),
    [](const testing::TestParamInfo<exportcase> &row) { return std::string(row.param.name); });

struct toolcase {
    const char *name;
    uid_t user;
    std::string program;
    std::vector<std::string> arguments = {};
    std::string input;
    int status;
    std::string officer = {}; // whom the run's last trail line names; empty for no line of its own
};

class ToolSignIn : public GuardedOffice, public testing::WithParamInterface<toolcase> {};

// Guarded, a tool asks an officer's name and password before it touches the records, and the
// trail's lines of the run name that officer; root goes through without one.
TEST_P(ToolSignIn, BeforeRecords) {
    std::size_t linesbefore = occurrences(office.read("prisonrec.audit"), "\n");
    const toolcase &row = GetParam();
    outcome ran = runasis(office, row.input, as(row.user, row.program, row.arguments));
    EXPECT_EQ(ran.status, row.status) << ran.errors;
    std::string trail = office.read("prisonrec.audit");
    std::size_t linesafter = occurrences(trail, "\n");
    if (row.officer.empty()) {
        EXPECT_LE(linesafter, linesbefore + 1) << trail;
        return;
    }
    ASSERT_GT(linesafter, linesbefore);
    std::string last = trail.substr(trail.rfind('\n', trail.size() - 2) + 1);
    audit::json line = audit::json::parse(last);
    EXPECT_EQ(line["officer"], row.officer) << last;
    EXPECT_EQ(line["program"], row.program) << last;
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolSignIn,
                         testing::Values(toolcase{.name = "ExportWithout",
                                                  .user = officeruid,
                                                  .program = "prisonrec-export",
                                                  .input = "",
                                                  .status = 1},
                                         toolcase{.name = "ExportWrongPassword",
                                                  .user = officeruid,
                                                  .program = "prisonrec-export",
                                                  .input = lines({"warden", "abce"}),
                                                  .status = 1},
                                         toolcase{.name = "ExportSignedIn",
                                                  .user = officeruid,
                                                  .program = "prisonrec-export",
                                                  .input = lines({"warden", "abcd"}),
                                                  .status = 0,
                                                  .officer = "warden"},
                                         toolcase{.name = "ImportSignedIn",
                                                  .user = officeruid,
                                                  .program = "prisonrec-import",
                                                  .arguments = {"-"},
                                                  .input = lines({"warden", "abcd"}) + fieldnames +
                                                           "\nT1" + std::string(17, ',') + "\n",
                                                  .status = 0,
                                                  .officer = "warden"},
                                         toolcase{.name = "CheckWithout",
                                                  .user = officeruid,
                                                  .program = "prisonrec-check",
                                                  .input = "",
                                                  .status = 1},
                                         toolcase{.name = "AuditSignedIn",
                                                  .user = officeruid,
                                                  .program = "prisonrec-audit",
                                                  .arguments = {"--verify"},
                                                  .input = lines({"warden", "abcd"}),
                                                  .status = 0,
                                                  .officer = "warden"},
                                         toolcase{.name = "ListWithout",
                                                  .user = officeruid,
                                                  .program = "prisonrec-setup",
                                                  .arguments = {"--list"},
                                                  .input = "",
                                                  .status = 1},
                                         toolcase{.name = "RootWithout",
                                                  .user = 0,
                                                  .program = "prisonrec-export",
                                                  .input = "",
                                                  .status = 0}),
                         [](const testing::TestParamInfo<toolcase> &row) {
                             return std::string(row.param.name);
                         });

struct placecase {
    const char *name;
    uid_t owner;
    unsigned mode;
};

class ForeignPlace : public GuardedOffice, public testing::WithParamInterface<placecase> {};

// Run by root, whose rights reach every directory: the guard still refuses each before a prompt.
TEST_P(ForeignPlace, EveryProgramRefuses) {
    workdir place;
    ASSERT_EQ(chown(place.path().c_str(), GetParam().owner, GetParam().owner), 0);
    ASSERT_EQ(chmod(place.path().c_str(), GetParam().mode), 0);
    for (const std::string &program : allprograms) {
        std::vector<std::string> command = {programs.pathof(program)};
        if (program == "prisonrec-import") {
            command.emplace_back("-");
        }
        outcome ran = runasis(place, startscript() + endsession(), command);
        EXPECT_EQ(ran.status, 1) << program;
        EXPECT_EQ(ran.output, "") << program;
        EXPECT_EQ(ran.errors, program + ": the current directory is no office: a guarded run works "
                                        "only in a directory owned by 64701 and writable by no one "
                                        "else\n");
        EXPECT_TRUE(officefiles(place).empty()) << program;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Directories, ForeignPlace,
    testing::Values(placecase{.name = "Roots", .owner = 0, .mode = 0700},
                    placecase{.name = "Officers", .owner = officeruid, .mode = 0700},
                    placecase{.name = "GroupWritable", .owner = guarduid, .mode = 02770},
                    placecase{.name = "OthersWritable", .owner = guarduid, .mode = 01733}),
    [](const testing::TestParamInfo<placecase> &row) { return std::string(row.param.name); });

struct startcase {
    const char *name;
    std::string shell; // runs the program, `$0`, as the officer in the office
    int status;
    bool added; // whether the session's record is added
};

class GuardedStart : public GuardedOffice, public testing::WithParamInterface<startcase> {};

// A session that adds a record: its screens go where the officer's descriptors and environment
// say, and none of it into the office's files, whose chain still holds.
TEST_P(GuardedStart, ChangesNothing) {
    std::string settings = office.read("prisonrec.conf");
    outcome ran = runasis(office, startscript() + addone("H1") + endsession(),
                          asshell(officeruid, "prisonrec", GetParam().shell));
    EXPECT_EQ(ran.status, GetParam().status) << ran.errors;
    if (GetParam().status == 0) {
        EXPECT_EQ(ran.errors, "");
    }
    EXPECT_EQ(office.read("prisonrec.conf"), settings);
    EXPECT_EQ(office.exists("filename") ? textsof(office.read("filename")).size() : 0U,
              GetParam().added ? 1U : 0U);
    outcome verify = verified();
    EXPECT_EQ(verify.status, 0) << verify.output << verify.errors;
}

INSTANTIATE_TEST_SUITE_P(
    Starts, GuardedStart,
    testing::Values(
        startcase{
            .name = "OutputClosed", .shell = "exec \"$0\" >&- 2>&-", .status = 2, .added = false},
        startcase{.name = "InputClosed", .shell = "exec \"$0\" <&-", .status = 2, .added = false},
        startcase{.name = "Environment",
                  .shell = "LD_PRELOAD=/tmp/missing.so LD_LIBRARY_PATH=/tmp LOCPATH=/tmp "
                           "TZ=/etc/shadow TZDIR=/etc LANG=../../tmp/x LC_ALL=/tmp/x "
                           "GCONV_PATH=/tmp MALLOC_CHECK_=3 TERM=../x exec \"$0\"",
                  .status = 0,
                  .added = true}),
    [](const testing::TestParamInfo<startcase> &row) { return std::string(row.param.name); });

// Started with a core limit as high as it goes, the guarded program runs with none, so that no
// core of it shows what it read.
TEST_F(GuardedOffice, NoCoreDump) {
    rlimit was{};
    getrlimit(RLIMIT_CORE, &was);
    rlimit highest{was.rlim_max, was.rlim_max};
    setrlimit(RLIMIT_CORE, &highest);
    startedprogram started = startprogram(office, as(officeruid, "prisonrec"));
    setrlimit(RLIMIT_CORE, &was);
    std::string shown;
    bool prompted = collectuntil(shown, "ENTER USERNAME", 1, std::chrono::seconds(10),
                                 [&](std::chrono::milliseconds) {
                                     std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                     drain(started.output, shown);
                                     return true;
                                 });
    std::ifstream limits("/proc/" + std::to_string(started.pid) + "/limits");
    std::string text((std::istreambuf_iterator<char>(limits)), std::istreambuf_iterator<char>());
    close(started.input);
    int status = 0;
    waitpid(started.pid, &status, 0);
    for (int stream : {started.output, started.errors}) {
        if (stream >= 0) {
            close(stream);
        }
    }
    ASSERT_TRUE(prompted) << shown;
    std::size_t at = text.find("Max core file size");
    ASSERT_NE(at, std::string::npos) << text;
    std::istringstream row(text.substr(at + std::string_view("Max core file size").size()));
    std::string soft;
    std::string hard;
    row >> soft >> hard;
    EXPECT_EQ(soft, "0");
    EXPECT_EQ(hard, "0");
}

// A directory its group shares (set-group-ID, 2770), run unguarded by two of its members: each
// file made takes the group and a mode the group may read, the trail and the data file write; a
// password changed by one leaves the settings as the other reads and trusts them. The check
// says what such a directory lets its members do.
class SharedOffice : public OtherUsers {
protected:
    void SetUp() override {
        OtherUsers::SetUp();
        if (IsSkipped()) {
            return;
        }
        copyprograms(0, 0755);
        ASSERT_EQ(chown(office.path().c_str(), 0, officegid), 0);
        ASSERT_EQ(chmod(office.path().c_str(), 02770), 0);
    }

    outcome run(uid_t member, const std::string &program, std::string_view script,
                const std::vector<std::string> &arguments = {}) const {
        return runasis(office, script, as(member, program, arguments, officegid));
    }

    // Each file's group and mode.
    std::map<std::string, std::pair<gid_t, unsigned>> access() const {
        std::map<std::string, std::pair<gid_t, unsigned>> held;
        for (const auto &[name, bytes] : officefiles(office)) {
            struct stat status {};
            stat(office.pathof(name).c_str(), &status);
            held[name] = {status.st_gid, status.st_mode & 07777};
        }
        return held;
    }

    workdir office;
};

TEST_F(SharedOffice, MembersKeepEachOthersFiles) {
    ASSERT_EQ(run(officeruid, "prisonrec-setup", lines({"warden", "abcd", "abcd"})).status, 0);
    outcome added = run(officeruid, "prisonrec-setup",
                        lines({"warden", "abcd", "keeper", "Wx9!", "Wx9!"}), {"--add"});
    ASSERT_EQ(added.status, 0) << added.errors;
    outcome session = run(keeperuid, "prisonrec",
                          lines({"keeper", "Wx9!"}) + keys("x") + addone("S1") + endsession());
    ASSERT_EQ(session.status, 0) << session.errors;
    outcome changed = run(keeperuid, "prisonrec-setup", lines({"keeper", "Wx9!", "Qz7#", "Qz7#"}),
                          {"--password"});
    ASSERT_EQ(changed.status, 0) << changed.errors;
    std::map<std::string, std::pair<gid_t, unsigned>> expected = {
        {"filename", {officegid, 0660}},
        {"prisonrec.audit", {officegid, 0660}},
        {"prisonrec.conf", {officegid, 0640}},
        {"prisonrec.lock", {officegid, 0660}}};
    EXPECT_EQ(access(), expected);
    for (const auto &[member, name, password] :
         {std::tuple{officeruid, "warden", "abcd"}, std::tuple{keeperuid, "keeper", "Qz7#"}}) {
        outcome again =
            run(member, "prisonrec", lines({name, password}) + keys("x") + endsession());
        EXPECT_EQ(again.status, 0) << name << ": " << again.errors;
        EXPECT_EQ(again.output, startscreen() + farewelltext()) << name;
    }
    outcome checked = run(officeruid, "prisonrec-check", "");
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("the working directory: mode 2770 lets group or others write "
                                  "it: anyone who can write it can replace the login settings "
                                  "and rewrite the trail"),
              std::string::npos)
        << checked.output;
    EXPECT_EQ(checked.output.find("chmod 600"), std::string::npos) << checked.output;
    outcome verify = run(officeruid, "prisonrec-audit", "", {"--verify"});
    EXPECT_EQ(verify.status, 0) << verify.errors;
    EXPECT_NE(verify.output.find("; unguarded: group or others may write the directory, and any "
                                 "of them could have rewritten the trail\n"),
              std::string::npos)
        << verify.output;
}

// The attempts at a password as the trail holds them, counted for one name within the window.
struct countcase {
    const char *name;
    std::vector<std::string> lines; // each "SECONDSAGO EVENT USER [WAIT]"
    std::size_t refused;
    std::int64_t wait; // before the next attempt for warden
    // Lines before those: the parts of a large import (1 MiB each, no time of their own), and
    // lines of 1 KiB that may be attempts (an add five seconds ago).
    std::size_t partlines = 0;
    std::size_t shortlines = 0;
};

class AttemptCount : public testing::TestWithParam<countcase> {};

std::string timetext(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char time[32];
    std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return time;
}

TEST_P(AttemptCount, SlowsAfterFiveRefusals) {
    constexpr std::time_t now = 1'800'000'000;
    workdir directory;
    std::string trail;
    for (std::size_t part = 1; part <= GetParam().partlines; ++part) {
        std::string head =
            R"({"seq":1,"event":"import","part":)" + std::to_string(part) + R"(,"added":[")";
        trail += head + std::string((1U << 20U) - head.size() - 4, 'x') + "\"]}\n";
    }
    for (std::size_t line = 0; line < GetParam().shortlines; ++line) {
        std::string head = R"({"seq":1,"time":")" + timetext(now - 5) + R"(","event":"add","id":")";
        trail += head + std::string(1024 - head.size() - 3, 'x') + "\"}\n";
    }
    for (const std::string &each : GetParam().lines) {
        std::istringstream words(each);
        std::time_t ago = 0;
        std::string event;
        std::string user;
        int wait = -1;
        words >> ago >> event >> user >> wait;
        trail += std::string(R"({"seq":1,"time":")") + timetext(now - ago) + R"(","event":")" +
                 event + R"(","user":")" + user + "\"" +
                 (wait >= 0 ? ",\"wait\":" + std::to_string(wait) : std::string()) + "}\n";
    }
    directory.write("prisonrec.audit", trail);
    insidedir inside(directory);
    audit::attempts found = audit::recentattempts("warden", now);
    EXPECT_EQ(found.refused, GetParam().refused);
    EXPECT_EQ(audit::waitbefore(found, now), GetParam().wait);
}

INSTANTIATE_TEST_SUITE_P(
    Trails, AttemptCount,
    testing::Values(countcase{.name = "NoTrail", .lines = {}, .refused = 0, .wait = 0},
                    countcase{.name = "FourRefusals",
                              .lines = {"50 loginrefused warden", "40 loginrefused warden",
                                        "30 loginlocked warden", "2 setuprefused warden"},
                              .refused = 4,
                              .wait = 0},
                    countcase{.name = "FifthRefusalSlowsTheSixth",
                              .lines = {"50 loginrefused warden", "40 loginrefused warden",
                                        "30 loginlocked warden", "20 setuprefused warden",
                                        "2 loginrefused warden"},
                              .refused = 5,
                              .wait = 4},
                    countcase{.name = "OlderThanTheWindow",
                              .lines = {"1000 loginrefused warden", "950 loginrefused warden",
                                        "40 loginrefused warden", "30 loginrefused warden",
                                        "2 loginrefused warden"},
                              .refused = 3,
                              .wait = 0},
                    countcase{.name = "OtherNamesAndEvents",
                              .lines = {"50 loginrefused keeper", "40 loginrefused UNKNOWN",
                                        "30 add warden", "20 loginrefused keeper",
                                        "2 loginrefused warden"},
                              .refused = 1,
                              .wait = 0},
                    countcase{.name = "WaitsQueueBehindEachOther",
                              .lines = {"60 loginrefused warden", "50 loginrefused warden",
                                        "40 loginrefused warden", "30 loginrefused warden",
                                        "20 loginrefused warden", "1 loginrefused warden 6",
                                        "0 loginrefused warden 12"},
                              .refused = 7,
                              .wait = 18},
                    // A login after a large import: its parts are passed over unread.
                    countcase{.name = "LoginAfterALargeImport",
                              .lines = {"1 login warden"},
                              .refused = 0,
                              .wait = 0,
                              .partlines = 20},
                    // More than the trail's end that is read of lines that may be attempts: the
                    // window is taken to be flooded, and the next attempt waits.
                    countcase{.name = "FloodedWithShortLines",
                              .lines = {"1 login warden"},
                              .refused = 0,
                              .wait = 5,
                              .shortlines = 17000},
                    countcase{.name = "RightPasswordAfterItsWait",
                              .lines = {"60 loginrefused warden", "50 loginrefused warden",
                                        "40 loginrefused warden", "30 loginrefused warden",
                                        "20 loginrefused warden", "10 login warden 3"},
                              .refused = 5,
                              .wait = 0}),
    [](const testing::TestParamInfo<countcase> &row) { return std::string(row.param.name); });

// Guessing one officer's password from runs in parallel: after five refusals each attempt waits
// before its answer, the waits queued so that the answers come at least six seconds apart, as
// each attempt's trail line notes; the right password after its wait is let in. Checked by the
// waits noted, not by timing.
TEST(GuessingDelay, QueuesParallelAttemptsAndLetsRightOneIn) {
    workdir directory;
    writetestsettings(directory);
    std::string wrong = lines({testusername, "Qz7?"}) + keys("k");
    ASSERT_EQ(runasis(directory, wrong + wrong + wrong + keys("q")).status, 0);
    ASSERT_EQ(runasis(directory, wrong + wrong).status, 2);
    std::vector<std::future<outcome>> guesses;
    for (int run = 0; run < 2; ++run) {
        guesses.push_back(
            std::async(std::launch::async, [&] { return runasis(directory, wrong); }));
    }
    for (std::future<outcome> &each : guesses) {
        outcome guessed = each.get();
        EXPECT_EQ(guessed.status, 2) << guessed.errors;
        EXPECT_NE(
            guessed.output.find("TOO MANY WRONG PASSWORDS FOR THIS NAME: THE ANSWER COMES IN "),
            std::string::npos)
            << guessed.output;
    }
    outcome right = runasis(directory, startscript() + endsession());
    EXPECT_EQ(right.status, 0) << right.errors;
    EXPECT_NE(right.output.find("WELCOME TO TORVANEX"), std::string::npos) << right.output;

    struct noted {
        std::string event;
        std::time_t due;
        bool waited;
    };
    std::vector<noted> attempts;
    for (const std::string &text : trailentries(directory.read("prisonrec.audit"))) {
        audit::json line = audit::json::parse(text);
        if (!line.contains("seq")) {
            continue; // the trail's first line, which names its format
        }
        std::tm parts{};
        std::istringstream(line["time"].get<std::string>()) >>
            std::get_time(&parts, "%Y-%m-%dT%H:%M:%SZ");
        std::time_t wait = line.contains("wait") ? line["wait"].get<std::time_t>() : 0;
        attempts.push_back(
            {line["event"].get<std::string>(), timegm(&parts) + wait, line.contains("wait")});
        EXPECT_EQ(line["user"], testusername);
    }
    ASSERT_EQ(attempts.size(), 8U);
    for (std::size_t at = 0; at < attempts.size(); ++at) {
        EXPECT_EQ(attempts[at].waited, at >= 5) << at;
        if (at >= 5) {
            EXPECT_GE(attempts[at].due - attempts[at - 1].due, 6) << at;
        }
    }
    EXPECT_EQ(attempts.back().event, "login");
}

} // namespace
