// prisonrec-check: looks over the records of the working directory, and with --repair mends
// what it can without changing any record's text.
#include "admin/check.hpp"
#include "admin/outside.hpp"
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"
#include "signin/signin.hpp"

#include <array>

namespace {

// `read` hands the name back in `given.options`, so it must stay the one `has` is asked for below.
// With `false`, getopt_long refuses `--repair=x`, which ends the run with status 2.
constexpr std::array<commandline::option, 1> options = {{{"repair", false}}};

// `operands` keeps its default 0, so a stray word such as a directory name is refused too.
constexpr commandline::program described = {
    "prisonrec-check", "[--repair]",
    "Checks filename, temp and prisonrec.conf in the current directory: one line per finding,\n"
    "then a summary line.\n"
    "  --repair   rewrite filename whole without a torn tail and with zero bytes after each\n"
    "             field's text, and remove a temp left behind; no record or text is changed\n"
    "  --help     show this help\n"
    "  --version  show the version\n"
    "Exit status: 0 nothing wrong, 1 something found, 2 the check could not be done.\n",
    options};

} // namespace

int main(int argc, char **argv) {
    guard::begin();
    return admin::runtool("prisonrec-check", [&] {
        commandline::arguments given;
        // Read first, so that --help, --version and a wrong argument end the run before either
        // `guard::inoffice` or `signin::officer` is called.
        if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
            return *ended;
        }
        if (std::optional<int> refused = guard::inoffice("prisonrec-check")) {
            return *refused;
        }
        if (std::optional<int> refused = signin::officer("prisonrec-check")) {
            return *refused;
        }
        // Reached only when none of the three steps above gave a status.
        return admin::checkdirectory(given.has("repair"));
    });
}
