// Reading the command line, and the answers to --help, --version and a wrong argument.
#include "commandline/commandline.hpp"

#include "commandline/exitstatus.hpp"
#include "files/error.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace commandline {
namespace {

constexpr int helpcode = 1000;
constexpr int versioncode = 1001;

void put(std::FILE *stream, const std::string &text) { std::fputs(text.c_str(), stream); }

// Writes an answer on standard output: `exitdone` once it is out, `exitrefused` with one
// line on standard error when it cannot be written.
int answer(const program &described, const std::string &text) {
    put(stdout, text);
    if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) {
        return exitdone;
    }
    files::error failed =
        files::posixerror("the answer cannot be written to standard output", "", errno);
    put(stderr, std::string(described.name) + ": " + files::describe(failed) + "\n");
    return exitrefused;
}

// The argument getopt_long has just refused. It permutes the command line, so the refused one
// is not where the scan stood before: a long option is the word just passed, a short one the
// character it names.
std::string refusedargument(char **argv) {
    std::string passed = optind > 0 ? argv[optind - 1] : "";
    if (passed.starts_with("--") || optopt == 0) {
        return passed;
    }
    return std::string("-") + static_cast<char>(optopt);
}

std::string usageline(const program &described) {
    std::string line = "usage: ";
    line += described.name;
    if (*described.usage != '\0') {
        line += ' ';
        line += described.usage;
    }
    return line;
}

} // namespace

bool arguments::has(std::string_view name) const {
    return std::ranges::any_of(options,
                               [name](const auto &option) { return option.first == name; });
}

std::string arguments::value(std::string_view name, std::string_view otherwise) const {
    std::string found(otherwise);
    for (const auto &[given, value] : options) {
        if (given == name) {
            found = value;
        }
    }
    return found;
}

int refuse(const program &described, std::string_view why) {
    put(stderr, std::string(described.name) + ": " + std::string(why) + "; " +
                    usageline(described) + " (see --help)\n");
    return exitfailed;
}

std::optional<int> read(int argc, char **argv, const program &described, arguments &given) {
    std::vector<::option> table;
    for (std::size_t at = 0; at < described.options.size(); ++at) {
        const option &each = described.options[at];
        table.push_back({each.name, each.takesvalue ? required_argument : no_argument, nullptr,
                         static_cast<int>(at)});
    }
    table.push_back({"help", no_argument, nullptr, helpcode});
    table.push_back({"version", no_argument, nullptr, versioncode});
    table.push_back({nullptr, 0, nullptr, 0});
    // The program says what was wrong itself, in one line; getopt_long says nothing.
    opterr = 0;
    optind = 1;
    for (;;) {
        int found = getopt_long(argc, argv, "", table.data(), nullptr);
        if (found == -1) {
            break;
        }
        if (found == helpcode) {
            return answer(described, usageline(described) + "\n" + described.help);
        }
        if (found == versioncode) {
            return answer(described, std::string(described.name) + " " + PRISONREC_VERSION + "\n");
        }
        if (found == '?' || found == ':') {
            return refuse(described, "cannot take the argument '" + refusedargument(argv) + "'");
        }
        const option &each = described.options[static_cast<std::size_t>(found)];
        given.options.emplace_back(each.name, optarg != nullptr ? optarg : "");
    }
    for (int at = optind; at < argc; ++at) {
        given.operands.emplace_back(argv[at]);
    }
    if (given.operands.size() > described.operands) {
        return refuse(described,
                      "cannot take the argument '" + given.operands[described.operands] + "'");
    }
    if (given.operands.size() < described.operands) {
        return refuse(described, "needs more arguments");
    }
    return std::nullopt;
}

} // namespace commandline
