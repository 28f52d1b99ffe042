#!/usr/bin/env bash
# The longer fuzzing run: every fuzzer side by side for SECONDS each (default
# 600), starting from the kept corpus and the seeds (fixtures and real DSDTs),
# and the AML fuzzer a second time on inputs of at most 64 KiB (the fixtures and
# the real DSDTs cut into pieces, FuzzAmlNameObject64K). New inputs go to
# BUILD_DIR/tests/fuzz/work/<run>, crashes to .../artifacts/<run>/, the
# logs to .../long-<run>.log. Prints executions and executions per second;
# exits non-zero when a fuzzer found a fault.
# Usage: scripts/fuzz-long.sh [SECONDS] [BUILD_DIR]   (default build-fuzz)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
build=${2:-$root/build-fuzz}
# Every list: the test tree's configure finds what each layer needs.
"$root/scripts/install-packages.sh" --all
cmake -S "$root" -B "$build" -DBUILD_TESTING=ON >/dev/null
fuzzers=(FuzzAmlNameObject FuzzReadyToBoot FuzzFirmwareImage FuzzTeConvert FuzzFfsRebase FuzzSetupFile)
cmake --build "$build" --parallel "$(nproc)" --target "${fuzzers[@]}" FuzzSeedInputs FuzzImageSeeds >/dev/null

dir=$build/tests/fuzz
runs=("${fuzzers[@]}" FuzzAmlNameObject64K)
pids=()
for run in "${runs[@]}"; do
  mkdir -p "$dir/work/$run" "$dir/artifacts/$run"
  fuzzer=$run
  options=()
  # Whole OVMF images, as in tests/fuzz/CMakeLists.txt.
  [[ $run == FuzzFirmwareImage ]] && options+=(-max_len=4194304)
  # The AML fuzzer on code of at most 64 KiB, after the 15 bytes of its input's head.
  [[ $run == FuzzAmlNameObject64K ]] && fuzzer=FuzzAmlNameObject && options+=(-max_len=65551)
  "$dir/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${options[@]}" \
    -dict="$root/tests/fuzz/aml.dict" -artifact_prefix="$dir/artifacts/$run/" "$dir/work/$run" \
    "$root/tests/fuzz/corpus/$fuzzer" "$dir/seeds/$run" >"$dir/long-$run.log" 2>&1 &
  pids+=($!)
done
status=0
for index in "${!runs[@]}"; do
  fuzzer=${runs[$index]}
  if ! wait "${pids[$index]}"; then
    status=1
    echo "$fuzzer: FAULT FOUND, see $dir/long-$fuzzer.log and $dir/artifacts/$fuzzer/"
  fi
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/long-$fuzzer.log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$dir/long-$fuzzer.log")
  coverage=$(grep -E '^#[0-9]+' "$dir/long-$fuzzer.log" | grep -o 'cov: [0-9]* ft: [0-9]*' | tail -1)
  echo "$fuzzer: ${seconds} s, ${executions:-?} executions, ${rate:-?} exec/s, $coverage, corpus $(ls "$dir/work/$fuzzer" | wc -l) inputs"
done
exit $status
