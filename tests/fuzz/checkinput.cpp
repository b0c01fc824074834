// The check and its repair under an arbitrary data file, run in this process as prisonrec-check
// runs them.
#include "fuzz/checkinput.hpp"

#include "admin/check.hpp"
#include "audit/trail.hpp"
#include "files/changelock.hpp"
#include "fuzz/workspace.hpp"
#include "records/datafile.hpp"
#include "records/fields.hpp"
#include "records/prisoner.hpp"
#include "settings/settings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

namespace fuzzing {
namespace {

constexpr const char *report = "report";

// The settings file the check looks at too, so that only the data file differs from run to run.
void prepare() {
    files::changelock lock;
    require(
        static_cast<bool>(settings::writefile({cheaplogin("warden", "abcd")}, std::nullopt, lock)),
        "the login settings");
}

// What a run of the check printed, after requiring that it ended with a status it has and said
// nothing that could work a terminal.
std::string checked(bool repair) {
    int status = quietly(report, [repair] { return admin::checkdirectory(repair); });
    require(status == commandline::exitdone || status == commandline::exitrefused,
            "the check of a readable directory is done");
    std::string printed = readfile(report);
    require(!holdscontrol(printed), "the check prints no control character");
    return printed;
}

// The field's text: up to its first zero byte, or all of it.
std::string_view textof(std::string_view record, const records::fieldplace &place) {
    std::string_view field = record.substr(place.offset, place.width);
    return field.substr(0, field.find('\0'));
}

// Whether a line of the report begins with `start` and holds `part`: the report's own words, not a
// record's text, which stands only in the lines about a record.
bool reports(std::string_view printed, std::string_view start, std::string_view part = "") {
    for (std::size_t at = 0; at < printed.size();) {
        std::size_t end = std::min(printed.find('\n', at), printed.size());
        std::string_view line = printed.substr(at, end - at);
        if (line.starts_with(start) && line.find(part) != std::string_view::npos) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

} // namespace

bool holdscontrol(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        auto byte = static_cast<unsigned char>(text[at]);
        bool c1 = byte == 0xc2 && at + 1 < text.size() &&
                  static_cast<unsigned char>(text[at + 1]) >= 0x80 &&
                  static_cast<unsigned char>(text[at + 1]) <= 0x9f;
        if ((byte < 0x20 && byte != '\n') || byte == 0x7f || c1) {
            return true;
        }
    }
    return false;
}

void checkandrepair(std::string_view input) {
    enterworkspace("check", prepare);
    writefile(records::datafilename, input);
    ::unlink(audit::trailfilename); // each run's repair begins a trail of its own
    checked(true);
    std::string data = readfile(records::datafilename);
    std::size_t whole = input.size() / records::recordsize * records::recordsize;
    require(data.size() == whole, "the repair keeps each whole record and drops only a torn tail");
    for (std::size_t at = 0; at < whole; at += records::recordsize) {
        std::string_view before = input.substr(at, records::recordsize);
        std::string_view after = std::string_view(data).substr(at, records::recordsize);
        for (const records::fieldplace &place : records::fieldplaces) {
            std::string_view text = textof(before, place);
            require(textof(after, place) == text, "the repair keeps every field's text");
            std::string_view rest =
                after.substr(place.offset + text.size(), place.width - text.size());
            require(rest.find_first_not_of('\0') == std::string_view::npos,
                    "the repair zeroes the bytes after a field's text");
        }
    }
    std::string again = checked(false);
    require(!reports(again, "filename: a torn tail of ") &&
                !reports(again, "prisonrec-check: ", "; bytes after the text in "),
            "after the repair the check finds nothing that the repair mends");
    require(!present(records::tempfilename), "no temp is left");
}

} // namespace fuzzing
