#!/usr/bin/env bash
# Installs what every test layer needs, builds everything and runs the whole
# suite through CTest. Extra arguments go to ctest (e.g. -L unit).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
lists=()
for f in scripts/packages/*.txt; do lists+=("$(basename "$f" .txt)"); done
scripts/install-packages.sh "${lists[@]}"
cmake -S . -B build -DBUILD_TESTING=ON
cmake --build build --parallel "$(nproc)"
ctest --test-dir build --output-on-failure --parallel "$(nproc)" "$@"
