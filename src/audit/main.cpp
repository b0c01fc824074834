// prisonrec-audit: reads the trail "prisonrec.audit" of the working directory: prints it, shows a
// record's history, verifies it against itself and the data file, and puts back what a delete
// removed.
#include "commandline/commandline.hpp"
#include "guard/guard.hpp"
#include "review/review.hpp"
#include "signin/signin.hpp"

#include <malloc.h>

#include <array>
#include <charconv>
#include <cstdio>
#include <new>

namespace {

// Turns a command line into one of three jobs on the trail: verifying it, restoring a delete, or
// printing a selection of it. run reads the options first, then passes two gates, the office check
// and the officer's sign-in, each of which may end the run with its own exit status. Only after
// both does it check how the options combine and what their values are, and hand over to the
// review functions. main carries the status out and turns exhausted memory into a failure status.
constexpr std::array<commandline::option, 6> options = {{{"format", true},
                                                         {"id", true},
                                                         {"officer", true},
                                                         {"since", true},
                                                         {"verify", false},
                                                         {"restore", true}}};

// The usage and help repeat the options by hand, so an option added to the table above has to be
// written here too.
constexpr commandline::program described = {
    "prisonrec-audit",
    "[--format=text|jsonl] [--id ID] [--officer NAME] [--since TIME] | --verify | --restore SEQ",
    "Reads prisonrec.audit, the trail of every change to the records in the current directory.\n"
    "  --format=F     text (the default): one event a line, newest last; jsonl: as stored\n"
    "  --id ID        only the events of that record, and in text each version of it\n"
    "  --officer NAME only the events of that officer\n"
    "  --since TIME   only the events from then on (YYYY-MM-DD or YYYY-MM-DDTHH:MM:SSZ, UTC)\n"
    "  --verify       check the trail's chain and filename against the trail\n"
    "  --restore SEQ  put back the records removed by the delete #SEQ\n"
    "  --help         show this help\n"
    "  --version      show the version\n"
    "Exit status: 0 all agrees or done, 1 something found or refused, 2 could not be done.\n",
    options};

} // namespace

namespace {

// The command given, carried out.
int run(int argc, char **argv) {
    guard::begin();
    // One malloc arena for every thread: each arena of its own takes 64 MB of address space, which
    // a limited run cannot spare for the verification's threads.
    mallopt(M_ARENA_MAX, 1);
    commandline::arguments given;
    // A number returned here is the exit status to end with; nothing means go on. The two gates
    // below answer in the same way.
    if (std::optional<int> ended = commandline::read(argc, argv, described, given)) {
        return *ended;
    }
    if (std::optional<int> refused = guard::inoffice("prisonrec-audit")) {
        return *refused;
    }
    if (std::optional<int> refused = signin::officer("prisonrec-audit")) {
        return *refused;
    }
    bool selecting =
        given.has("format") || given.has("id") || given.has("officer") || given.has("since");
    // The three truth values are added as numbers. --format with --id is one selection and gives
    // 1; --verify with --id gives 2 and is refused. No option at all gives 0 and prints the whole
    // trail as text.
    if (given.has("verify") + given.has("restore") + selecting > 1) {
        return commandline::refuse(described,
                                   "--verify, --restore and the selection go one at a time");
    }
    if (given.has("verify")) {
        return review::verifytrail();
    }
    if (given.has("restore")) {
        std::string text = given.value("restore", "");
        std::uint64_t seq = 0;
        auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), seq);
        // The number must take up the whole text: "12x" stops early, an empty text, "+5" or "-5"
        // is no number to from_chars, and one too large for 64 bits is reported as a problem. 0 is
        // refused since an entry's seq starts at 1.
        if (problem != std::errc() || end != text.data() + text.size() || seq == 0) {
            return commandline::refuse(described, "--restore takes a line's seq: " + text);
        }
        return review::restoredelete(seq);
    }
    review::selection chosen;
    std::string format = given.value("format", "text");
    if (format != "text" && format != "jsonl") {
        return commandline::refuse(described, "unknown format: " + format);
    }
    chosen.asstored = format == "jsonl";
    // Set only when the option was given, so that an empty ID asked for differs from no ID asked
    // for.
    if (given.has("id")) {
        chosen.id = given.value("id", "");
    }
    if (given.has("officer")) {
        chosen.officer = given.value("officer", "");
    }
    if (given.has("since")) {
        chosen.since = given.value("since", "");
        // Checked before anything is printed, so a malformed time ends as a refused command line.
        if (!review::sincevalid(*chosen.since)) {
            return commandline::refuse(described, "--since takes YYYY-MM-DD[THH:MM[:SS[Z]]]: " +
                                                      *chosen.since);
        }
    }
    return review::printtrail(chosen);
}

} // namespace

// Only exhausted memory is caught here; any other exception that leaves run ends the process.
int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        // Written without allocating: there may be nothing left to allocate.
        std::fputs("prisonrec-audit: the memory ran out\n", stderr);
        return commandline::exitfailed;
    }
}
