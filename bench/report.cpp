// The table of medians, from the median aggregates of the runs, and the targets under it, as
// Markdown: bench/run.sh --docs puts this output into docs/performance.md as it is, so the
// targets stated there are the ones checked here.
#include "report.hpp"

#include <array>
#include <cstdio>
#include <iostream>
#include <utility>

namespace benchsupport {
namespace {

// A median for the table; 0 stands for one not measured.
std::string duration(double seconds) {
    // Takes seconds and picks the unit before rounding: 0.00025 gives "250.0 us" and 0.0125 gives
    // "12.50 ms", while 0.00099996 still gives "1000.0 us".
    std::array<char, 32> text{};
    if (seconds == 0) {
        return "-";
    }
    if (seconds < 1e-3) {
        std::snprintf(text.data(), text.size(), "%.1f us", seconds * 1e6);
    } else if (seconds < 1) {
        std::snprintf(text.data(), text.size(), "%.2f ms", seconds * 1e3);
    } else {
        std::snprintf(text.data(), text.size(), "%.3f s", seconds);
    }
    return text.data();
}

std::string ratio(double value) {
    std::array<char, 32> text{};
    std::snprintf(text.data(), text.size(), "%.2f", value);
    return text.data();
}

} // namespace

tablereporter::tablereporter(std::vector<std::size_t> measuredcounts,
                             std::span<const group *const> groups)
    : counts(std::move(measuredcounts)) {
    // Groups are flattened in the order given, which becomes the row order. The copied rows still
    // point at the groups' strings, so those must outlive the reporter.
    for (const group *each : groups) {
        rows.insert(rows.end(), each->rows.begin(), each->rows.end());
        comparisons.insert(comparisons.end(), each->comparisons.begin(), each->comparisons.end());
    }
    // The console reporter would otherwise write to standard output, which has to carry nothing
    // but the Markdown.
    SetOutputStream(&std::cerr);
    SetErrorStream(&std::cerr);
}

void tablereporter::ReportRuns(const std::vector<Run> &runs) {
    for (const Run &run : runs) {
        // Single repetitions and the other aggregates are passed over, as are failed runs; a
        // benchmark without an entry later reads as 0.
        if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" &&
            !run.error_occurred) {
            // The adjusted time is in the run's own unit, and the division turns it into seconds:
            // 250 us / 1e6 = 0.00025. The key must be the text nameof gives, since median looks it
            // up by that.
            medians[run.run_name.function_name] =
                run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        }
    }
    ConsoleReporter::ReportRuns(runs);
}

void tablereporter::Finalize() {
    ConsoleReporter::Finalize();
    // Decided once for the whole table, so that the header, the separator and every row have the
    // same number of columns.
    bool peaks = !childpeaks().empty();
    std::cout << "| records | operation | median | baseline | baseline median | ratio |"
              << (peaks ? " peak memory |" : "") << "\n"
              << "|---:|---|---:|---|---:|---:|" << (peaks ? "---:|" : "") << "\n";
    for (std::size_t count : counts) {
        for (const row &each : rows) {
            double measured = median(each.operation, count);
            double baseline = median(each.baseline, count);
            // A ratio needs both medians; the test for 0 also keeps a missing baseline from being
            // divided by.
            std::cout << "| " << count << " | " << each.description << " | " << duration(measured)
                      << " | " << each.baselinedescription << " | " << duration(baseline) << " | "
                      << (measured == 0 || baseline == 0 ? "-" : ratio(measured / baseline))
                      << " |";
            if (peaks) {
                std::cout << " " << peak(each.operation, count) << " |";
            }
            std::cout << "\n";
        }
    }
    reporttargets();
}

std::string tablereporter::peak(const char *operation, std::size_t count) const {
    auto found = childpeaks().find(nameof(operation, count));
    return found == childpeaks().end() ? "-" : std::to_string(found->second) + " KiB";
}

double tablereporter::median(const char *operation, std::size_t count) const {
    auto found = medians.find(nameof(operation, count));
    return found == medians.end() ? 0 : found->second;
}

void tablereporter::reporttargets() const {
    // Takes the last count as the largest and, further down, the first as the smallest, so counts
    // must be in ascending order and not empty.
    std::size_t largest = counts.back();
    std::cout << "\nTargets (set for 10^6 records), at " << largest << " records:\n\n";
    for (const row &each : rows) {
        double measured = median(each.operation, largest);
        double baseline = median(each.baseline, largest);
        // A row without a target, or with either side not measured, gets no line at all instead of
        // a false verdict.
        if (each.target == 0 || measured == 0 || baseline == 0) {
            continue;
        }
        double value = measured / baseline;
        // The verdict compares the unrounded ratio: 1.254 against a target of 1.25 prints as 1.25
        // and is still NOT MET.
        std::cout << "- " << each.operation << ": " << ratio(value) << " x its baseline, at most "
                  << ratio(each.target) << ": " << (value <= each.target ? "met" : "NOT MET");
        auto smallest = childpeaks().find(nameof(each.operation, counts.front()));
        auto biggest = childpeaks().find(nameof(each.operation, largest));
        // With a single count both lookups find the same entry and the growth would be 0, so it is
        // left out.
        if (counts.size() > 1 && smallest != childpeaks().end() && biggest != childpeaks().end()) {
            std::cout << "; peak memory " << biggest->second - smallest->second
                      << " KiB more than at " << counts.front() << " records";
        }
        std::cout << "\n";
    }
    for (const faster &each : comparisons) {
        double measured = median(each.operation, largest);
        double other = median(each.other, largest);
        // An unmeasured side reads as 0 and would seem the faster one, so both must be present.
        // Equal medians count as NOT MET.
        if (measured != 0 && other != 0) {
            std::cout << "- " << each.operation << " " << duration(measured) << " against "
                      << each.otherdescription << " " << duration(other) << ": "
                      << (measured < other ? "met" : "NOT MET") << "\n";
        }
    }
}

} // namespace benchsupport
