#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UBSan (-DMSW_SANITIZE=ON),
# in its own build directory. Skips, saying why, when the compiler cannot
# build sanitized programs.
#
#   MSW_SANITIZE_BUILD_DIR  build directory (default: build-asan)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MSW_SANITIZE_BUILD_DIR:-$root/build-asan}
jobs=$(nproc 2>/dev/null || echo 2)

skip() {
  echo "sanitize-test: skipped: $*"
  exit 0
}

cxx=${CXX:-c++}
command -v "$cxx" >/dev/null 2>&1 || skip "no C++ compiler ($cxx)"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main() { return 0; }' > "$probe/probe.cpp"
if ! "$cxx" -fsanitize=address,undefined "$probe/probe.cpp" \
     -o "$probe/probe" 2>"$probe/log" || ! "$probe/probe"; then
  skip "$cxx cannot build with -fsanitize=address,undefined ($(head -1 "$probe/log"))"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DMSW_SANITIZE=ON -DMSW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"

# A report is a failure, leaks included; stacks make it readable.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure -j "$jobs"
echo "sanitize-test: the suite passed under ASan and UBSan"
