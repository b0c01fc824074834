#!/usr/bin/env bash
# The whole program's peak resident memory through one search and one delete, on a data file of
# 10^6 records beside the same on one of 10^3: memory must not grow with the file.
#
#   bench/wholeprogram.sh
#
# Each session runs build/prisonrec on a pipe, in a fresh directory under $TMPDIR (or /tmp) that
# holds a sample data file and a login that build/prisonrec-setup wrote there (the user name
# "warden", the password "abcd": four characters, as the delete screen reads four keys), and
# types:
#   the login    the user name line, the password keys and Enter, a key for the welcome pause;
#   search (2)   a name line, the last record's ID line, "n" and Enter at (Y/N), a key;
#   delete (5)   the four password keys, a name line, the same ID line, a key after the result,
#                "n" and Enter at (Y/N), a key;
#   exit (6)     and a key for the farewell.
# The session must end with status 0, the search must show the record and the delete must leave
# one record fewer; the script stops with an error otherwise.
set -euo pipefail

if [ $# -ne 0 ]; then
    echo "usage: $0 (it takes no arguments)" >&2
    exit 1
fi
username=warden
password=abcd

cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
jobs=$(nproc)
# The program as scripts/run.sh builds it; a build tree that is already there is kept as it is.
if [ ! -f build/CMakeCache.txt ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build build -j "$jobs" --target prisonrec prisonrec-setup >/dev/null
# The build tree of bench/run.sh, configured the same way.
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j "$jobs" --target makedatafile >/dev/null
program=$(pwd)/build/prisonrec
setup=$(pwd)/build/prisonrec-setup
makedatafile=$(pwd)/build-bench/makedatafile

scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-wholeprogram.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

recordsize=386
declare -A peak elapsed

for records in 1000 1000000; do
    directory=$scratch/$records
    mkdir "$directory"
    if ! (cd "$directory" && printf '%s\n%s\n%s\n' "$username" "$password" "$password" |
        "$setup" >/dev/null 2>"$scratch/setup.$records"); then
        echo "$0: prisonrec-setup could not write the login; its errors:" >&2
        cat "$scratch/setup.$records" >&2
        exit 1
    fi
    id=$(cd "$directory" && "$makedatafile" "$records")
    {
        printf '%s\n%s\nk' "$username" "$password"
        printf '2\nANY NAME\n%s\nn\nk' "$id"
        printf '5\n%sANY NAME\n%s\nkn\nk' "$password" "$id"
        printf '6\nk'
    } >"$scratch/script"
    status=0
    (cd "$directory" && /usr/bin/time -v -o "$scratch/time.$records" "$program" \
        <"$scratch/script" >"$scratch/output.$records" 2>"$scratch/errors.$records") ||
        status=$?
    if [ "$status" -ne 0 ]; then
        echo "$0: at $records records the session ended with status $status; its errors:" >&2
        cat "$scratch/errors.$records" >&2
        exit 1
    fi
    # The display never shows the ID: a record shown is its name line after the heading.
    if ! grep -qF "THE WHOLE RECORD IS:" "$scratch/output.$records" ||
        ! grep -qF "PRISONER'S NAME IS:" "$scratch/output.$records"; then
        echo "$0: at $records records the search did not show the record $id" >&2
        exit 1
    fi
    if ! grep -qF "DELETED SUCCESFULLY..." "$scratch/output.$records"; then
        echo "$0: at $records records the delete did not report success" >&2
        exit 1
    fi
    size=$(stat -c %s "$directory/filename")
    if [ "$size" -ne $(((records - 1) * recordsize)) ]; then
        echo "$0: at $records records the data file holds $size bytes after the delete" >&2
        exit 1
    fi
    peak[$records]=$(sed -n 's/^[[:space:]]*Maximum resident set size (kbytes): //p' \
        "$scratch/time.$records")
    elapsed[$records]=$(sed -n 's/^[[:space:]]*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' \
        "$scratch/time.$records")
    rm -f "$directory/filename"
done

echo "| records | peak resident memory | elapsed (search, delete and the dialogue) |"
echo "|---:|---:|---:|"
for records in 1000 1000000; do
    echo "| $records | ${peak[$records]} KiB | ${elapsed[$records]} |"
done
growth=$((peak[1000000] - peak[1000]))
verdict="met"
[ "$growth" -le 1024 ] || verdict="NOT MET"
echo
echo "Growth from 10^3 to 10^6 records: $growth KiB (at most 1024 KiB): $verdict"
