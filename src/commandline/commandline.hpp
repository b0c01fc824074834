// The command line of every program of the project, read with the C library's getopt_long:
// --help prints the usage and what each option does on standard output, --version the name and
// version, both ending the program with status 0 (1, with one line on standard error, when the
// answer cannot be written); anything the program does not take prints one line on standard
// error, naming the argument and the usage, and ends it with status 2.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace commandline {

// An option the program takes besides --help and --version: `--name` or `--name=VALUE`.
struct option {
    const char *name;
    bool takesvalue;
};

struct program {
    const char *name;  // as it is installed, "prisonrec-check"
    const char *usage; // the arguments after the name, "[--repair]"
    const char *help;  // the lines after the usage line: what it does, each option
    std::span<const option> options;
    std::size_t operands = 0; // how many operands it needs: exactly this many
};

// What was given: the options by name, in order, with their values, and the operands.
struct arguments {
    std::vector<std::pair<std::string, std::string>> options;
    std::vector<std::string> operands;

    bool has(std::string_view name) const;
    // The value of the last such option, or `otherwise`.
    std::string value(std::string_view name, std::string_view otherwise) const;
};

// Reads the command line. Nothing when the program is to go on; otherwise the status it is to
// end with at once, the answer (help, version or the line of usage) already printed.
std::optional<int> read(int argc, char **argv, const program &described, arguments &given);

// Prints the line for an argument the program cannot take and gives the status to end with:
// for a value that only the program itself can judge, such as an unknown format.
int refuse(const program &described, std::string_view why);

} // namespace commandline
