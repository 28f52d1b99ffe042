#!/usr/bin/env bash
# Every header of the include folders compiles on its own, with warnings as
# errors, for both firmware targets, so that each architecture's
# static_asserts on sizes and offsets are really evaluated (the modules and
# the bench include only some of them). The first folder is Include/; the
# others (the OVMF bench's own headers) build on it.
# usage: check_header_layouts.sh CLANGXX INCLUDE_DIR [INCLUDE_DIR...]
set -euo pipefail
clangxx=$1
shift
includes=()
for dir in "$@"; do includes+=("-I$dir"); done
status=0
for include in "$@"; do
  while IFS= read -r header; do
    rel=${header#"$include"/}
    for triple in x86_64-unknown-windows i686-unknown-windows; do
      if echo "#include \"$rel\"" | "$clangxx" --target=$triple -std=c++17 -ffreestanding -nostdlibinc \
           -Wall -Wextra -Werror "${includes[@]}" -x c++ -fsyntax-only -; then
        echo "ok   $triple $header"
      else
        echo "FAIL $triple $header"
        status=1
      fi
    done
  done < <(find "$include" -name '*.h' | sort)
done
exit $status
