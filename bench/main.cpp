// Times each way the screens touch the data file against the plain file operations it cannot
// do without, on data files of 10^3 to 10^6 records, and the same lookup in SQLite; prints a
// table of the medians and their ratios. --large adds 10^7 records (3.86 GB, and as much again
// while a delete runs; some five minutes more), without the SQLite lookups, whose database of that
// size would take longer to fill than the rest of the run.
//
// Every measurement starts from a warm page cache (the file is read through once before it is
// timed, on both sides alike), times only the operation itself (manual timing: restoring the
// file between iterations is left out), and is repeated, the repetitions of all benchmarks
// shuffled together so that a drift in the machine's speed falls on both sides alike.
//
//   datafilebench [--records=1000,10000 | --large] [benchmark flags]
//
// The table goes to standard output, the benchmark library's own report to standard error.
#include "harness.hpp"
#include "operations.hpp"
#include "sqlite.hpp"

#include <array>

int main(int argc, char **argv) {
    // The groups, in the order of their rows in the table.
    constexpr std::array<const benchsupport::group *, 2> groups = {&benchsupport::operationsgroup,
                                                                   &benchsupport::sqlitegroup};
    return benchsupport::runbenchmarks("datafilebench", argc, argv, groups,
                                       {1000, 10000, 100000, 1000000});
}
