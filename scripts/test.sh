#!/usr/bin/env bash
# Builds the release (scripts/build.sh, in build/), installs what every test
# layer needs, builds the sanitized test tree in build/test/ and runs the whole
# suite through CTest; the release layer checks build/ itself. Extra arguments
# go to ctest (e.g. -L unit). JOBS sets the parallel jobs (default: all cores).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=${JOBS:-$(nproc)}
JOBS=$jobs scripts/build.sh >/dev/null
scripts/install-packages.sh --all
cmake --preset test >/dev/null
cmake --build --preset test --parallel "$jobs"
ctest --preset test --parallel "$jobs" "$@"
