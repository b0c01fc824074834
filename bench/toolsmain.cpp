// Times the administrator's tools against the plain file operations they cannot do without, on
// data files of 10^3 and 10^6 records; prints a table of medians, ratios and peak memory.
//
//   toolsbench [--records=1000,1000000 | --large] [benchmark flags]
//
// The table goes to standard output, the benchmark library's own report to standard error.
#include "harness.hpp"
#include "tools.hpp"

#include <array>

int main(int argc, char **argv) {
    constexpr std::array<const benchsupport::group *, 1> groups = {&benchsupport::toolsgroup};
    return benchsupport::runbenchmarks("toolsbench", argc, argv, groups, {1000, 1000000});
}
