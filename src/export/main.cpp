// prisonrec-export: writes the records of the working directory, every one or those chosen by
// their fields, to standard output or a file, as CSV, JSON Lines or text.
#include "admin/csv.hpp"
#include "admin/export.hpp"
#include "admin/outside.hpp"
#include "admin/select.hpp"
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"
#include "signin/signin.hpp"

#include <array>
#include <csignal>

namespace {

// The flag is true for the options whose text main reads through `value` or the `where` loop, and
// false for `for-spreadsheet`, which it only asks `has` about. Main looks the names up by the same
// spelling, so a rename has to be made in both places.
constexpr std::array<commandline::option, 5> options = {{{"format", true},
                                                         {"for-spreadsheet", false},
                                                         {"delimiter", true},
                                                         {"output", true},
                                                         {"where", true}}};

// Handed to the reading of the command line and to every refusal in main. The defaults it promises
// are settled further down, so a change there needs a change of these words too.
constexpr commandline::program described = {
    "prisonrec-export",
    "[--format=csv|jsonl|text] [--for-spreadsheet] [--delimiter=C] [--output=FILE] "
    "[--where=FIELD=TEXT|FIELD~TEXT]...",
    "Writes the whole records of filename in the current directory, in file order, to\n"
    "standard output.\n"
    "  --format=csv       CSV (RFC 4180): a header line of the field names, CRLF line ends,\n"
    "                     each field's text exactly as stored (the default)\n"
    "  --format=jsonl     one JSON object a line; bytes that are not UTF-8 become U+FFFD\n"
    "  --format=text      each record as the menu shows it, after its ID, for a person\n"
    "  --for-spreadsheet  a UTF-8 byte order mark first, every CSV field quoted, and a '\n"
    "                     before each = + - @ tab CR or ' that begins a field or follows a\n"
    "                     comma, semicolon or tab in it\n"
    "  --delimiter=C      CSV fields separated by C: , (the default), ; or tab\n"
    "  --output=FILE      write FILE whole (mode 0600) or not at all; never through a link\n"
    "  --where=FIELD=TEXT only the records whose FIELD is TEXT, letters in any case\n"
    "  --where=FIELD~TEXT only those whose FIELD holds TEXT; each --where must hold\n"
    "  --help             show this help\n"
    "  --version          show the version\n"
    "Exit status: 0 written, 1 written but --where chose no record, 2 the records could not\n"
    "be read or written.\n",
    options};

} // namespace

int main(int argc, char **argv) {
    guard::begin();
    // A file that grows past the size limit fails its write, which is reported, rather than
    // ending the export with a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    // What the lambda returns is handed to `runtool`, whose result is the exit status. The steps
    // run in a fixed order, each able to end the run: the command line, the office, the officer,
    // the choices, and the export last.
    return admin::runtool("prisonrec-export", [&] {
        commandline::arguments given;
        // A value here is the exit status to end with; an empty optional means go on, with `given`
        // filled. Coming first, it lets a command line that ends the run do so before the
        // directory or the officer is looked at.
        if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
            return *ended;
        }
        if (std::optional<int> refused = guard::inoffice("prisonrec-export")) {
            return *refused;
        }
        if (std::optional<int> refused = signin::officer("prisonrec-export")) {
            return *refused;
        }
        admin::exportchoice choice;
        std::string format = given.value("format", "csv");
        // Only jsonl and text are assigned. For csv, given or defaulted, the format stays as
        // `exportchoice` starts out, so that initial value has to remain csv. The comparison is
        // exact: `--format=CSV` is refused.
        if (format == "jsonl") {
            choice.format = admin::exportformat::jsonl;
        } else if (format == "text") {
            choice.format = admin::exportformat::text;
        } else if (format != "csv") {
            return commandline::refuse(described,
                                       "no format '" + format + "' (csv, jsonl or text)");
        }
        choice.forspreadsheet = given.has("for-spreadsheet");
        // Taken once the format is settled, so the checks below do not depend on the order in
        // which the options were typed.
        bool csv = choice.format == admin::exportformat::csv;
        if (choice.forspreadsheet && !csv) {
            return commandline::refuse(described, "--for-spreadsheet goes with CSV only");
        }
        if (given.has("delimiter")) {
            // The character is checked before the format, so a bad delimiter given with
            // `--format=text` is reported as a bad delimiter. Without the option, `exportchoice`
            // keeps its own.
            std::optional<char> delimiter = admin::delimiternamed(given.value("delimiter", ""));
            if (!delimiter) {
                return commandline::refuse(described, "--delimiter is , ; or tab");
            }
            if (!csv) {
                return commandline::refuse(described, "--delimiter goes with CSV only");
            }
            choice.delimiter = *delimiter;
        }
        choice.output = given.value("output", "");
        // An empty name is also what a missing `--output` leaves in the choice, so `--output=` has
        // to be told apart by `has` and refused here, or it would pass for no file at all.
        if (given.has("output") && choice.output.empty()) {
            return commandline::refuse(described, "--output needs a file name");
        }
        // `--where` may be repeated, so the loop goes through all the options given instead of
        // asking for one value. Two of them add two conditions, and the first that cannot be read
        // ends the run with the reason left in `problem`.
        for (const auto &[name, value] : given.options) {
            if (name != "where") {
                continue;
            }
            std::string problem;
            std::optional<admin::condition> condition = admin::readcondition(value, problem);
            if (!condition) {
                return commandline::refuse(described, problem);
            }
            choice.where.conditions.push_back(*condition);
        }
        return admin::exportrecords(choice);
    });
}
