// prisonrec-import: adds the records of a CSV file to the data file of the working directory.
#include "admin/csv.hpp"
#include "admin/import.hpp"
#include "admin/outside.hpp"
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"
#include "signin/signin.hpp"

#include <array>

namespace {

// The flag after each name says whether the option takes a value: only delimiter does, as in
// --delimiter=C, and the other three are simply present or absent.
constexpr std::array<commandline::option, 4> options = {
    {{"truncate", false}, {"from-spreadsheet", false}, {"delimiter", true}, {"dry-run", false}}};

constexpr commandline::program described = {
    "prisonrec-import", "[--truncate] [--from-spreadsheet] [--delimiter=C] [--dry-run] FILE|-",
    "Adds the rows of a CSV file (- for standard input) to filename in the current directory.\n"
    "The header line names the columns, in any order and letter case: id (required), name, age,\n"
    "gender, weight, height, haircolor, eyecolor, crime, place, court, lawyer, conviction,\n"
    "startdate, enddate, contact, relation, phone; its fields are separated by commas,\n"
    "semicolons or tabs, whichever splits it into those names. Every row is checked first; any\n"
    "refused row, and nothing is written.\n"
    "  --truncate          cut a field too long for its width at a character boundary, not\n"
    "                      refuse it\n"
    "  --from-spreadsheet  take back the ' that prisonrec-export --for-spreadsheet put before\n"
    "                      a cell's text\n"
    "  --delimiter=C       the fields are separated by C: , ; or tab\n"
    "  --dry-run           check every row and say what would be added; write nothing\n"
    "  --help              show this help\n"
    "  --version           show the version\n"
    "Exit status: 0 added (or would be), 1 rows refused, 2 the input could not be read or the\n"
    "file written.\n",
    options, 1};

} // namespace

int main(int argc, char **argv) {
    // Comes before the command line is read and outside the tool's wrapper: a guarded run needs
    // descriptors 0 to 2 open, the umask set and the environment cut down before any file is
    // opened.
    guard::begin();
    return admin::runtool("prisonrec-import", [&] {
        commandline::arguments given;
        // A status here ends the run, as after --help; coming before the directory check, this
        // lets help be shown outside an office too.
        if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
            return *ended;
        }
        // Must pass before sign-in and import, so that a guarded run in a directory others can
        // write to ends before either is called. Unguarded, it yields nothing and the run goes on.
        if (std::optional<int> refused = guard::inoffice("prisonrec-import")) {
            return *refused;
        }
        if (std::optional<int> refused = signin::officer("prisonrec-import")) {
            return *refused;
        }
        // Taking the front operand has no check of its own: it relies on the command line having
        // been refused above when FILE is absent.
        admin::importchoice choice{.source = given.operands.front(),
                                   .truncate = given.has("truncate"),
                                   .fromspreadsheet = given.has("from-spreadsheet"),
                                   .delimiter = std::nullopt,
                                   .dryrun = given.has("dry-run")};
        // An empty delimiter means none was chosen, leaving the header line to decide. An unknown
        // name gives the same empty value, so it is refused here: --delimiter=x must end the run,
        // not fall back to detection.
        if (given.has("delimiter")) {
            choice.delimiter = admin::delimiternamed(given.value("delimiter", ""));
            if (!choice.delimiter) {
                return commandline::refuse(described, "--delimiter is , ; or tab");
            }
        }
        return admin::importrecords(choice);
    });
}
