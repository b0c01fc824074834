// The benchmark library's report as usual, on standard error, and after it the table of medians
// and ratios (and the peak memory of the programs a benchmark ran, where it ran any), and the
// targets, on standard output.
#pragma once

#include "harness.hpp"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace benchsupport {

class tablereporter : public benchmark::ConsoleReporter {
public:
    // The table has the groups' rows, in order, for each record count.
    tablereporter(std::vector<std::size_t> measuredcounts, std::span<const group *const> groups);

    void ReportRuns(const std::vector<Run> &runs) override;
    void Finalize() override;

private:
    // 0 for a benchmark not measured (filtered out, or failed).
    double median(const char *operation, std::size_t count) const;
    void reporttargets() const;
    // The child's peak memory for the table, "-" where the benchmark ran none.
    std::string peak(const char *operation, std::size_t count) const;

    std::vector<std::size_t> counts;
    std::vector<row> rows;
    std::vector<faster> comparisons;
    std::map<std::string, double> medians;
};

} // namespace benchsupport
