#!/bin/sh
# Syntax-checks abi32_check.cpp as 32-bit code, so that the static assertions
# of the contract's 32-bit layout are evaluated. Exits with the skip code (the
# fourth argument) when g++ cannot compile even a trivial 32-bit file here.
# Usage: check_abi32.sh SOURCE_DIR CHECK_FILE WORK_DIR SKIP_CODE
source_dir=$1
check_file=$2
work_dir=$3
skip_code=$4

if ! command -v g++ >/dev/null 2>&1; then
  echo "g++ not found; skipping"
  exit "$skip_code"
fi

probe="$work_dir/abi32_probe.cpp"
printf '#include <cstddef>\n#include <cstdint>\nint main() {}\n' >"$probe"
if ! g++ -m32 -std=c++20 -fsyntax-only "$probe" >/dev/null 2>&1; then
  echo "g++ -m32 cannot compile a trivial file; skipping"
  exit "$skip_code"
fi

exec g++ -m32 -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Werror \
  -I"$source_dir/include" -I"$source_dir/reader" "$check_file"
