#!/usr/bin/env bash
# prisonrec-audit's --verify and --id over trails of 10^4 and 10^6 lines: the time of each (the
# median of five runs) and its peak resident memory, which must not grow with the trail.
#
#   bench/audit.sh
#
# Each trail is made by build-bench/maketrail in a fresh directory under $TMPDIR (or /tmp): the
# adds of 1000 records, then edits of one field each, round the records (296 MB at 10^6 lines,
# about 20 s to write), beside a data file that agrees with it. --verify must find the chain
# unbroken and the file as the trail says, and --id P7 must show versions of the record; the
# script stops with an error otherwise. Prints a Markdown table and the targets on standard
# output.
set -euo pipefail

if [ $# -ne 0 ]; then
    echo "usage: $0 (it takes no arguments)" >&2
    exit 1
fi

cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
# The build tree of bench/run.sh, configured the same way.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target maketrail prisonrec-audit >/dev/null
audit=$(pwd)/build-bench/prisonrec-audit
maketrail=$(pwd)/build-bench/maketrail

scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-audit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

sizes=(10000 1000000)
runs=5
declare -A seconds peak bytes

# Runs prisonrec-audit with the arguments in $directory five times; sets $median (seconds) and
# $highest (KiB), and leaves the last run's output in $scratch/output.
measure() {
    local times=() highest_seen=0
    for ((run = 0; run < runs; run++)); do
        if ! (cd "$directory" && /usr/bin/time -f '%e %M' -o "$scratch/time" "$audit" "$@" \
            >"$scratch/output" 2>"$scratch/errors"); then
            echo "$0: prisonrec-audit $* failed at $lines lines; its errors:" >&2
            cat "$scratch/errors" >&2
            exit 1
        fi
        read -r elapsed resident <"$scratch/time"
        times+=("$elapsed")
        [ "$resident" -gt "$highest_seen" ] && highest_seen=$resident
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$((runs / 2 + 1))p")
    highest=$highest_seen
}

for lines in "${sizes[@]}"; do
    directory=$scratch/$lines
    mkdir "$directory"
    (cd "$directory" && "$maketrail" "$lines" 1000)
    bytes[$lines]=$(stat -c %s "$directory/prisonrec.audit")
    measure --verify
    if ! grep -qF "prisonrec.audit: $lines lines, the chain unbroken" "$scratch/output" ||
        ! grep -qF "all as the trail says" "$scratch/output"; then
        echo "$0: at $lines lines --verify did not find the trail whole:" >&2
        cat "$scratch/output" >&2
        exit 1
    fi
    seconds[verify.$lines]=$median peak[verify.$lines]=$highest
    measure --id P7
    if ! grep -qF "    version 2:" "$scratch/output"; then
        echo "$0: at $lines lines --id P7 showed no versions of the record" >&2
        exit 1
    fi
    seconds[id.$lines]=$median peak[id.$lines]=$highest
    rm -rf "$directory"
done

echo "| lines | trail | --verify | its peak memory | --id P7 | its peak memory |"
echo "|---:|---:|---:|---:|---:|---:|"
for lines in "${sizes[@]}"; do
    echo "| $lines | $((bytes[$lines] / 1000000)) MB | ${seconds[verify.$lines]} s |" \
        "${peak[verify.$lines]} KiB | ${seconds[id.$lines]} s | ${peak[id.$lines]} KiB |"
done
echo
largest=${sizes[-1]} smallest=${sizes[0]}
for mode in verify id; do
    verdict=met
    awk -v s="${seconds[$mode.$largest]}" 'BEGIN { exit !(s <= 1.0) }' || verdict="NOT MET"
    echo "--$mode at $largest lines: ${seconds[$mode.$largest]} s (at most 1 s): $verdict"
    growth=$((peak[$mode.$largest] - peak[$mode.$smallest]))
    verdict=met
    [ "$growth" -le 1024 ] || verdict="NOT MET"
    echo "--$mode's peak memory from $smallest to $largest lines: grows by $growth KiB" \
        "(at most 1024 KiB): $verdict"
done
