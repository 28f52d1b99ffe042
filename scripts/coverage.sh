#!/usr/bin/env bash
# Line and branch coverage of the driver's sources (SetupAcpiPatchDxe/*.cpp)
# by the host test suite, measured with clang's source-based coverage.
# Three figures: the unit tests (labels unit and preflight: the pre-flight
# tests run the driver's own handler too) alone; the fuzzers' kept corpus and
# seeds replayed once, alone; both together. The timed fuzz runs are left
# out: what they reach changes from run to run.
# Usage: scripts/coverage.sh [BUILD_DIR]   (default build-coverage)
# Leaves an HTML report in BUILD_DIR/coverage/html.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-coverage}
# Every list: the test tree's configure finds what each layer needs.
"$root/scripts/install-packages.sh" --all

flags="-fprofile-instr-generate -fcoverage-mapping"
# Sanitizers off: they change nothing that is counted, and slow the run.
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON -DHOST_SANITIZERS=OFF -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" >/dev/null
cmake --build "$build" --parallel "$(nproc)" >/dev/null

out=$build/coverage
rm -rf "$out"
mkdir -p "$out/unit" "$out/fuzz"
LLVM_PROFILE_FILE="$out/unit/%p-%m.profraw" \
  ctest --test-dir "$build" -L '^(unit|preflight)$' --output-on-failure --parallel "$(nproc)" >"$out/unit.log"
LLVM_PROFILE_FILE="$out/fuzz/%p-%m.profraw" \
  ctest --test-dir "$build" -L '^fuzz$' -R '\.corpus$' --output-on-failure >"$out/fuzz.log"

llvm_profdata=$(command -v llvm-profdata-14 || command -v llvm-profdata)
llvm_cov=$(command -v llvm-cov-14 || command -v llvm-cov)
llvm_readelf=$(command -v llvm-readelf-14 || command -v llvm-readelf)

# Every host executable with coverage mapping; the source list picks the driver's files.
# llvm-cov takes the first binary as an argument, the others with -object.
objects=()
while IFS= read -r file; do
  if "$llvm_readelf" -S "$file" 2>/dev/null | grep -q __llvm_covmap; then
    [[ ${#objects[@]} -eq 0 ]] && objects+=("$file") || objects+=(-object "$file")
  fi
done < <(find "$build" -type f -perm -u+x ! -path '*/CMakeFiles/*' ! -name '*.so*' | sort)
[[ ${#objects[@]} -gt 0 ]] || { echo "coverage: no instrumented test binary found" >&2; exit 1; }

sources=("$root"/SetupAcpiPatchDxe/*.cpp)
"$llvm_profdata" merge -sparse "$out"/unit/*.profraw -o "$out/unit.profdata"
"$llvm_profdata" merge -sparse "$out"/fuzz/*.profraw -o "$out/fuzz.profdata"
"$llvm_profdata" merge -sparse "$out"/unit/*.profraw "$out"/fuzz/*.profraw -o "$out/all.profdata"

echo "== unit tests =="
"$llvm_cov" report -instr-profile "$out/unit.profdata" "${objects[@]}" "${sources[@]}" | tee "$out/unit.txt"
echo
echo "== fuzz corpus and seeds =="
"$llvm_cov" report -instr-profile "$out/fuzz.profdata" "${objects[@]}" "${sources[@]}" | tee "$out/fuzz.txt"
echo
echo "== unit tests + fuzz corpus and seeds =="
"$llvm_cov" report -instr-profile "$out/all.profdata" "${objects[@]}" "${sources[@]}" | tee "$out/all.txt"
"$llvm_cov" show -format=html -show-branches=count -instr-profile "$out/all.profdata" "${objects[@]}" \
  -output-dir "$out/html" "${sources[@]}"
echo "HTML report: $out/html/index.html"
