#!/usr/bin/env bash
# Fails when a C or C++ source of the project is not in the .clang-format style.
# Skips, saying so, without clang-format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
tool=${CLANG_FORMAT:-clang-format}
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "check-format: skipped: $tool is not installed"
  exit 0
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' 2>/dev/null ||
                     find reader container host cli python include composer tests tools bench fuzz \
                          -name '*.c' -o -name '*.cpp' -o -name '*.h')
"$tool" --dry-run -Werror "${files[@]}"
echo "check-format: ${#files[@]} sources in the project's style"
