// What every group of benchmarks shares: the samples they run on, how a group hands the driver
// its benchmarks and its lines of the table, and the timing loop.
//
// A group is one file defining a `group`; main.cpp lists the groups, and for each sample asks
// each group in turn to prepare its files and to enlist its benchmarks. The table shows the
// groups' rows in the same order, so a new group adds rows after those already there.
#pragma once

#include "records/prisoner.hpp"
#include "support/workdir.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace benchsupport {

// A data file of `count` sample records in a directory of its own, and whatever the groups put
// beside it.
struct sample {
    // Makes the directory, empty; the driver writes the data file into it.
    explicit sample(std::size_t records);

    std::size_t count;
    testsupport::workdir directory;
    records::prisoner last; // the record every lookup looks for
    std::string lastid;
    std::string lastidinsmallletters;
};

// A line of the table: an operation beside its baseline, each by the name it is enlisted under.
struct row {
    const char *operation;
    const char *description; // what the table calls it
    const char *baseline;
    const char *baselinedescription;
    double target; // the largest ratio allowed at the largest size, or 0
};

// A target that one operation be faster than another at the largest size.
struct faster {
    const char *operation;
    const char *other;
    const char *otherdescription; // as the targets name it
};

struct group {
    // Makes the files the group's benchmarks need beside the data file; the sample's directory
    // is the working directory.
    void (*prepare)(const sample &data);
    // Registers the group's benchmarks on the sample, each through `enlist`.
    void (*enlistall)(const sample &data);
    std::span<const row> rows;
    std::span<const faster> comparisons;
};

// The name a benchmark is registered and reported under: its operation and the record count.
std::string nameof(const char *operation, std::size_t count);

// Registers the operation on the sample, with the timing every benchmark has: manual time
// (see measure), in microseconds, repeated, only the aggregates reported. The benchmark runs
// with the sample's directory as the working directory.
void enlist(const sample &data, const char *operation,
            std::function<void(benchmark::State &, const sample &)> run);

// Times `operation` in every iteration, and runs `restore` untimed after it; either returns
// false to stop the benchmark with an error.
template <typename timedpart, typename untimedpart>
void measure(benchmark::State &state, timedpart &&operation, untimedpart &&restore) {
    using timer = std::chrono::steady_clock;
    for (auto _ : state) {
        timer::time_point start = timer::now();
        bool done = operation();
        timer::time_point end = timer::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        if (!done) {
            state.SkipWithError("the operation did not do what it should");
            return;
        }
        if (!restore()) {
            state.SkipWithError("the file could not be restored");
            return;
        }
    }
}

// The restore of an operation that leaves the files as they were.
inline bool nothing() { return true; }

// The highest peak resident memory, in KiB, of the programs each benchmark ran as children, by
// the benchmark's name; the table shows it for the benchmarks that have one.
std::map<std::string, long> &childpeaks();

// The whole run of a benchmark program over the groups: the record counts taken from
// --records=list (or `counts`, and 10^7 after them with --large), a sample of each count, the
// benchmarks, the table. Its exit status; a failure is one line on standard error after the
// program's name.
int runbenchmarks(const char *program, int argc, char **argv, std::span<const group *const> groups,
                  std::vector<std::size_t> counts);

} // namespace benchsupport
