#!/usr/bin/env bash
# Lays out every C++ source of the repository as .clang-format says; the test command checks
# that nothing is left for this to change.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format -i
