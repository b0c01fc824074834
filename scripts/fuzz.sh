#!/usr/bin/env bash
# Fuzzes the targets with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer, each
# until it has run a million inputs or for SECONDS (default 900), at most four at a time (FUZZ_JOBS
# sets how many), then merges the inputs that reached new code into its corpus,
# tests/fuzz/corpus/TARGET. The targets: dialogue, settings, import, check, trail (all by default).
# An input that broke a rule is left in build-fuzz/found/TARGET; once the fault is mended, it
# belongs in tests/fuzz/found/TARGET, which the test command replays.
#   bash scripts/fuzz.sh [SECONDS [TARGET...]]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${fuzz_packages[@]}"
seconds=${1:-900}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(dialogue settings import check trail)
for target in "${targets[@]}"; do
    [ -d "tests/fuzz/corpus/$target" ] || {
        echo "fuzz.sh: no target $target" >&2
        exit 1
    }
done
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DPRISONREC_SANITIZE=ON -DPRISONREC_FUZZER=ON >/dev/null
cmake --build build-fuzz -j "${FUZZ_JOBS:-4}" --target "${targets[@]/#/fuzz}"
# The targets' working directories in memory where the system has it (each run writes its files),
# in one directory removed at the end: a target that breaks a rule ends without removing its own.
TMPDIR=$(mktemp -d "$( [ -d /dev/shm ] && echo /dev/shm || echo "${TMPDIR:-/tmp}")/prisonrec-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

fuzzone() {
    local target=$1
    local corpus=$PWD/tests/fuzz/corpus/$target
    local grown=$PWD/build-fuzz/grown/$target found=$PWD/build-fuzz/found/$target
    mkdir -p "$grown" "$found"
    local log=build-fuzz/fuzz-$target.log
    ./build-fuzz/"fuzz$target" -runs=1000000 -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 -artifact_prefix="$found/" "$grown" "$corpus" >"$log" 2>&1 || true
    ./build-fuzz/"fuzz$target" -merge=1 "$corpus" "$grown" >"build-fuzz/merge-$target.log" 2>&1
    # How many runs in how long, and the last status line: coverage (cov: edges, ft: features).
    local done reached
    done=$(grep -E '^Done [0-9]+ runs' "$log" | tail -1)
    reached=$(grep -E '^#[0-9]+' "$log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
    echo "$target: ${done:-stopped early}; $reached; found: $(find "$found" -type f | wc -l)"
}
export -f fuzzone
export seconds
printf '%s\n' "${targets[@]}" | xargs -P "${FUZZ_JOBS:-4}" -I{} bash -c 'fuzzone {}'
