#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ and runs them. Each prints its table (medians beside
# their baselines, their ratios, the peak memory of the programs it ran) and its targets, in
# Markdown, on standard output; the benchmark library's own report goes to standard error.
#
#   bash bench/run.sh [--docs] [operations | tools | wholeprogram | audit | sidebyside | all]
#                     [arguments]
#
#   operations    the screens' search, edit, add and delete on the data file, and the lookup in
#                 SQLite, at 10^3 to 10^6 records (about 3 minutes, 1.5 GB under $TMPDIR)
#   tools         prisonrec-check, prisonrec-export and prisonrec-import run as programs, at 10^3
#                 and 10^6 records (about 3 minutes, 650 MB under $TMPDIR)
#   wholeprogram  the program's peak memory through a login, a search and a delete, at 10^3 and
#                 10^6 records (bench/wholeprogram.sh; under a minute)
#   audit         prisonrec-audit --verify and --id over trails of 10^4 and 10^6 lines and one
#                 holding an import of 10^6 records, beside sha256sum of each; a login after
#                 that import beside one after a short line (bench/audit.sh; about 3 minutes,
#                 1.2 GB under $TMPDIR)
#   sidebyside    the import of 10^6 rows beside commit 51270f1's and the sqlite3 shell's, 32 MB
#                 of empty lines beside a 32 MB CSV, the edit, add and delete at 10^6 records
#                 beside 51270f1's (bench/sidebyside.sh; about 2 minutes, 2.5 GB under $TMPDIR)
#   all           the five, in that order (the default)
#
# The arguments after the target go to the benchmark programs (not to the three scripts): e.g.
# --records=1000,10000 for a quick run, or --large for 10^7 records too (operations: some five
# minutes more, 7.7 GB at the delete). The sample files live in a directory under $TMPDIR (or
# /tmp) that is removed however the run ends. The build tree configures the tests too (none is
# built), as the benchmarks link the test support's temporary directories.
#
# With --docs, each target's output also replaces its section of docs/performance.md, headed by
# the date, the commit, the machine's cores, the command and how long it took: that file's tables
# and targets are only ever written this way.
set -euo pipefail
cd "$(dirname "$0")/.."

docs=no
if [ "${1:-}" = --docs ]; then
    docs=yes
    shift
fi
case "${1:-}" in
operations | tools | wholeprogram | audit | sidebyside | all)
    targets=$1
    shift
    ;;
*) targets=all ;;
esac
[ "$targets" = all ] && targets="operations tools wholeprogram audit sidebyside"
arguments=("$@")
# The commit measured, taken before any section is written into the tracked docs/performance.md.
commit=$(git describe --always --dirty 2>/dev/null || echo unknown)

. scripts/dependencies.sh
install_missing "${build_packages[@]}" "${test_packages[@]}" "${bench_packages[@]}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=ON \
    -DPRISONREC_BENCHMARK=ON -DPRISONREC_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build build-bench -j "$(nproc)" --target datafilebench toolsbench >/dev/null

scratch=$(mktemp -d "${TMPDIR:-/tmp}/prisonrec-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# Runs one target, its table on standard output and into $scratch/NAME.md.
runtarget() {
    local name=$1
    case "$name" in
    operations) TMPDIR=$scratch build-bench/datafilebench "${arguments[@]}" ;;
    tools) TMPDIR=$scratch build-bench/toolsbench "${arguments[@]}" ;;
    wholeprogram) TMPDIR=$scratch bash bench/wholeprogram.sh ;;
    audit) TMPDIR=$scratch bash bench/audit.sh ;;
    sidebyside) TMPDIR=$scratch bash bench/sidebyside.sh ;;
    esac | tee "$scratch/$name.md"
}

# Replaces the target's section of docs/performance.md (between its two marker lines, or at the
# end where the file has none yet) with the heading and the table.
writesection() {
    local name=$1 seconds=$2
    local begin="<!-- bench/run.sh $name: written by the benchmark, do not edit -->"
    local end="<!-- end of bench/run.sh $name -->"
    local command="bash bench/run.sh --docs $name${arguments[*]:+ ${arguments[*]}}"
    case "$name" in wholeprogram | audit | sidebyside) command="bash bench/run.sh --docs $name" ;; esac
    {
        echo "$begin"
        echo
        echo "Measured on $(date -u +%Y-%m-%d) at commit $commit," \
            "on a machine of $(getconf _NPROCESSORS_ONLN) cores, by \`$command\`, in $((seconds / 60)) min" \
            "$((seconds % 60)) s."
        echo
        cat "$scratch/$name.md"
        echo
        echo "$end"
    } >"$scratch/$name.section"
    local page=docs/performance.md
    touch "$page"
    if grep -qxF "$begin" "$page"; then
        awk -v begin="$begin" -v end="$end" -v section="$scratch/$name.section" '
            $0 == begin { while ((getline line < section) > 0) print line; skipping = 1; next }
            skipping && $0 == end { skipping = 0; next }
            !skipping { print }' "$page" >"$scratch/page"
    else
        { cat "$page" && echo && cat "$scratch/$name.section"; } >"$scratch/page"
    fi
    cat "$scratch/page" >"$page"
}

for name in $targets; do
    started=$SECONDS
    runtarget "$name"
    if [ "$docs" = yes ]; then
        writesection "$name" $((SECONDS - started))
    fi
done
