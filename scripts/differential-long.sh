#!/usr/bin/env bash
# The longer differential run: COUNT generated tables (default 100000) from
# SEED (default the time), split into one slice per core (JOBS slices when
# set), each slice judged by
# tests/differential/differential.py at once. Prints the count of each class
# over all slices; the disagreeing tables (with both results and acpiexec's
# output) go to BUILD_DIR/tests/differential/long-<seed>/disagree/<class>/,
# each slice's report to .../long-<seed>/slice-<n>.log. Exits non-zero when a
# table disagrees (README.md in tests/differential, "Classes").
# DRIVER names another differential-driver to judge (one built with
# -DDIFFERENTIAL_OTHER_TREE, say); else this tree's is built.
# Usage: scripts/differential-long.sh [COUNT] [SEED] [BUILD_DIR]   (default build-differential)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-100000}
seed=${2:-$(date +%s)}
build=${3:-$root/build-differential}
"$root/scripts/install-packages.sh" build differential unit
slices=${JOBS:-$(nproc)}
driver=${DRIVER:-}
if [[ -z $driver ]]; then
  cmake -S "$root" -B "$build" -DBUILD_TESTING=ON >/dev/null
  cmake --build "$build" --parallel "$slices" --target differential-driver >/dev/null
  driver=$build/tests/differential/differential-driver
fi

out=$build/tests/differential/long-$seed
rm -rf "$out"
mkdir -p "$out"
per=$(((count + slices - 1) / slices))
pids=()
for ((slice = 0; slice < slices; slice++)); do
  first=$((slice * per))
  ((first >= count)) && break
  size=$((count - first < per ? count - first : per))
  /usr/bin/python3 "$root/tests/differential/differential.py" \
    --driver "$driver" --acpiexec "$(command -v acpiexec)" \
    --seed "$seed" --first "$first" --count "$size" --jobs 4 \
    --work "$out/work-$slice" --save "$out/disagree" >"$out/slice-$slice.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  # 1: the slice found disagreements; anything else: the run itself failed
  wait "$pid" || { code=$?; ((code == 1)) && status=1 || { status=2; echo "a slice failed (exit $code)"; }; }
done
echo "seed $seed: $count tables in $slices slices ($out)"
# Sum each class over the slices' reports.
awk '/^  [a-z]/ && NF == 2 && $2 ~ /^[0-9]+$/ { sum[$1] += $2 } END { for (c in sum) printf "  %-40s %7d\n", c, sum[c] }' \
  "$out"/slice-*.log | sort
rm -rf "$out"/work-*
[[ -d $out/disagree ]] && echo "disagreeing tables: $out/disagree/<class>/"
exit $status
