#!/usr/bin/env bash
# The whole test suite under AddressSanitizer and UBSan (-DMSW_SANITIZE=ON),
# once with gcc and once with clang, each in its own build directory. A
# compiler that is missing or cannot build sanitized programs is skipped,
# saying why; the other still runs.
#
#   MSW_SANITIZE_COMPILERS        which to run (default: "gcc clang")
#   MSW_SANITIZE_GCC_BUILD_DIR    gcc's build directory (default: build-asan-gcc)
#   MSW_SANITIZE_CLANG_BUILD_DIR  clang's build directory (default: build-asan-clang)
#   MSW_SANITIZE_JOBS             build and test jobs (default: the CPU count)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${MSW_SANITIZE_JOBS:-$(nproc 2>/dev/null || echo 2)}
compilers=${MSW_SANITIZE_COMPILERS:-gcc clang}

probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
echo 'int main() { return 0; }' > "$probe/probe.cpp"

# A report is a failure, leaks included; stacks make it readable.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0}

# Prints why the compiler cannot be used, or nothing when it can. clang
# builds with its shared runtime, as the build does.
unusable() {
  local cc=$1 cxx=$2
  shift 2
  for tool in "$cc" "$cxx"; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "$tool is not installed"
      return
    }
  done
  if ! "$cxx" -fsanitize=address,undefined "$@" "$probe/probe.cpp" \
       -o "$probe/probe" 2>"$probe/log"; then
    echo "$cxx cannot build with -fsanitize=address,undefined ($(head -1 "$probe/log"))"
  elif ! "$probe/probe" 2>"$probe/log"; then
    echo "a program $cxx built with -fsanitize=address,undefined does not run ($(head -1 "$probe/log"))"
  fi
}

ran=()
skipped=()
failed=()
for compiler in $compilers; do
  case $compiler in
    gcc)
      cc=gcc cxx=g++ extra=()
      build=${MSW_SANITIZE_GCC_BUILD_DIR:-$root/build-asan-gcc}
      ;;
    clang)
      cc=clang cxx=clang++
      extra=(-shared-libsan)
      if command -v clang++ >/dev/null 2>&1; then
        extra+=("-Wl,-rpath,$(clang++ -print-runtime-dir)")
      fi
      build=${MSW_SANITIZE_CLANG_BUILD_DIR:-$root/build-asan-clang}
      ;;
    *)
      echo "sanitize-test: unknown compiler '$compiler' (gcc or clang)" >&2
      exit 2
      ;;
  esac
  why=$(unusable "$cc" "$cxx" "${extra[@]}")
  if [ -n "$why" ]; then
    echo "sanitize-test: $compiler skipped: $why"
    skipped+=("$compiler")
    continue
  fi

  echo "== sanitize-test: $compiler in $build"
  ran+=("$compiler")
  # A directory configured earlier with another compiler starts afresh:
  # CMake would otherwise drop the whole cache, our options with it.
  cc=$(command -v "$cc")
  cxx=$(command -v "$cxx")
  fresh=()
  if [ -f "$build/CMakeCache.txt" ] &&
     ! grep -Eqx "CMAKE_CXX_COMPILER:[A-Z]+=$cxx" "$build/CMakeCache.txt"; then
    fresh=(--fresh)
  fi
  if cmake "${fresh[@]}" -S "$root" -B "$build" -G Ninja \
       -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
       -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSW_SANITIZE=ON \
       -DMSW_BUILD_BENCH=OFF >/dev/null &&
     grep -qx 'MSW_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" &&
     cmake --build "$build" -j "$jobs" &&
     ctest --test-dir "$build" --output-on-failure -j "$jobs"; then
    echo "sanitize-test: $compiler: the suite passed under ASan and UBSan"
  else
    echo "sanitize-test: $compiler: FAILED (build or tests, see above)" >&2
    failed+=("$compiler")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "sanitize-test: failed with: ${failed[*]}" >&2
  exit 1
fi
if [ "${#ran[@]}" -eq 0 ]; then
  echo "sanitize-test: skipped: no compiler could build sanitized programs"
  exit 0
fi
msg="sanitize-test: the suite passed under ASan and UBSan with: ${ran[*]}"
[ "${#skipped[@]}" -eq 0 ] || msg+=" (skipped: ${skipped[*]})"
echo "$msg"
