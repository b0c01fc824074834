// The trail's readers and its appender under arbitrary bytes, run in this process as
// prisonrec-audit and the programs that append run them.
#include "fuzz/trailinput.hpp"

#include "admin/import.hpp"
#include "audit/entry.hpp"
#include "audit/trail.hpp"
#include "fuzz/checkinput.hpp"
#include "fuzz/workspace.hpp"
#include "records/datafile.hpp"
#include "review/review.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzzing {
namespace {

constexpr const char *shown = "shown";

// The data file and a trail of its import and a login, as the programs wrote them.
std::string olddata;
std::string oldtrail;

// Appends the event to the trail of the working directory, as a change of the program would.
bool append(const audit::event &what) {
    int data = ::open(records::datafilename, O_RDONLY | O_CLOEXEC);
    audit::trail trail;
    bool kept = trail.open({"warden", "prisonrec"}, data) && trail.note(what);
    trail.close();
    if (data >= 0) {
        ::close(data);
    }
    return kept;
}

void prepare() {
    writefile("in.csv", "id,name\nA1,One\nB2,\"Two, Jr\"\nC3,Three\n");
    require(quietly(shown,
                    [] {
                        return admin::importrecords({"in.csv", false});
                    }) == commandline::exitdone &&
                append(audit::loginevent("warden")),
            "the fixture's import and login");
    olddata = readfile(records::datafilename);
    oldtrail = readfile(audit::trailfilename);
}

// Every selection of the text view, and the lines as stored.
std::vector<review::selection> selections() {
    std::vector<review::selection> all(6);
    all[1].id = "A1";
    all[2].officer = "warden";
    all[3].since = "2000-01-01";
    all[4].asstored = true;
    all[5].id = "B2";
    all[5].asstored = true;
    return all;
}

// Runs every reader over the trail as it stands; each text view printed no control character.
void readevery() {
    static const std::vector<review::selection> chosenones = selections();
    for (const review::selection &chosen : chosenones) {
        int status = quietly(shown, [&] { return review::printtrail(chosen); });
        require(status >= commandline::exitdone && status <= commandline::exitfailed,
                "a reader ends with a status it has");
        if (!chosen.asstored) {
            require(!holdscontrol(readfile(shown)), "the text view prints no control character");
        }
    }
}

int verified() {
    return quietly(shown, [] { return review::verifytrail(); });
}

// The input's bytes mixed into a number (FNV-1a), the same on every system, so that an input
// picks the same byte wherever it is replayed.
std::uint64_t mix(std::string_view input) {
    std::uint64_t hash = 0xcbf29ce484222325;
    for (char byte : input) {
        hash = (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3;
    }
    return hash;
}

// The trail read as it is, then appended to.
void hostiletrail(std::string_view input) {
    writefile(records::datafilename, olddata);
    writefile(audit::trailfilename, input);
    readevery();
    verified();
    bool appended = append(audit::loginevent("warden"));
    std::string after = readfile(audit::trailfilename);
    if (!appended) {
        require(after == input, "a refused append leaves the trail as it was");
        return;
    }
    // A last line without its line break is a write cut short, which the append cuts away.
    std::string_view whole = input.substr(0, input.rfind('\n') + 1);
    require(after.starts_with(whole) && after.size() > whole.size() && after.back() == '\n',
            "an append keeps every whole line there was and ends its own");
    std::string_view added = std::string_view(after).substr(whole.size());
    require(std::count(added.begin(), added.end(), '\n') == 1, "an append adds one line");
}

// The input typed at the login, written into the programs' trail, which then verifies; and a
// byte of it changed.
void typedtext(std::string_view input) {
    writefile(records::datafilename, olddata);
    writefile(audit::trailfilename, oldtrail);
    std::string_view typed = input.substr(0, std::min<std::size_t>(input.find('\n'), 64));
    require(append(audit::loginrefusedevent(typed)), "a refused login is noted");
    require(verified() == commandline::exitdone, "a trail the programs wrote verifies");
    readevery();
    std::string trail = readfile(audit::trailfilename);
    // A byte of a line before the last, changed to another.
    std::size_t beforelast = trail.rfind('\n', trail.size() - 2) + 1;
    auto at = static_cast<std::size_t>(mix(input) % beforelast);
    auto by = static_cast<unsigned char>(input.empty() ? 1 : input.back());
    trail[at] = static_cast<char>(static_cast<unsigned char>(trail[at]) ^ (by == 0 ? 1 : by));
    writefile(audit::trailfilename, trail);
    std::size_t line =
        1 + static_cast<std::size_t>(
                std::count(trail.begin(), trail.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    require(verified() == commandline::exitrefused, "a changed byte is found");
    require(readfile(shown).find("line " + std::to_string(line) + ":") != std::string::npos,
            "a changed byte's line is named");
}

} // namespace

void readtrail(std::string_view input) {
    enterworkspace("trail", prepare);
    hostiletrail(input);
    typedtext(input);
}

} // namespace fuzzing
