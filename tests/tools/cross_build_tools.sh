#!/usr/bin/env bash
# The host tools built for arm64 Linux from this source tree, with the
# project's own CMake files and warnings as errors (release flags, no
# sanitizers), then the arm64 tools run under qemu-aarch64 on this tree's
# inputs: they must write the same bytes as this machine's tools.
#
# Linked and run: TeImage, usbc-preflight (with ToolsCommon, TeImageConvert
# and SetupAcpiPatchDxeHost, the driver's AML code).
# Compiled only: FfsPackage, every source of it. Its link needs liblzma for
# arm64, which Debian installs only on a multiarch system; the configure is
# given this machine's lzma.h (the same header on every architecture) and no
# library, so only the link is left out.
#
# usage: cross_build_tools.sh SOURCE_DIR WORK_DIR PE32 TE DSDT HOST_PREFLIGHT
set -euo pipefail
src=$(realpath "$1") work=$(realpath -m "$2") pe32=$(realpath "$3") te=$(realpath "$4") dsdt=$(realpath "$5")
host_preflight=$(realpath "$6")
sysroot=/usr/aarch64-linux-gnu
build=$work/build
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAIL $*"; status=1; }

cmake -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$src/tests/tools/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DLIBLZMA_INCLUDE_DIR=/usr/include -DLIBLZMA_LIBRARY="$sysroot/lib/liblzma.so-not-installed" \
  -DLIBLZMA_HAS_AUTO_DECODER=ON -DLIBLZMA_HAS_EASY_ENCODER=ON -DLIBLZMA_HAS_LZMA_PRESET=ON >"$work/configure.log"

cmake --build "$build" --parallel 2 --target TeImage usbc-preflight >"$work/tools.log" 2>&1 ||
  { cat "$work/tools.log"; fail "TeImage and usbc-preflight do not build for arm64"; }

# FfsPackage: each object the generator knows, compiled alone.
ffs_dir=$build/tools/FfsPackage
mapfile -t objects < <(sed -n 's/^\([A-Za-z0-9_]*\.o\): [A-Za-z0-9_]*\.cpp\.o$/\1/p' "$ffs_dir/Makefile")
[[ ${#objects[@]} -gt 0 ]] || fail "no FfsPackage objects found in $ffs_dir/Makefile"
make -C "$ffs_dir" -j2 "${objects[@]}" >"$work/ffspackage.log" 2>&1 ||
  { cat "$work/ffspackage.log"; fail "FfsPackage's sources do not compile for arm64"; }
grep -i 'warning' "$work/tools.log" "$work/ffspackage.log" && fail "compiler warnings"

for file in "$build"/bin/TeImage "$build"/bin/usbc-preflight "$ffs_dir"/CMakeFiles/FfsPackage*.dir/*.o; do
  if file -b "$file" | grep -q 'ELF 64-bit LSB .*ARM aarch64'; then
    echo "ok   arm64: ${file#"$build"/}"
  else
    fail "not arm64: ${file#"$build"/}: $(file -b "$file")"
  fi
done
built=$(find "$ffs_dir"/CMakeFiles/FfsPackage*.dir -name '*.cpp.o' | wc -l)
[[ $built -eq ${#objects[@]} ]] || fail "FfsPackage: $built objects for ${#objects[@]} sources"
echo "FfsPackage: ${#objects[@]} sources compiled, not linked (no arm64 liblzma)"

# Run: the same TE image as this machine's TeImage made, the same report,
# exit status and patched table as this machine's usbc-preflight.
run() { qemu-aarch64 -L "$sysroot" "$@"; }
run "$build/bin/TeImage" "$pe32" "$work/arm64.te" >/dev/null || fail "arm64 TeImage does not convert $pe32"
if cmp "$te" "$work/arm64.te"; then echo "ok   arm64 TeImage: $(basename "$te") byte for byte"; else fail "arm64 TeImage: other bytes than $te"; fi
preflight() { # FOLDER TOOL... : the report, exit status and patched table in FOLDER
  local dir=$work/$1; shift
  mkdir -p "$dir"
  local rc=0
  (cd "$dir" && "$@" "$dsdt" --value 0xA5 --write patched.aml >report.txt 2>&1) || rc=$?
  echo "exit $rc" >>"$dir/report.txt"
}
preflight host "$host_preflight"
preflight arm64 run "$build/bin/usbc-preflight"
if [[ -s $work/arm64/patched.aml ]] && cmp -s "$work/host/report.txt" "$work/arm64/report.txt" &&
   cmp -s "$work/host/patched.aml" "$work/arm64/patched.aml"; then
  echo "ok   arm64 usbc-preflight: same report ($(tail -1 "$work/arm64/report.txt")) and patched table as this machine's"
else
  diff "$work/host/report.txt" "$work/arm64/report.txt" || true
  fail "arm64 usbc-preflight differs from this machine's"
fi
exit $status
