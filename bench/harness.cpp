// The samples, the registration every benchmark shares, and the run over the groups.
#include "harness.hpp"

#include "plainfile.hpp"
#include "records/datafile.hpp"
#include "records/prisoner.hpp"
#include "report.hpp"
#include "sampledata.hpp"
#include "text/text.hpp"

#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

namespace benchsupport {
namespace {

// Turns command-line arguments into a set of record counts, builds one sample directory per count,
// and runs the benchmarks of the given groups over them. runbenchmarks drives it: takecounts
// strips its own flag before the benchmark library parses the rest, then each group prepares its
// files in a sample's directory. Registration comes only after every sample exists, and the
// groups' benchmarks can go through enlist, which stores a reference to the sample and so needs it
// alive until the run ends.
constexpr int repetitions = 11;
// Seconds of timed work per repetition, so 11 repetitions come to roughly 2.2 s for each
// benchmark.
constexpr double minimumseconds = 0.2;

// The record counts: the --records=list argument, taken out of the arguments, or the given
// ones, and 10^7 after them with --large.
std::vector<std::size_t> takecounts(std::vector<char *> &arguments,
                                    std::vector<std::size_t> counts) {
    constexpr std::string_view flag = "--records=";
    constexpr std::string_view large = "--large";
    for (auto argument = arguments.begin(); argument != arguments.end(); ++argument) {
        std::string_view text = *argument;
        if (text == large) {
            counts.push_back(10000000);
            // Erasing invalidates the iterator, so the loop must end here; only the first of the
            // two flags is taken out.
            arguments.erase(argument);
            break;
        }
        if (text.substr(0, flag.size()) != flag) {
            continue;
        }
        counts.clear();
        std::string list(text.substr(flag.size()));
        // For "1000,10000" strtoul stops at the comma, next moves one past it, and the second pass
        // ends on the terminator. Zero is refused because a sample needs a last record, at index
        // records - 1.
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

// Members initialise in the order the class declares them, so last must be declared before lastid,
// and lastid before lastidinsmallletters.
sample::sample(std::size_t records)
    : count(records), last(samplerecord(records - 1)), lastid(records::fieldtext(last.id)),
      lastidinsmallletters(lastid) {
    for (char &letter : lastidinsmallletters) {
        letter = text::foldcase(letter);
    }
}

std::string nameof(const char *operation, std::size_t count) {
    return std::string(operation) + "/" + std::to_string(count);
}

void enlist(const sample &data, const char *operation,
            std::function<void(benchmark::State &, const sample &)> run) {
    // Manual timing means run must report each iteration's time itself through the state.
    benchmark::RegisterBenchmark(nameof(operation, data.count).c_str(),
                                 [run = std::move(run), &data](benchmark::State &state) {
                                     // Entered anew on every call, since interleaved repetitions
                                     // switch between samples of different sizes.
                                     testsupport::insidedir inside(data.directory);
                                     run(state, data);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(minimumseconds)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
}

// One map for the whole process, created on the first call; callers share and change it through
// the reference.
std::map<std::string, long> &childpeaks() {
    static std::map<std::string, long> peaks;
    return peaks;
}

int runbenchmarks(const char *program, int argc, char **argv, std::span<const group *const> groups,
                  std::vector<std::size_t> counts) {
    try {
        std::vector<char *> arguments(argv, argv + argc);
        counts = takecounts(arguments, std::move(counts));
        std::string interleaving = "--benchmark_enable_random_interleaving=true";
        // The vector holds a bare pointer into the string, which must therefore outlive the
        // parsing.
        arguments.insert(arguments.begin() + 1, interleaving.data());
        int count = static_cast<int>(arguments.size());
        benchmark::Initialize(&count, arguments.data());
        if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) {
            return 1;
        }

        // A deque keeps references to its elements valid while it grows at the end, as the
        // registered benchmarks require.
        std::deque<sample> samples;
        for (std::size_t records : counts) {
            const sample &data = samples.emplace_back(records);
            std::cerr << "making " << records << " records in " << data.directory.path() << "\n";
            testsupport::insidedir inside(data.directory);
            if (!writesamplefile(records::datafilename, records)) {
                fail("cannot write the data file");
            }
            for (const group *each : groups) {
                each->prepare(data);
            }
        }
        // Starts writing out the new files' dirty pages now, so that less of that work falls into
        // the timed runs.
        sync();

        for (const sample &data : samples) {
            for (const group *each : groups) {
                each->enlistall(data);
            }
        }
        tablereporter reporter(counts, groups);
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        return 0;
    } catch (const std::exception &error) {
        std::cerr << program << ": " << error.what() << "\n";
        return 1;
    }
}

} // namespace benchsupport
