#!/usr/bin/env bash
# Builds prisonrec and runs it in the current directory, where it keeps its files.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
. scripts/dependencies.sh
install_missing "${build_packages[@]}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
program=$(pwd)/build/prisonrec
cd "$here"
exec "$program"
