#!/usr/bin/env bash
# Builds and runs every test: once with warnings as errors, once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, then checks the sources with clang-tidy (.clang-tidy) and that every
# source is laid out as scripts/format.sh lays it out.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}"
jobs=$(nproc)

run_tests() {
    local tree=$1
    shift
    cmake -S . -B "$tree" -DBUILD_TESTING=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
    cmake --build "$tree" -j "$jobs"
    ctest --test-dir "$tree" --output-on-failure -j "$jobs"
}

echo "== build with warnings as errors, and its tests"
run_tests build -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== the same tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run_tests build-sanitize -DCMAKE_BUILD_TYPE=Debug -DPRISONREC_SANITIZE=ON

echo "== clang-tidy"
# The sanitized tree's compile_commands.json says how each source is compiled (its Debug build
# has no link-time optimisation, whose flags clang does not take).
run-clang-tidy -quiet -p build-sanitize -j "$jobs" "$(pwd)/(src|tests|bench)/" \
    >build-sanitize/clang-tidy.log 2>&1 || {
    grep -E 'error:|warning:' build-sanitize/clang-tidy.log >&2 || cat build-sanitize/clang-tidy.log >&2
    exit 1
}
echo "clang-tidy: no finding"

echo "== source format"
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
echo "format: every source as .clang-format lays it out"
