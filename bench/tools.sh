#!/usr/bin/env bash
# Builds the benchmark of the administrator's tools in build-bench/ and runs it: the benchmark
# library's report on standard error, then the table of medians, ratios and peak memory on
# standard output. Arguments go to the benchmark (for example --records=1000,10000 for a quick
# run). The sample files, some 650 MB at 10^6 records, live in a directory under $TMPDIR (or
# /tmp) that is removed however the run ends. The build tree configures the tests too (none is
# built), as the benchmark's directory needs the test support library.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target toolsbench >/dev/null
scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
TMPDIR=$scratch build-bench/toolsbench "$@"
