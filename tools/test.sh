#!/usr/bin/env bash
# Builds everything and runs every test: the native suite, then the stages
# that need extra tools (each says clearly when it skips itself).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MSW_BUILD_DIR:-$root/build}
jobs=$(nproc 2>/dev/null || echo 2)

bash "$root/tools/install-deps.sh"

echo "== checks: layout and style"
python3 "$root/tools/check-layout.py" "$root"
bash "$root/tools/check-format.sh"

# Installed by install-deps.sh above: a missing GoogleTest, Google
# Benchmark or PDF library fails here instead of quietly leaving them out.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMSW_REQUIRE_TESTS=ON -DMSW_REQUIRE_PDF=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" | tee "$build/ctest.log"
# The closing count, from what CTest reported.
summary=$(grep -E '[0-9]+ tests failed out of [0-9]+' "$build/ctest.log" | tail -1)
failed=$(sed -E 's/.* ([0-9]+) tests failed out of .*/\1/' <<<"$summary")
total=$(sed -E 's/.*tests failed out of ([0-9]+).*/\1/' <<<"$summary")
skipped=$(grep -cE '^[[:space:]]+[0-9]+ - .*\(Skipped\)$' "$build/ctest.log" || true)

for stage in windows-test sanitize-test fuzz-test; do
  if [ -f "$root/tools/$stage.sh" ]; then
    echo "== stage: $stage"
    bash "$root/tools/$stage.sh"
  fi
done
echo "== all tests passed"
echo "tests: $((total - failed - skipped)) passed, $failed failed, $skipped skipped (of $total)"
