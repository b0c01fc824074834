#!/usr/bin/env bash
# Writes the seeds of the import, check and trail fuzz targets with the real programs of a build
# (default build-dev): CSV as prisonrec-export writes it, data files as the import and the screens
# write them (and the same torn, or with bytes after a text), and trails as a session's logins,
# add, edit and delete, an import, a repair and a restore write them.
#   bash tests/fuzz/makeseeds.sh [BUILD]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-$here/../../build-dev}" && pwd)
corpus=$here/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
run() { "$build/$1" "${@:2}" >/dev/null; }

printf 'warden\nabcd\nabcd\n' | run prisonrec-setup
cat >in.csv <<'CSV'
id,name,gender,age,crime,court,contact,phone
A1,"Smith, John",M,41,"theft, twice",High Court,"said ""no""",555-0101
B2,José Núñez,M,29,fraud,,,
C3,"two
lines",F,33,,District,,
CSV
run prisonrec-import in.csv
cp filename "$corpus/check/seed-imported"
"$build/prisonrec-export" >"$corpus/import/seed-exported"
"$build/prisonrec-export" --for-spreadsheet >"$corpus/import/seed-spreadsheet"

# A session: a wrong password, then the login, an add, an edit and a delete of B2.
fields=$(printf 'f%s\n' $(seq 1 17))
{
    printf 'warden\nabce\nxwarden\nabcd\nx'
    printf '1\nfirst\nD4\n%s\nnk' "$fields"
    printf '3\nname\nA1\n10\nHigh Court\nn\nk'
    printf '5\nabcdname\nB2\nkn\nk6\nz'
} | run prisonrec || true
cp filename "$corpus/check/seed-screens"
cp prisonrec.audit "$corpus/trail/seed-session"
run prisonrec-audit --restore "$(grep -o '"seq":[0-9]*,[^}]*"event":"delete"' prisonrec.audit |
    head -1 | grep -o '^"seq":[0-9]*' | cut -d: -f2)" || true
cp prisonrec.audit "$corpus/trail/seed-restored"

# Damage the repair mends: a torn tail, and bytes after the text of A1's name.
cp filename torn && head -c 100 filename >>torn && cp torn "$corpus/check/seed-torn"
cp filename leftover && printf 'XY' | dd of=leftover bs=1 seek=40 conv=notrunc status=none
cp leftover "$corpus/check/seed-leftover"
cp leftover filename && head -c 7 in.csv >>filename
run prisonrec-check --repair || true
cp prisonrec.audit "$corpus/trail/seed-repaired"
