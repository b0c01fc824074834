// prisonrec-export: writes every record of the working directory to standard output, as CSV
// or as JSON Lines.
#include "admin/export.hpp"
#include "admin/outside.hpp"
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"

#include <array>

namespace {

constexpr std::array<commandline::option, 2> options = {
    {{"format", true}, {"for-spreadsheet", false}}};

constexpr commandline::program described = {
    "prisonrec-export", "[--format=csv|jsonl] [--for-spreadsheet]",
    "Writes every whole record of filename in the current directory, in file order, to\n"
    "standard output.\n"
    "  --format=csv       CSV (RFC 4180): a header line of the field names, CRLF line ends,\n"
    "                     each field's text exactly as stored (the default)\n"
    "  --format=jsonl     one JSON object a line; bytes that are not UTF-8 become U+FFFD\n"
    "  --for-spreadsheet  every CSV field quoted, and a ' before each = + - @ tab or CR\n"
    "                     that begins a field or follows a comma, semicolon or tab in it\n"
    "  --help             show this help\n"
    "  --version          show the version\n"
    "Exit status: 0 written, 2 the records could not be read or written.\n",
    options};

} // namespace

int main(int argc, char **argv) {
    guard::begin();
    return admin::runtool("prisonrec-export", [&] {
        commandline::arguments given;
        if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
            return *ended;
        }
        if (std::optional<int> refused = guard::inoffice("prisonrec-export")) {
            return *refused;
        }
        admin::exportchoice choice;
        std::string format = given.value("format", "csv");
        if (format == "jsonl") {
            choice.format = admin::exportformat::jsonl;
        } else if (format != "csv") {
            return commandline::refuse(described, "no format '" + format + "' (csv or jsonl)");
        }
        choice.forspreadsheet = given.has("for-spreadsheet");
        if (choice.forspreadsheet && choice.format != admin::exportformat::csv) {
            return commandline::refuse(described, "--for-spreadsheet goes with CSV only");
        }
        return admin::exportrecords(choice);
    });
}
