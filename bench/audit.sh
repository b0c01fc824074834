#!/usr/bin/env bash
# prisonrec-audit's --verify and --id over three trails, beside sha256sum of the same trail: the
# time of each (the median of five runs, interleaved) and its peak resident memory, which must not
# grow with the trail; and a login after the import's line beside a login after a short line.
#
#   bench/audit.sh
#
# The trails, each in a fresh directory under $TMPDIR (or /tmp), beside a data file that agrees
# with it:
#   10^4 and 10^6 lines   by build-bench/maketrail: the adds of 1000 records, then edits of one
#                         field each, round the records (296 MB at 10^6 lines, about 20 s to write);
#   an import             of 10^6 sample records by prisonrec-import (about 380 MB), after the
#                         login that prisonrec-setup writes (the user name "warden", the password
#                         "abcd").
# --verify must find the chain unbroken and the file as the trail says, and --id must show
# versions of the record; the script stops with an error otherwise. The logins run
# build-bench/prisonrec on a pipe (the user name line, the password line, a key for the welcome
# pause, "6" and a key for the farewell), eleven times each way, interleaved: in the import's
# directory, after its line, and in one that holds the same login settings and data file, after
# the settings' short line; each trail cut back after each login. Prints a Markdown table and the
# targets on standard output.
set -euo pipefail
export LC_ALL=C # a decimal point in $EPOCHREALTIME and awk

if [ $# -ne 0 ]; then
    echo "usage: $0 (it takes no arguments)" >&2
    exit 1
fi
username=warden
password=abcd
imported=1000000

cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
# The build tree of bench/run.sh, configured the same way.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target maketrail makedatafile prisonrec prisonrec-setup \
    prisonrec-import prisonrec-export prisonrec-audit >/dev/null
bin=$(pwd)/build-bench
audit=$bin/prisonrec-audit

scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-audit.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

fail() {
    echo "$0: $*" >&2
    exit 1
}

trails=(10000 1000000 import)
runs=5
declare -A seconds peak bytes idof describe

# Runs the command in $directory, its output to $scratch/output, under time(1); sets $elapsed
# (seconds, from the shell's clock) and $resident (KiB).
runonce() {
    local start=$EPOCHREALTIME
    if ! (cd "$directory" && /usr/bin/time -f '%M' -o "$scratch/time" "$@" \
        >"$scratch/output" 2>"$scratch/errors"); then
        echo "$0: $* failed in $directory; its errors:" >&2
        cat "$scratch/errors" >&2
        exit 1
    fi
    local end=$EPOCHREALTIME
    elapsed=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')
    read -r resident <"$scratch/time"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$(($# / 2 + 1))p"; }

for trail in "${trails[@]}"; do
    directory=$scratch/$trail
    mkdir "$directory"
    if [ "$trail" = import ]; then
        (cd "$directory" && printf '%s\n%s\n%s\n' "$username" "$password" "$password" |
            "$bin/prisonrec-setup" >/dev/null 2>"$scratch/errors") ||
            fail "prisonrec-setup could not write the login: $(cat "$scratch/errors")"
        mkdir "$scratch/sample"
        idof[$trail]=$(cd "$scratch/sample" && "$bin/makedatafile" "$imported")
        (cd "$scratch/sample" && "$bin/prisonrec-export" >"$scratch/records.csv")
        rm -rf "$scratch/sample"
        (cd "$directory" && "$bin/prisonrec-import" "$scratch/records.csv" >/dev/null) ||
            fail "the import of $imported records failed"
        rm "$scratch/records.csv"
        describe[$trail]="an import of $imported records"
    else
        (cd "$directory" && "$bin/maketrail" "$trail" 1000)
        idof[$trail]=P7
        describe[$trail]="$trail lines"
    fi
    bytes[$trail]=$(stat -c %s "$directory/prisonrec.audit")
    declare -a verify=() id=() sum=()
    highverify=0 highid=0
    for ((run = 0; run < runs; run++)); do
        runonce "$audit" --verify
        if ! grep -qF "the chain unbroken" "$scratch/output" ||
            ! grep -qF "all as the trail says" "$scratch/output"; then
            fail "--verify did not find the trail of ${describe[$trail]} whole: $(cat "$scratch/output")"
        fi
        verify+=("$elapsed")
        [ "$resident" -gt "$highverify" ] && highverify=$resident
        runonce "$audit" --id "${idof[$trail]}"
        grep -qF "    version " "$scratch/output" ||
            fail "--id ${idof[$trail]} showed no versions of the record in ${describe[$trail]}"
        id+=("$elapsed")
        [ "$resident" -gt "$highid" ] && highid=$resident
        runonce sha256sum prisonrec.audit
        sum+=("$elapsed")
    done
    seconds[verify.$trail]=$(median "${verify[@]}") peak[verify.$trail]=$highverify
    seconds[id.$trail]=$(median "${id[@]}") peak[id.$trail]=$highid
    seconds[sum.$trail]=$(median "${sum[@]}")
    [ "$trail" = import ] || rm -rf "$directory"
done

# The logins: in the import's directory, after its line; and after a short line, the login
# settings' own, in a directory that holds only those and the same data file. Each trail is cut
# back after each login, so that every login finds the trail as it was.
short=$scratch/short
mkdir "$short"
(cd "$short" && printf '%s\n%s\n%s\n' "$username" "$password" "$password" |
    "$bin/prisonrec-setup" >/dev/null 2>"$scratch/errors") ||
    fail "prisonrec-setup could not write the login: $(cat "$scratch/errors")"
cp "$scratch/import/filename" "$short/filename"
session=$scratch/session
printf '%s\n%s\nk6\nk' "$username" "$password" >"$session"
afterimport=() aftershort=()
login() { # directory
    directory=$1
    local size
    size=$(stat -c %s "$directory/prisonrec.audit")
    runonce "$bin/prisonrec" <"$session"
    tail -c 1000 "$directory/prisonrec.audit" | tail -n 1 | grep -qF '"event":"login"' ||
        fail "the login was not written to the trail in $directory"
    truncate -s "$size" "$directory/prisonrec.audit"
}
for ((run = 0; run < 11; run++)); do
    login "$scratch/import"
    afterimport+=("$elapsed")
    login "$short"
    aftershort+=("$elapsed")
done
seconds[login.import]=$(median "${afterimport[@]}")
seconds[login.short]=$(median "${aftershort[@]}")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
atmost() { awk -v r="$1" -v most="$2" 'BEGIN { print (r <= most ? "met" : "NOT MET") }'; }

echo "| trail | size | sha256sum | --verify | ratio | its peak memory | --id | ratio |" \
    "its peak memory |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for trail in "${trails[@]}"; do
    sum=${seconds[sum.$trail]}
    echo "| ${describe[$trail]} | $((bytes[$trail] / 1000000)) MB | $sum s |" \
        "${seconds[verify.$trail]} s | $(ratio "${seconds[verify.$trail]}" "$sum") |" \
        "${peak[verify.$trail]} KiB | ${seconds[id.$trail]} s |" \
        "$(ratio "${seconds[id.$trail]}" "$sum") | ${peak[id.$trail]} KiB |"
done
echo
echo "| login (build-bench/prisonrec on a pipe, to the menu and out) | median |"
echo "|---|---:|"
echo "| after the import's line | ${seconds[login.import]} s |"
echo "| after the login settings' line, beside the same data file | ${seconds[login.short]} s |"
echo
largest=1000000 smallest=10000
for mode in verify id; do
    echo "- --$mode at $largest lines: ${seconds[$mode.$largest]} s (at most 1 s):" \
        "$(atmost "${seconds[$mode.$largest]}" 1)"
    growth=$((peak[$mode.$largest] - peak[$mode.$smallest]))
    verdict=met
    [ "$growth" -le 1024 ] || verdict="NOT MET"
    echo "- --$mode's peak memory from $smallest to $largest lines: grows by $growth KiB" \
        "(at most 1024 KiB): $verdict"
    for trail in 1000000 import; do
        value=$(ratio "${seconds[$mode.$trail]}" "${seconds[sum.$trail]}")
        echo "- --$mode on ${describe[$trail]}: $value x sha256sum of the trail (at most 2):" \
            "$(atmost "$value" 2)"
    done
    verdict=met
    [ "${peak[$mode.import]}" -le 65536 ] || verdict="NOT MET"
    echo "- --$mode's peak memory on ${describe[import]}: ${peak[$mode.import]} KiB" \
        "(at most 65536 KiB): $verdict"
done
value=$(ratio "${seconds[login.import]}" "${seconds[login.short]}")
echo "- a login after the import's line: $value x a login after a short line (at most 1.25):" \
    "$(atmost "$value" 1.25)"
