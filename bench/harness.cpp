// The samples and the registration every benchmark shares.
#include "harness.hpp"

#include "records/prisoner.hpp"
#include "sampledata.hpp"

#include <utility>

namespace benchsupport {
namespace {

constexpr int repetitions = 11;
constexpr double minimumseconds = 0.2;

} // namespace

sample::sample(std::size_t records)
    : count(records), last(samplerecord(records - 1)), lastid(records::fieldtext(last.id)),
      lastidinsmallletters(lastid) {
    for (char &letter : lastidinsmallletters) {
        letter = records::foldcase(letter);
    }
}

std::string nameof(const char *operation, std::size_t count) {
    return std::string(operation) + "/" + std::to_string(count);
}

void enlist(const sample &data, const char *operation,
            std::function<void(benchmark::State &, const sample &)> run) {
    benchmark::RegisterBenchmark(nameof(operation, data.count).c_str(),
                                 [run = std::move(run), &data](benchmark::State &state) {
                                     testsupport::insidedir inside(data.directory);
                                     run(state, data);
                                 })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(minimumseconds)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(true);
}

} // namespace benchsupport
