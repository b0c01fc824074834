// Several officers, each logging in as themselves, through the real programs: the gate and the
// delete screen take each officer's own password and not another's, prisonrec-setup adds,
// changes, removes and lists them behind an officer's password, and the trail names who did what
// (the user name typed at a refusal, never a key of the password). A file of one login stays as it
// was and works.
#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "records/datafile.hpp"
#include "settings/settings.hpp"
#include "support/program.hpp"
#include "support/pseudoterminal.hpp"
#include "support/script.hpp"
#include "support/tools.hpp"

#include "support/casename.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace testsupport;

const std::vector<std::string> setup = {programpath("prisonrec-setup")};
// The second officer beside the test login (warden, abcd). No password here is four hexadecimal
// digits, so that none can stand by chance in a hash of the trail.
constexpr std::string_view keeper = "keeper";
// Four characters with letters in both cases, so that wX9! is the same password to the folded hash
// and a different one to the exact hash.
constexpr std::string_view keeperpassword = "Wx9!";

const std::string refusedtext = "\n        SORRY !!!!  LOGIN IS UNSUCESSFUL";

// The settings of warden and keeper, hashed once per test process.
const std::string &twoofficers() {
    // Kept in a static because a hash is slow to make and has a fresh salt: made anew at each
    // call, the text would differ from one call to the next.
    static const std::string text = [] {
        std::optional<settings::login> second = settings::makelogin(keeper, keeperpassword);
        if (!second) {
            // An exception, since GoogleTest's ASSERT macros return from the function without a
            // value and cannot stand in one that returns a string.
            throw std::runtime_error("cannot hash the second password");
        }
        // Warden comes first and keeper second, the order that the checks of --list and the rows'
        // after lists rely on.
        return testsettingstext() + settings::format(*second);
    }();
    return text;
}

// The default argument is evaluated at a call that leaves it out, so a test that passes its own
// text does not set off the hashing of keeper's password here.
void writeofficers(const workdir &directory, const std::string &text = twoofficers()) {
    directory.write(settings::settingsfilename, text);
}

// The trail's lines as written, and parsed.
std::vector<std::string> traillines(const workdir &directory) {
    std::vector<std::string> found;
    // A trail that was not begun counts as no lines, so a test can ask for an empty list without
    // caring whether the file exists.
    if (!directory.exists(audit::trailfilename)) {
        return found;
    }
    return trailentries(directory.read(audit::trailfilename));
}

audit::json parsed(const std::string &line) { return audit::json::parse(line); }

// The line without the hash of the line before it, whose hexadecimal digits may spell a password
// of four of them ("abcd") by chance.
std::string unhashed(const std::string &line) {
    audit::json entry = parsed(line);
    // The entry is a parsed copy, so the removal touches neither the caller's line nor the file.
    // What is left still holds the user name and the other fields that a password could have
    // slipped into.
    entry.erase("prev");
    return entry.dump();
}

// The officers' user names in the directory's settings, in order; empty where they do not load.
std::vector<std::string> usernames(const workdir &directory) {
    // readfile() is given no path, so it has to run while inside stands for this directory; the
    // guard is therefore made first and lives to the end of the function.
    insidedir inside(directory);
    files::result<settings::logins> read = settings::readfile();
    std::vector<std::string> names;
    if (read) {
        for (const settings::login &each : *read) {
            names.push_back(each.username);
        }
    }
    return names;
}

// Whether the officer's login in the directory's settings has the password, both hashes.
bool haspassword(const workdir &directory, std::string_view name, std::string_view password) {
    insidedir inside(directory);
    files::result<settings::logins> read = settings::readfile();
    // The pointer leads into the list held by read, so read must live as long as found is used.
    // Settings that do not load give a null pointer, and the answer is then false.
    const settings::login *found = read ? settings::find(*read, name) : nullptr;
    // The null check comes first, as the rest reads through the pointer. The exact password is
    // tried on one hash and its folded form on the other, Pq3# and then pq3#, so a change that
    // renewed just one of the two gives false.
    return found != nullptr && settings::matches(password, found->password) &&
           settings::matches(settings::lowercase(password), found->passwordnocase);
}

struct gatecase {
    const char *name;
    std::string_view user;
    std::string_view password;
    bool accepted;
    std::string_view logged = {}; // the user name as the trail names it, where not as typed
    friend void PrintTo(const gatecase &row, std::ostream *out) { *out << row.name; }
};

class OfficersAtTheGate : public testing::TestWithParam<gatecase> {};

// Each attempt is one line of the trail: a login naming its officer, or a refusal naming the user
// name typed (UNKNOWN where it is no officer's) and holding no key of the password. A refused one
// is followed by warden's login.
TEST_P(OfficersAtTheGate, EachWithOwnPasswordAndNotAnothers) {
    const gatecase &row = GetParam();
    workdir directory;
    writeofficers(directory);
    std::string attempt = lines({row.user, row.password});
    // The two scripts differ in what follows the attempt: x answers the pause after a login and
    // the session then ends, while k answers the refusal's pause and startscript() logs warden in
    // before the end.
    outcome ran =
        runasis(directory, row.accepted ? attempt + keys("x") + endsession()
                                        : attempt + keys("k") + startscript() + endsession());
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, 0) << ran.errors;
    // A refused attempt shows one star for each key, so the number comes from the row's password;
    // the start screen follows it because the second attempt succeeds.
    EXPECT_EQ(ran.output, row.accepted ? startscreen() + farewelltext()
                                       : loginattempt(row.password.size()) + refusedtext +
                                             startscreen() + farewelltext());
    std::vector<std::string> trail = traillines(directory);
    // An accepted row leaves the login alone, a refused one the refusal and then warden's login.
    // It has to stop the test when it fails, since trail[0] and trail[1] are read below.
    ASSERT_EQ(trail.size(), row.accepted ? 1U : 2U) << directory.read(audit::trailfilename);
    audit::json first = parsed(trail[0]);
    EXPECT_EQ(first["event"], row.accepted ? "login" : "loginrefused");
    // An empty logged means the trail names the user as typed; for ghost it is UNKNOWN.
    EXPECT_EQ(first["user"], row.logged.empty() ? row.user : row.logged);
    if (row.accepted) {
        EXPECT_EQ(first["officer"], row.user);
    } else {
        // Nobody is signed in at a refusal, even where the name typed is an officer's, so the name
        // stands under user and officer is null.
        EXPECT_TRUE(first["officer"].is_null());
        EXPECT_EQ(unhashed(trail[0]).find(row.password), std::string::npos) << trail[0];
        EXPECT_EQ(parsed(trail[1])["officer"], testusername);
    }
}

// Both officers are tried with their own and with the other's password, so a gate that looked a
// password up among all logins would let the crossed rows in. wX9! is refused because the gate
// goes by letter case. ghost with a password that is right for keeper shows that the name has to
// be known as well.
INSTANTIATE_TEST_SUITE_P(Officers, OfficersAtTheGate,
                         testing::Values(gatecase{.name = "WardenWithOwnPassword",
                                                  .user = testusername,
                                                  .password = testpassword,
                                                  .accepted = true},
                                         gatecase{.name = "KeeperWithOwnPassword",
                                                  .user = keeper,
                                                  .password = keeperpassword,
                                                  .accepted = true},
                                         gatecase{.name = "WardenWithKeepersPassword",
                                                  .user = testusername,
                                                  .password = keeperpassword,
                                                  .accepted = false},
                                         gatecase{.name = "KeeperWithWardensPassword",
                                                  .user = keeper,
                                                  .password = "abcd",
                                                  .accepted = false},
                                         gatecase{.name = "KeeperWithPasswordInAnotherCase",
                                                  .user = keeper,
                                                  .password = "wX9!",
                                                  .accepted = false},
                                         gatecase{.name = "UnknownNameWithAnOfficersPassword",
                                                  .user = "ghost",
                                                  .password = keeperpassword,
                                                  .accepted = false,
                                                  .logged = "UNKNOWN"}),
                         testsupport::casename());

TEST(OfficersAtTheGate, ThirdRefusalIsTheLockedOne) {
    workdir directory;
    writeofficers(directory);
    // Three different user names, so the count is of attempts and not of one name's failures. In
    // the last kq the k answers the third refusal and the q the text that sends the user away.
    outcome ran =
        runasis(directory, lines({keeper, "Qz7?"}) + keys("k") + lines({testusername, "Qz7?"}) +
                               keys("k") + lines({"c", "Qz7?"}) + keys("kq"));
    EXPECT_EQ(ran.status, 0) << ran.errors;
    std::vector<std::string> events;
    for (const std::string &line : traillines(directory)) {
        events.push_back(parsed(line)["event"].get<std::string>() + " " +
                         parsed(line)["user"].get<std::string>());
        EXPECT_EQ(line.find("Qz7?"), std::string::npos) << line;
    }
    // The third attempt has a loginlocked line in place of loginrefused, not in addition, and c is
    // no officer's name and so becomes UNKNOWN.
    EXPECT_EQ(events, (std::vector<std::string>{"loginrefused keeper", "loginrefused warden",
                                                "loginlocked UNKNOWN"}));
}

// A login whose line cannot be written where the trail could be is not accepted: one line says
// so, and standard error why. A refusal there reads as ever.
TEST(OfficersAtTheGate, LoginThatCannotBeRecordedIsNotAccepted) {
    workdir directory;
    writeofficers(directory);
    // The file exists, but its last line is no entry to which a new one could be joined.
    directory.write(audit::trailfilename, "not a line of the trail\n");
    outcome ran = runasis(directory, startscript() + endsession());
    EXPECT_EQ(ran.status, 2);
    // The password is right, so the text is not that of a refusal, and neither the menu nor
    // another attempt follows.
    EXPECT_EQ(ran.output, loginattempt(4) + "\nSYSTEM ERROR...THE LOGIN CANNOT BE RECORDED.");
    EXPECT_EQ(ran.errors,
              "prisonrec: prisonrec.audit ends in a line that is no entry of the trail; "
              "the login "
              "is not accepted; the session is over\n");

    // The same directory, with its settings and the same trail. After the refusal k answers the
    // pause, x is the next user name, and the input ends at the password, so the last form has 0
    // stars.
    outcome refused = runasis(directory, lines({"ghost", "Qz7?"}) + keys("k") + line("x"));
    EXPECT_EQ(refused.output, loginattempt(4) + refusedtext + loginattempt(0));
    // Neither run may add to the file or mend it.
    EXPECT_EQ(directory.read(audit::trailfilename), "not a line of the trail\n");
}

// officer and password sign in at the gate, typed goes to the delete screen; keeping them apart
// lets a row sign in rightly and then give another officer's password.
struct deletecase {
    const char *name;
    std::string_view officer;
    std::string_view password;
    std::string_view typed; // at the delete screen
    bool granted;
    friend void PrintTo(const deletecase &row, std::ostream *out) { *out << row.name; }
};

class OfficersAtTheDelete : public testing::TestWithParam<deletecase> {};

// The delete screen asks for the password of the officer signed in, in any letter case; a wrong
// one, another officer's too, ends the session and is written to the trail as theirs.
TEST_P(OfficersAtTheDelete, TakesTheSignedInOfficersPassword) {
    const deletecase &row = GetParam();
    workdir directory;
    writeofficers(directory);
    // The bytes are kept to compare with the file after a refusal; record 2 is the one the script
    // asks to delete, so record 1 alone must remain after a grant.
    std::string before = bytesof({makerecord("1"), makerecord("2")});
    directory.write(records::datafilename, before);
    // The password at the delete screen is typed with keys(), without Enter. The lines after it
    // name the record, answer the pauses and leave by the menu; after a wrong password the session
    // is over and they stay unread.
    std::string script = lines({row.officer, row.password}) + keys("x") + choose(5) +
                         keys(row.typed) + lines({"name", "2"}) + keys("k") + line("n") +
                         keys("k") + endsession();
    outcome ran = runasis(directory, script);
    ASSERT_FALSE(ran.timedout);
    // 0 in both cases: being turned away at the delete screen is an ordinary end and not a
    // failure.
    EXPECT_EQ(ran.status, 0) << ran.errors;
    std::vector<std::string> trail = traillines(directory);
    // back() on an empty vector is undefined, so this must stop the test.
    ASSERT_FALSE(trail.empty());
    // The first line is the login, so the delete or its refusal is looked for at the end.
    audit::json last = parsed(trail.back());
    if (row.granted) {
        EXPECT_NE(ran.output.find("*ACCESS GRANTED*"), std::string::npos) << ran.output;
        EXPECT_EQ(directory.read(records::datafilename), bytesof(makerecord("1")));
        EXPECT_EQ(last["event"], "delete");
        EXPECT_EQ(last["officer"], row.officer);
    } else {
        EXPECT_NE(ran.output.find("\nSorry!Invalid password\n"), std::string::npos) << ran.output;
        EXPECT_EQ(directory.read(records::datafilename), before);
        EXPECT_EQ(last["event"], "deleterefused");
        EXPECT_EQ(last["officer"], row.officer);
        EXPECT_EQ(unhashed(trail.back()).find(row.typed), std::string::npos) << trail.back();
    }
}

// wX9! is granted here although the gate refuses it: this screen compares the folded password, and
// Wx9! and wX9! both fold to wx9!. The crossed rows run in both directions, so the answer cannot
// depend on which officer comes first in the file.
INSTANTIATE_TEST_SUITE_P(Officers, OfficersAtTheDelete,
                         testing::Values(deletecase{.name = "KeeperWithOwnPassword",
                                                    .officer = keeper,
                                                    .password = keeperpassword,
                                                    .typed = keeperpassword,
                                                    .granted = true},
                                         deletecase{.name = "KeeperWithOwnPasswordInAnotherCase",
                                                    .officer = keeper,
                                                    .password = keeperpassword,
                                                    .typed = "wX9!",
                                                    .granted = true},
                                         deletecase{.name = "KeeperWithWardensPassword",
                                                    .officer = keeper,
                                                    .password = keeperpassword,
                                                    .typed = testpassword,
                                                    .granted = false},
                                         deletecase{.name = "WardenWithOwnPassword",
                                                    .officer = testusername,
                                                    .password = testpassword,
                                                    .typed = testpassword,
                                                    .granted = true},
                                         deletecase{.name = "WardenWithKeepersPassword",
                                                    .officer = testusername,
                                                    .password = testpassword,
                                                    .typed = keeperpassword,
                                                    .granted = false}),
                         testsupport::casename());

// A run of prisonrec-setup on prepared settings. Fields a row leaves out are empty, and the test
// reads an empty password as nothing to check, and an empty user in a refusal as no line in the
// trail.
struct setupcase {
    const char *name;
    bool oneofficer; // the test login alone before, or warden and keeper
    std::vector<std::string> arguments;
    // Answers in the order of the dialogue, one to a line. --add asks for an officer's name and
    // password before the new name and password; the plain dialogue on existing settings starts
    // with the current password.
    std::string script;
    // 1 for a change that is refused, 2 for arguments that do not go together.
    int status;
    std::vector<std::string> after = {}; // the user names afterwards, when the status is 0
    // The login whose password was set, and the trail's setup line: action, whose, by whom. For a
    // refusal of the user name or password, the user name its setuprefused line names.
    std::string_view user{};
    std::string_view password{};
    std::string_view action{};
    // The officer whose password opened the dialogue; in PlainDialogueRenamesTheOneLogin warden is
    // that officer and keeper the new user name.
    std::string_view by{};
    friend void PrintTo(const setupcase &row, std::ostream *out) { *out << row.name; }
};

class OfficersInSetup : public testing::TestWithParam<setupcase> {};

// A change is written with its line in the trail; a refusal leaves the settings byte for byte and
// writes no line, but for a refused user name or password, whose line names the user name typed
// (UNKNOWN where no officer's) and holds no key of the password.
TEST_P(OfficersInSetup, ChangesBehindAnOfficersPasswordOrRefuses) {
    const setupcase &row = GetParam();
    workdir directory;
    std::string before = row.oneofficer ? testsettingstext() : twoofficers();
    writeofficers(directory, before);
    std::vector<std::string> command = setup;
    command.insert(command.end(), row.arguments.begin(), row.arguments.end());
    outcome ran = runasis(directory, row.script, command);
    ASSERT_FALSE(ran.timedout);
    EXPECT_EQ(ran.status, row.status) << ran.errors;
    // Checked for success and refusal alike: the file for the new settings must not be left lying
    // beside the old one.
    EXPECT_FALSE(directory.exists(settings::newsettingsname));
    if (row.status != 0) {
        // Searching backwards from position 0 can match only there, so this asks whether the text
        // starts with the program's name. An empty text fails here, though it would pass the next
        // check, where size() - 1 and find() are both npos.
        EXPECT_EQ(ran.errors.rfind("prisonrec-setup: ", 0), 0U) << ran.errors;
        EXPECT_EQ(ran.errors.find('\n'), ran.errors.size() - 1) << ran.errors;
        EXPECT_EQ(directory.read(settings::settingsfilename), before);
        std::vector<std::string> trail = traillines(directory);
        // A refusal that is not about the officer's name or password, such as removing the last
        // login, has an empty user and must leave no trail; the return skips the checks of a line.
        if (row.user.empty()) {
            EXPECT_TRUE(trail.empty());
            return;
        }
        ASSERT_EQ(trail.size(), 1U);
        audit::json line = parsed(trail[0]);
        EXPECT_EQ(line["event"], "setuprefused");
        EXPECT_EQ(line["user"], row.user);
        EXPECT_EQ(line["refused"], "officer");
        EXPECT_TRUE(line["officer"].is_null());
        EXPECT_EQ(line["program"], "prisonrec-setup");
        // The refused password is the script's second line: after warden the line break is at 6,
        // so the four characters from 7 are Wx9!. This rests on the passwords here having four
        // characters.
        EXPECT_EQ(unhashed(trail[0]).find(row.script.substr(row.script.find('\n') + 1, 4)),
                  std::string::npos)
            << trail[0];
        return;
    }
    EXPECT_EQ(ran.errors, "");
    EXPECT_EQ(directory.mode(settings::settingsfilename), 0600U);
    // The order counts: an added login goes to the end, and a changed one keeps its place.
    EXPECT_EQ(usernames(directory), row.after);
    if (!row.password.empty()) {
        EXPECT_TRUE(haspassword(directory, row.user, row.password));
    }
    // The other officers keep their passwords.
    if (row.user != testusername &&
        std::ranges::find(row.after, std::string(testusername)) != row.after.end()) {
        // Changing or removing one login writes the settings again, so warden is tested where it
        // was not the subject and is still in the list.
        EXPECT_TRUE(haspassword(directory, testusername, testpassword));
    }
    std::vector<std::string> trail = traillines(directory);
    // One change is one line, also where the name and the password changed together.
    ASSERT_EQ(trail.size(), 1U);
    audit::json line = parsed(trail[0]);
    EXPECT_EQ(line["event"], "setup");
    EXPECT_EQ(line["action"], row.action);
    EXPECT_EQ(line["user"], row.user);
    EXPECT_EQ(line["officer"], row.by);
    EXPECT_EQ(line["program"], "prisonrec-setup");
    // The prefix $y$ begins a hash, so its absence shows that neither the old nor the new hash was
    // copied to the entry.
    EXPECT_EQ(trail[0].find("$y$"), std::string::npos) << "a hash in the trail";
}

// AddANameTwice, AddWithPasswordsThatDiffer, RemoveTheLastLogin and RemoveAnUnknownName open with
// warden and abcd, which is right, so the refusal comes from what follows and user is empty.
// RemoveOwnLogin shows that an officer may remove the login just used as long as another stays.
// --remove takes its name as a separate argument or after =. The plain dialogue changes or renames
// a single login and is refused where there are several.
INSTANTIATE_TEST_SUITE_P(Officers, OfficersInSetup,
                         testing::Values(setupcase{.name = "AddAfterAnOfficersPassword",
                                                   .oneofficer = false,
                                                   .arguments = {"--add"},
                                                   .script = "keeper\nWx9!\nclerk\nPq3#\nPq3#\n",
                                                   .status = 0,
                                                   .after = {"warden", "keeper", "clerk"},
                                                   .user = "clerk",
                                                   .password = "Pq3#",
                                                   .action = "added",
                                                   .by = "keeper"},
                                         setupcase{.name = "AddToTheOneLogin",
                                                   .oneofficer = true,
                                                   .arguments = {"--add"},
                                                   .script = "warden\nabcd\nclerk\nPq3#\nPq3#\n",
                                                   .status = 0,
                                                   .after = {"warden", "clerk"},
                                                   .user = "clerk",
                                                   .password = "Pq3#",
                                                   .action = "added",
                                                   .by = "warden"},
                                         setupcase{.name = "AddAfterAWrongPassword",
                                                   .oneofficer = false,
                                                   .arguments = {"--add"},
                                                   .script = "warden\nWx9!\nclerk\nPq3#\nPq3#\n",
                                                   .status = 1,
                                                   .user = "warden"},
                                         setupcase{.name = "AddAfterAnUnknownName",
                                                   .oneofficer = false,
                                                   .arguments = {"--add"},
                                                   .script = "ghost\nWx9!\nclerk\nPq3#\nPq3#\n",
                                                   .status = 1,
                                                   .user = "UNKNOWN"},
                                         setupcase{.name = "AddANameTwice",
                                                   .oneofficer = false,
                                                   .arguments = {"--add"},
                                                   .script = "warden\nabcd\nkeeper\nPq3#\nPq3#\n",
                                                   .status = 1},
                                         setupcase{.name = "AddWithPasswordsThatDiffer",
                                                   .oneofficer = false,
                                                   .arguments = {"--add"},
                                                   .script = "warden\nabcd\nclerk\nPq3#\nPq3$\n",
                                                   .status = 1},
                                         setupcase{.name = "PasswordAfterOwnCurrentOne",
                                                   .oneofficer = false,
                                                   .arguments = {"--password"},
                                                   .script = "keeper\nWx9!\nNw5%\nNw5%\n",
                                                   .status = 0,
                                                   .after = {"warden", "keeper"},
                                                   .user = "keeper",
                                                   .password = "Nw5%",
                                                   .action = "password",
                                                   .by = "keeper"},
                                         setupcase{.name = "PasswordAfterAnotherOfficersOne",
                                                   .oneofficer = false,
                                                   .arguments = {"--password"},
                                                   .script = "keeper\nabcd\nNw5%\nNw5%\n",
                                                   .status = 1,
                                                   .user = "keeper"},
                                         setupcase{.name = "RemoveAfterAnotherOfficersPassword",
                                                   .oneofficer = false,
                                                   .arguments = {"--remove", "keeper"},
                                                   .script = "warden\nabcd\n",
                                                   .status = 0,
                                                   .after = {"warden"},
                                                   .user = "keeper",
                                                   .password = "",
                                                   .action = "removed",
                                                   .by = "warden"},
                                         setupcase{.name = "RemoveOwnLogin",
                                                   .oneofficer = false,
                                                   .arguments = {"--remove=warden"},
                                                   .script = "warden\nabcd\n",
                                                   .status = 0,
                                                   .after = {"keeper"},
                                                   .user = "warden",
                                                   .password = "",
                                                   .action = "removed",
                                                   .by = "warden"},
                                         setupcase{.name = "RemoveAfterAWrongPassword",
                                                   .oneofficer = false,
                                                   .arguments = {"--remove", "keeper"},
                                                   .script = "warden\nWx9!\n",
                                                   .status = 1,
                                                   .user = "warden"},
                                         setupcase{.name = "RemoveTheLastLogin",
                                                   .oneofficer = true,
                                                   .arguments = {"--remove", "warden"},
                                                   .script = "warden\nabcd\n",
                                                   .status = 1},
                                         setupcase{.name = "RemoveAnUnknownName",
                                                   .oneofficer = false,
                                                   .arguments = {"--remove", "ghost"},
                                                   .script = "warden\nabcd\n",
                                                   .status = 1},
                                         setupcase{.name = "PlainDialogueWithSeveralLogins",
                                                   .oneofficer = false,
                                                   .arguments = {},
                                                   .script = "abcd\nwarden\nNw5%\nNw5%\n",
                                                   .status = 1},
                                         setupcase{.name = "PlainDialogueChangesTheOneLogin",
                                                   .oneofficer = true,
                                                   .arguments = {},
                                                   .script = "abcd\nwarden\nNw5%\nNw5%\n",
                                                   .status = 0,
                                                   .after = {"warden"},
                                                   .user = "warden",
                                                   .password = "Nw5%",
                                                   .action = "password",
                                                   .by = "warden"},
                                         setupcase{.name = "PlainDialogueRenamesTheOneLogin",
                                                   .oneofficer = true,
                                                   .arguments = {},
                                                   .script = "abcd\nkeeper\nNw5%\nNw5%\n",
                                                   .status = 0,
                                                   .after = {"keeper"},
                                                   .user = "keeper",
                                                   .password = "Nw5%",
                                                   .action = "renamed",
                                                   .by = "warden"},
                                         setupcase{.name = "TwoOptionsAtOnce",
                                                   .oneofficer = false,
                                                   .arguments = {"--add", "--list"},
                                                   .script = "",
                                                   .status = 2}),
                         testsupport::casename());

TEST(OfficersInSetup, FirstLoginIsAddedByNoOne) {
    workdir directory;
    // There are no settings yet, so the dialogue has no current password to ask for: the name and
    // then the new password twice.
    outcome ran = runasis(directory, "warden\nabcd\nabcd\n", setup);
    ASSERT_EQ(ran.status, 0) << ran.errors;
    std::vector<std::string> trail = traillines(directory);
    ASSERT_EQ(trail.size(), 1U);
    audit::json line = parsed(trail[0]);
    EXPECT_EQ(line["action"], "added");
    EXPECT_EQ(line["user"], "warden");
    // No officer existed who could have allowed it, so the entry names none.
    EXPECT_TRUE(line["officer"].is_null());
}

TEST(OfficersInSetup, ListsTheUserNames) {
    workdir directory;
    writeofficers(directory);
    // The script is empty, so the list comes without an answer being typed.
    outcome ran = runasis(directory, "", {setup.front(), "--list"});
    EXPECT_EQ(ran.status, 0) << ran.errors;
    EXPECT_EQ(ran.output, "warden\nkeeper\n");
    EXPECT_FALSE(directory.exists(audit::trailfilename));
}

TEST(OfficersInSetup, AddMasksThePasswordsOnATerminal) {
    workdir directory;
    writeofficers(directory);
    pseudoterminal terminal(directory, {setup.front(), "--add"});
    ASSERT_TRUE(terminal.waitfor("YOUR USER NAME:"));
    // Enter on a terminal sends a carriage return, not a line break.
    terminal.type("keeper\r");
    ASSERT_TRUE(terminal.waitfor("YOUR PASSWORD:"));
    // The prompt can be on the screen before the terminal has stopped echoing; a key typed in
    // between would show and break the checks below.
    ASSERT_TRUE(terminal.waitforraw(true));
    terminal.type("Wx9!\r");
    ASSERT_TRUE(terminal.waitfor("NEW OFFICER'S USER NAME (ONE WORD):"));
    terminal.type("clerk\r");
    ASSERT_TRUE(terminal.waitfor("PASSWORD (FOUR CHARACTERS):"));
    terminal.type("Pq3#\r");
    ASSERT_TRUE(terminal.waitfor("PASSWORD AGAIN:"));
    terminal.type("Pq3#\r");
    outcome ended = terminal.finish();
    EXPECT_EQ(ended.status, 0) << ended.output;
    EXPECT_NE(ended.output.find("YOUR PASSWORD:****"), std::string::npos) << ended.output;
    EXPECT_EQ(ended.output.find("Wx9!"), std::string::npos);
    // The output covers the whole dialogue, so an echo at either entry of the new password would
    // show.
    EXPECT_EQ(ended.output.find("Pq3#"), std::string::npos);
    EXPECT_TRUE(haspassword(directory, "clerk", "Pq3#"));
}

// A file naming a user twice is malformed: prisonrec does not start.
TEST(OfficersSettings, UserNameGivenTwiceIsMalformed) {
    workdir directory;
    // The order is warden, keeper, warden: the two are not neighbours, so comparing a login with
    // just the one before it would not find them.
    writeofficers(directory, twoofficers() + testsettingstext());
    outcome ran = runasis(directory, startscript() + endsession());
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output, "");
    EXPECT_EQ(ran.errors, "prisonrec: prisonrec.conf is malformed: the user name warden is given "
                          "twice; run prisonrec-setup to set the login\n");
}

// A file of one login, as setup has always written it (or with its keys in another order), loads
// and works unchanged.
TEST(OfficersSettings, FileOfOneLoginStaysAsItWas) {
    const std::string &text = testsettingstext();
    std::size_t second = text.find('\n') + 1;
    // The first line moves to the end: lines A, B, C become B, C, A. The text must end in a line
    // break, or the last line and the moved one would run together.
    std::string reordered = text.substr(second) + text.substr(0, second);
    for (const std::string &before : {text, reordered}) {
        // A new directory for each text, so the second run does not meet the trail of the first.
        workdir directory;
        writeofficers(directory, before);
        outcome ran = runasis(directory, startscript() + endsession());
        EXPECT_EQ(ran.output, startscreen() + farewelltext());
        EXPECT_EQ(ran.status, 0) << ran.errors;
        // Logging in reads the settings and must not rewrite them, not even to put the keys in the
        // usual order.
        EXPECT_EQ(directory.read(settings::settingsfilename), before);
        EXPECT_EQ(runasis(directory, "", {setup.front(), "--list"}).output, "warden\n");
    }
}

} // namespace
