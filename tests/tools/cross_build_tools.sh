#!/usr/bin/env bash
# The host tools built for arm64 Linux from this source tree, with the
# project's own CMake files and warnings as errors (release flags, no
# sanitizers), then the arm64 tools run under qemu-aarch64 on this tree's
# inputs: they must write the same bytes as this machine's tools.
#
# Linked and run: TeImage (with ToolsCommon and TeImageConvert).
# Compiled only: FfsPackage and usbc-preflight (which reads firmware images
# through the packager's image model), every source of each. Their link needs
# liblzma for arm64, which Debian installs only on a multiarch system; the
# configure is given this machine's lzma.h and nlohmann/json.hpp (the same
# headers on every architecture, the latter alone in a folder of its own) and
# no library, so only the link is left out.
#
# usage: cross_build_tools.sh SOURCE_DIR WORK_DIR PE32 TE
set -euo pipefail
src=$(realpath "$1") work=$(realpath -m "$2") pe32=$(realpath "$3") te=$(realpath "$4")
sysroot=/usr/aarch64-linux-gnu
build=$work/build
rm -rf "$work"
mkdir -p "$work"
status=0
fail() { echo "FAIL $*"; status=1; }

mkdir -p "$work/json-include"
ln -s /usr/include/nlohmann "$work/json-include/nlohmann"
cmake -S "$src" -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$src/tests/tools/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DNLOHMANN_JSON_INCLUDE_DIR="$work/json-include" \
  -DLIBLZMA_INCLUDE_DIR=/usr/include -DLIBLZMA_LIBRARY="$sysroot/lib/liblzma.so-not-installed" \
  -DLIBLZMA_HAS_AUTO_DECODER=ON -DLIBLZMA_HAS_EASY_ENCODER=ON -DLIBLZMA_HAS_LZMA_PRESET=ON >"$work/configure.log"

cmake --build "$build" --parallel 2 --target TeImage >"$work/tools.log" 2>&1 ||
  { cat "$work/tools.log"; fail "TeImage does not build for arm64"; }

# FfsPackage and usbc-preflight: each object the generator knows, compiled alone.
compile_only() { # FOLDER NAME
  local dir=$1 objects
  mapfile -t objects < <(sed -n 's/^\([A-Za-z0-9_]*\.o\): [A-Za-z0-9_]*\.cpp\.o$/\1/p' "$dir/Makefile")
  [[ ${#objects[@]} -gt 0 ]] || fail "no $2 objects found in $dir/Makefile"
  make -C "$dir" -j2 "${objects[@]}" >>"$work/compiled.log" 2>&1 ||
    { cat "$work/compiled.log"; fail "$2's sources do not compile for arm64"; }
  local built
  built=$(find "$dir"/CMakeFiles -name '*.cpp.o' | wc -l)
  [[ $built -eq ${#objects[@]} ]] || fail "$2: $built objects for ${#objects[@]} sources"
  echo "$2: ${#objects[@]} sources compiled, not linked (no arm64 liblzma)"
}
ffs_dir=$build/tools/FfsPackage
pre_dir=$build/tools/Preflight
compile_only "$ffs_dir" FfsPackage
compile_only "$pre_dir" usbc-preflight
grep -i 'warning' "$work/tools.log" "$work/compiled.log" && fail "compiler warnings"

for file in "$build"/bin/TeImage "$ffs_dir"/CMakeFiles/FfsPackage*.dir/*.o "$pre_dir"/CMakeFiles/*.dir/*.o; do
  if file -b "$file" | grep -q 'ELF 64-bit LSB .*ARM aarch64'; then
    echo "ok   arm64: ${file#"$build"/}"
  else
    fail "not arm64: ${file#"$build"/}: $(file -b "$file")"
  fi
done

# Run: the same TE image as this machine's TeImage made.
run() { qemu-aarch64 -L "$sysroot" "$@"; }
run "$build/bin/TeImage" "$pe32" "$work/arm64.te" >/dev/null || fail "arm64 TeImage does not convert $pe32"
if cmp "$te" "$work/arm64.te"; then echo "ok   arm64 TeImage: $(basename "$te") byte for byte"; else fail "arm64 TeImage: other bytes than $te"; fi
exit $status
