#!/usr/bin/env bash
# Installs the build packages and builds the firmware into build/firmware/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/install-packages.sh build
cmake -S . -B build -DBUILD_TESTING=OFF
cmake --build build --parallel "$(nproc)"
ls -l build/firmware/
