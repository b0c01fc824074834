#!/usr/bin/env bash
# Builds prisonrec and runs it in the current directory, where it keeps its files. A directory
# without login settings gets them first, from prisonrec-setup.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
program=$(pwd)/build/prisonrec
setup=$(pwd)/build/prisonrec-setup
cd "$here"
if [ ! -e prisonrec.conf ]; then
    echo "No login is set in $here yet: choose the user name and the password of prisonrec." >&2
    "$setup"
fi
exec "$program"
