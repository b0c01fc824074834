#!/usr/bin/env bash
# Fuzzes the dialogue with libFuzzer for the given number of seconds (default 300), then merges
# the inputs that reached new code into the corpus kept in tests/fuzz/corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
seconds=${1:-300}
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRISONREC_SANITIZE=ON -DPRISONREC_FUZZER=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzzdialogue
found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
# Absolute paths: each run works in a directory of its own.
corpus=$(pwd)/tests/fuzz/corpus
./build-fuzz/fuzzdialogue -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    "$found" "$corpus"
./build-fuzz/fuzzdialogue -merge=1 "$corpus" "$found"
