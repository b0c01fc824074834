#!/usr/bin/env bash
# Fuzzes one target with libFuzzer for the given number of seconds (default 300), then merges the
# inputs that reached new code into its corpus: `dialogue` (the default) the whole dialogue, its
# corpus in tests/fuzz/corpus/dialogue; `settings` the settings parser, in tests/fuzz/corpus/settings.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
seconds=${1:-300}
target=${2:-dialogue}
case $target in
dialogue) corpusdir=corpus ;;
settings) corpusdir=settingscorpus ;;
*) echo "fuzz.sh: no target $target (dialogue or settings)" >&2; exit 1 ;;
esac
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRISONREC_SANITIZE=ON -DPRISONREC_FUZZER=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "fuzz$target"
found=$(mktemp -d)
trap 'rm -rf "$found"' EXIT
# Absolute paths: each run works in a directory of its own.
corpus=$(pwd)/tests/fuzz/$corpusdir
./build-fuzz/"fuzz$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    "$found" "$corpus"
./build-fuzz/"fuzz$target" -merge=1 "$corpus" "$found"
