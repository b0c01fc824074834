#!/usr/bin/env bash
# The targets set beside other programs, each measured beside its baseline in this one run:
#   - prisonrec-import of 10^6 rows beside the import of commit 51270f1 (the last before the trail)
#     and beside the sqlite3 shell's .import of the same CSV;
#   - the import of 32 MB of empty lines between two rows beside that of a 32 MB ordinary CSV;
#   - the screens' edit, add and delete at 10^6 records (build-bench/datafilebench) beside those
#     of commit 51270f1 (its own datafilebench).
#
#   bench/sidebyside.sh
#
# Commit 51270f1 is checked out into a git worktree in a fresh directory under $TMPDIR (or /tmp)
# and built there; the worktree and the directory are removed however the run ends. Each import
# runs into an empty directory, from a warm page cache, interleaved with its baselines, 5 times;
# the table gives the medians. About 2 minutes, 2.5 GB under $TMPDIR. Prints a Markdown table and
# the targets on standard output.
set -euo pipefail
export LC_ALL=C # a decimal point in $EPOCHREALTIME and awk

if [ $# -ne 0 ]; then
    echo "usage: $0 (it takes no arguments)" >&2
    exit 1
fi
before=51270f1
records=1000000
runs=5

cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
jobs=$(nproc)
# The build tree of bench/run.sh, configured the same way.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j "$jobs" --target datafilebench makedatafile prisonrec-export \
    prisonrec-import >/dev/null
here=$(pwd)
import=$here/build-bench/prisonrec-import

scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-sidebyside.XXXXXX")
cleanup() {
    git -C "$here" worktree remove --force "$scratch/before" >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT

fail() {
    echo "$0: $*" >&2
    exit 1
}

# The commit before the trail, built as bench/run.sh built it then.
git worktree add --detach "$scratch/before" "$before" >/dev/null 2>&1 ||
    fail "cannot check out $before into $scratch/before"
cmake -S "$scratch/before" -B "$scratch/before/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DBUILD_TESTING=ON -DPRISONREC_BENCHMARK=ON >/dev/null
cmake --build "$scratch/before/build" -j "$jobs" --target datafilebench prisonrec-import \
    >/dev/null || fail "cannot build $before"
importbefore=$scratch/before/build/prisonrec-import

# The CSV of 10^6 sample records, as prisonrec-export writes it; 32 MB of its first rows; and 32
# MB of empty lines between its first two rows.
mkdir "$scratch/sample"
(cd "$scratch/sample" && "$here/build-bench/makedatafile" "$records" >/dev/null &&
    "$here/build-bench/prisonrec-export" >"$scratch/records.csv") || fail "cannot make the CSV"
rm -rf "$scratch/sample"
head -c 32000000 "$scratch/records.csv" | sed '$d' >"$scratch/ordinary.csv"
{
    head -n 2 "$scratch/records.csv"
    head -c 32000000 /dev/zero | tr '\0' '\n'
    sed -n 3p "$scratch/records.csv"
} >"$scratch/emptylines.csv"

# Runs the command in a new empty directory, its output to /dev/null, and adds its seconds to
# the list named by the first argument; stops the script where it fails.
declare -A times
timed() {
    local name=$1
    shift
    rm -rf "$scratch/into"
    mkdir "$scratch/into"
    local start=$EPOCHREALTIME
    if ! (cd "$scratch/into" && "$@" >/dev/null 2>"$scratch/errors"); then
        echo "$0: $* failed; its errors:" >&2
        cat "$scratch/errors" >&2
        exit 1
    fi
    local end=$EPOCHREALTIME
    times[$name]+="$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }') "
}

median() {
    printf '%s\n' ${times[$1]} | sort -n | sed -n "$((runs / 2 + 1))p"
}

cat "$scratch"/*.csv >/dev/null # a warm page cache for every reader alike
for ((run = 0; run < runs; run++)); do
    timed import "$import" "$scratch/records.csv"
    timed importbefore "$importbefore" "$scratch/records.csv"
    timed sqlite sqlite3 records.db -cmd ".mode csv" ".import $scratch/records.csv prisoners"
    timed ordinary "$import" "$scratch/ordinary.csv"
    timed emptylines "$import" "$scratch/emptylines.csv"
done
rm -rf "$scratch/into"

# The screens' operations at 10^6 records, by each commit's own benchmark, its medians in JSON.
operations='^(edit|add|delete)/'
for side in now before; do
    program=$here/build-bench/datafilebench
    [ "$side" = before ] && program=$scratch/before/build/datafilebench
    mkdir "$scratch/samples.$side"
    if ! TMPDIR=$scratch/samples.$side "$program" --records="$records" \
        --benchmark_filter="$operations" --benchmark_out="$scratch/samples.$side.json" \
        --benchmark_out_format=json >/dev/null 2>"$scratch/errors"; then
        echo "$0: the $side datafilebench failed; its errors:" >&2
        cat "$scratch/errors" >&2
        exit 1
    fi
done
# The median of the operation at 10^6 records, in seconds, from the side's JSON (where the
# benchmark library names a run "edit/1000000/min_time:0.200/repeats:11/manual_time").
operationmedian() {
    local value
    value=$(jq -r --arg name "$2/$records" '.benchmarks[]
        | select((.run_name | . == $name or startswith($name + "/"))
            and .aggregate_name == "median")
        | .real_time / ({"ns": 1e9, "us": 1e6, "ms": 1e3, "s": 1}[.time_unit])' \
        "$scratch/samples.$1.json")
    [ -n "$value" ] || fail "the $1 datafilebench measured no $2 at $records records"
    echo "$value"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" -v most="$2" 'BEGIN { print (r <= most ? "met" : "NOT MET") }'; }
seconds() { awk -v s="$1" 'BEGIN { printf "%.3f s", s }'; }

echo "| measured | median | baseline | its median | ratio |"
echo "|---|---:|---|---:|---:|"
row() {
    echo "| $1 | $(seconds "$2") | $3 | $(seconds "$4") | $(ratio "$2" "$4") |"
}
row "prisonrec-import of $records rows" "$(median import)" "the import of $before" \
    "$(median importbefore)"
row "prisonrec-import of $records rows" "$(median import)" "sqlite3 .import" "$(median sqlite)"
row "prisonrec-import of 32 MB of empty lines" "$(median emptylines)" \
    "prisonrec-import of a 32 MB CSV" "$(median ordinary)"
declare -A now past
for operation in edit add delete; do
    now[$operation]=$(operationmedian now "$operation")
    past[$operation]=$(operationmedian before "$operation")
    row "$operation at $records records" "${now[$operation]}" "the $operation of $before" \
        "${past[$operation]}"
done

echo
target() { # what, ratio, at most
    echo "- $1: $2 x, at most $3: $(verdict "$2" "$3")"
}
target "prisonrec-import of $records rows against $before's" \
    "$(ratio "$(median import)" "$(median importbefore)")" 1.50
faster=met
awk -v a="$(median import)" -v b="$(median sqlite)" 'BEGIN { exit !(a < b) }' || faster="NOT MET"
echo "- prisonrec-import of $records rows $(seconds "$(median import)") against sqlite3 .import" \
    "$(seconds "$(median sqlite)"): $(ratio "$(median import)" "$(median sqlite)") x, faster: $faster"
target "32 MB of empty lines against a 32 MB CSV" \
    "$(ratio "$(median emptylines)" "$(median ordinary)")" 2.00
target "edit at $records records against $before's" "$(ratio "${now[edit]}" "${past[edit]}")" 1.25
target "add at $records records against $before's" "$(ratio "${now[add]}" "${past[add]}")" 1.25
target "delete at $records records against $before's" \
    "$(ratio "${now[delete]}" "${past[delete]}")" 1.30
