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
#include "plainfile.hpp"
#include "records/datafile.hpp"
#include "report.hpp"
#include "sampledata.hpp"
#include "sqlite.hpp"
#include "support/workdir.hpp"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using benchsupport::group;

// The groups, in the order of their rows in the table.
constexpr std::array<const group *, 2> groups = {&benchsupport::operationsgroup,
                                                 &benchsupport::sqlitegroup};

// The record counts: the --records=list argument, taken out of the arguments, or the four, and
// 10^7 after them with --large.
std::vector<std::size_t> takecounts(std::vector<char *> &arguments) {
    std::vector<std::size_t> counts = {1000, 10000, 100000, 1000000};
    constexpr std::string_view flag = "--records=";
    constexpr std::string_view large = "--large";
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        std::string_view text = *argument;
        if (text == large) {
            counts.push_back(10000000);
            arguments.erase(argument);
            break;
        }
        if (text.substr(0, flag.size()) != flag) {
            continue;
        }
        counts.clear();
        std::string list(text.substr(flag.size()));
        for (char *next = list.data(); *next != '\0';) {
            char *end = nullptr;
            unsigned long count = std::strtoul(next, &end, 10);
            if (end == next || count == 0 || (*end != ',' && *end != '\0')) {
                throw std::runtime_error("--records takes counts separated by commas");
            }
            counts.push_back(count);
            next = *end == ',' ? end + 1 : end;
        }
        arguments.erase(argument);
        break;
    }
    return counts;
}

} // namespace

int main(int argc, char **argv) {
    try {
        std::vector<char *> arguments(argv, argv + argc);
        std::vector<std::size_t> counts = takecounts(arguments);
        std::string interleaving = "--benchmark_enable_random_interleaving=true";
        arguments.insert(arguments.begin() + 1, interleaving.data());
        int count = static_cast<int>(arguments.size());
        benchmark::Initialize(&count, arguments.data());
        if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
            return 1;
        }

        std::deque<benchsupport::sample> samples;
        for (std::size_t records : counts) {
            const benchsupport::sample &data = samples.emplace_back(records);
            std::cerr << "making " << records << " records in " << data.directory.path() << "\n";
            testsupport::insidedir inside(data.directory);
            if (!benchsupport::writesamplefile(records::datafilename, records)) {
                benchsupport::fail("cannot write the data file");
            }
            for (const group *each : groups) {
                each->prepare(data);
            }
        }
        sync();

        for (const benchsupport::sample &data : samples) {
            for (const group *each : groups) {
                each->enlistall(data);
            }
        }
        benchsupport::tablereporter reporter(counts, groups);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception &error) {
        std::cerr << "datafilebench: " << error.what() << "\n";
        return 1;
    }
}
