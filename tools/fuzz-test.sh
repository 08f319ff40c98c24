#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under ASan and UBSan, runs each
# over its corpus (fuzz/corpus/<target>/, the regressions of earlier
# findings included), then fuzzes each for a while. Skips, saying why, when
# clang or libFuzzer is not there.
#
#   MSW_FUZZ_SECONDS    fuzzing time per target (default 60; 0 = corpus only)
#   MSW_FUZZ_BUILD_DIR  build directory (default: build-fuzz)
#   MSW_FUZZ_JOBS       targets fuzzed at once (default: the CPU count, at
#                       most 4); CPUs left over become extra workers
#   MSW_FUZZ_SEED       the fuzzers' random seed (default 1, not the clock,
#                       so that a run can be repeated)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MSW_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${MSW_FUZZ_SECONDS:-60}
cpus=$(nproc 2>/dev/null || echo 2)
targets=(fuzz_tokens fuzz_container fuzz_mn0 fuzz_document)
# The picture decoding and the pages of PDF output, where it is built.
if pkg-config --exists 'pangocairo >= 1.50' 'cairo-pdf >= 1.16' lcms2 \
  gdk-pixbuf-2.0 fontconfig 2>/dev/null; then
  targets+=(fuzz_pictures fuzz_pages)
fi

skip() {
  echo "fuzz-test: skipped: $*"
  exit 0
}

command -v clang >/dev/null 2>&1 && command -v clang++ >/dev/null 2>&1 ||
  skip "clang is not installed"
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
cat > "$probe/probe.cpp" <<'EOF'
#include <cstddef>
#include <cstdint>
extern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }
EOF
clang++ -fsanitize=fuzzer,address,undefined "$probe/probe.cpp" \
  -o "$probe/probe" 2>"$probe/log" ||
  skip "clang cannot link libFuzzer ($(head -1 "$probe/log"); libclang-rt-dev missing?)"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMSW_BUILD_FUZZ=ON -DMSW_SANITIZE=ON \
  -DMSW_BUILD_TESTS=OFF -DMSW_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$cpus" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tools/lsan-suppressions.txt:print_suppressions=0}
bin=$build/bin
work=$build/fuzz-work
artifacts=$build/fuzz-artifacts
rm -rf "$work" "$artifacts"
mkdir -p "$work" "$artifacts"

max_len() {
  case $1 in
    fuzz_tokens) echo 16384 ;;
    fuzz_mn0) echo 32768 ;;
    *) echo 65536 ;;
  esac
}

# 1. Every input of the corpus, the regressions of old findings among them.
for t in "${targets[@]}"; do
  mkdir -p "$work/$t"
  cp "$root/fuzz/corpus/$t"/* "$work/$t"/ 2>/dev/null || true
  if [ "$t" = fuzz_document ] || [ "$t" = fuzz_pages ]; then
    cp "$root"/examples/*.wps "$work/$t"/ 2>/dev/null || true
  fi
  # The pages start from the documents the other writers are fuzzed with.
  if [ "$t" = fuzz_pages ]; then
    cp "$root/fuzz/corpus/fuzz_document"/* "$work/$t"/ 2>/dev/null || true
  fi
  echo "== $t: corpus of $(ls "$work/$t" | wc -l) inputs"
  "$bin/$t" -runs=0 -timeout=60 -artifact_prefix="$artifacts/$t-" \
    "$work/$t" >"$work/$t.corpus.log" 2>&1 || {
    tail -40 "$work/$t.corpus.log"
    echo "fuzz-test: $t fails on its corpus (input in $artifacts)" >&2
    exit 1
  }
done

[ "$seconds" -gt 0 ] || {
  echo "fuzz-test: corpora pass (no fuzzing asked for)"
  exit 0
}

# 2. Fuzzing: up to MSW_FUZZ_JOBS targets at once, the spare CPUs as forked
#    workers of each, so a 2-core machine takes two rounds of $seconds s.
parallel=${MSW_FUZZ_JOBS:-$((cpus < 4 ? cpus : 4))}
[ "$parallel" -ge 1 ] || parallel=1
workers=$((cpus / parallel))
[ "$workers" -ge 1 ] || workers=1
fuzz_one() {
  local t=$1
  local fork=()
  [ "$workers" -gt 1 ] && fork=(-fork="$workers")
  "$bin/$t" "${fork[@]}" -seed="${MSW_FUZZ_SEED:-1}" \
    -max_total_time="$seconds" -timeout=30 \
    -rss_limit_mb=2048 -max_len="$(max_len "$t")" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$t-" "$work/$t" >"$work/$t.log" 2>&1
}
pids=()
names=()
failed=0
for t in "${targets[@]}"; do
  fuzz_one "$t" &
  pids+=($!)
  names+=("$t")
  if [ "${#pids[@]}" -ge "$parallel" ]; then
    wait "${pids[0]}" || { echo "fuzz-test: ${names[0]} stopped with a finding" >&2; failed=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "fuzz-test: ${names[$i]} stopped with a finding" >&2; failed=1; }
done

# Inputs run: the final stats of a single worker, the last status line of a
# forking one.
runs_of() {
  local n
  n=$( (grep -Eo 'stat::number_of_executed_units: *[0-9]+' "$1" || true) |
      awk '{ s += $2 } END { print s + 0 }')
  if [ "$n" = 0 ]; then
    n=$( (grep -Eo '^#[0-9]+' "$1" || true) | tail -1 | tr -d '#')
  fi
  echo "${n:-0}"
}
for t in "${targets[@]}"; do
  echo "== $t: $(runs_of "$work/$t.log") inputs in ${seconds}s"
done
if ls "$artifacts"/* >/dev/null 2>&1; then
  failed=1
  for a in "$artifacts"/*; do
    echo "fuzz-test: finding: $a" >&2
  done
fi
if [ "$failed" -ne 0 ]; then
  for t in "${targets[@]}"; do
    grep -q -E 'ERROR|finding|runtime error|deadly signal' "$work/$t.log" &&
      { echo "---- $t"; grep -E -B2 -A30 'ERROR|fuzz finding|runtime error' "$work/$t.log" | head -80; }
  done
  echo "fuzz-test: findings above; add each input to fuzz/corpus/<target>/ once fixed" >&2
  exit 1
fi
echo "fuzz-test: no findings"
