#!/usr/bin/env bash
# Every header of Include/ compiles on its own, with warnings as errors, for
# both firmware targets, so that each architecture's static_asserts on sizes
# and offsets are really evaluated (the modules include only some of them).
# usage: check_header_layouts.sh CLANGXX INCLUDE_DIR
set -euo pipefail
clangxx=$1 include=$2
status=0
while IFS= read -r header; do
  rel=${header#"$include"/}
  for triple in x86_64-unknown-windows i686-unknown-windows; do
    if echo "#include \"$rel\"" | "$clangxx" --target=$triple -std=c++17 -ffreestanding -nostdlibinc \
         -Wall -Wextra -Werror -I"$include" -x c++ -fsyntax-only -; then
      echo "ok   $triple $rel"
    else
      echo "FAIL $triple $rel"
      status=1
    fi
  done
done < <(find "$include" -name '*.h' | sort)
exit $status
