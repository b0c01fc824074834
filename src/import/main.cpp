// prisonrec-import: adds the records of a CSV file to the data file of the working directory.
#include "admin/import.hpp"
#include "admin/outside.hpp"
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"

#include <array>

namespace {

constexpr std::array<commandline::option, 1> options = {{{"truncate", false}}};

constexpr commandline::program described = {
    "prisonrec-import", "[--truncate] FILE|-",
    "Adds the rows of a CSV file (- for standard input) to filename in the current directory.\n"
    "The header line names the columns, in any order: id (required), name, age, gender, weight,\n"
    "height, haircolor, eyecolor, crime, place, court, lawyer, conviction, startdate, enddate,\n"
    "contact, relation, phone. Every row is checked first; any refused row, and nothing is\n"
    "written.\n"
    "  --truncate  cut a field too long for its width at a character boundary, not refuse it\n"
    "  --help      show this help\n"
    "  --version   show the version\n"
    "Exit status: 0 added, 1 rows refused, 2 the input could not be read or the file written.\n",
    options, 1};

} // namespace

int main(int argc, char **argv) {
    guard::begin();
    return admin::runtool("prisonrec-import", [&] {
        commandline::arguments given;
        if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
            return *ended;
        }
        if (std::optional<int> refused = guard::inoffice("prisonrec-import")) {
            return *refused;
        }
        return admin::importrecords({given.operands.front(), given.has("truncate")});
    });
}
