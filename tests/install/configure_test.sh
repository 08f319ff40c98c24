#!/usr/bin/env bash
# configure_test.sh SOURCE GENERATOR
# Without GoogleTest and Google Benchmark the project still configures, with
# neither tests nor benchmarks, unless MSW_REQUIRE_TESTS makes that fatal.
set -euo pipefail
source_dir=$1
generator=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "configure_test: FAILED: $*" >&2
  exit 1
}
without=(-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
         -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

cmake -S "$source_dir" -B "$tmp/plain" -G "$generator" "${without[@]}" \
  >"$tmp/plain.log" 2>&1 || { cat "$tmp/plain.log" >&2; fail "configure"; }
grep -q "GoogleTest not found" "$tmp/plain.log" ||
  fail "the configure does not say that the tests are left out"
[ ! -e "$tmp/plain/tests" ] && [ ! -e "$tmp/plain/bench" ] ||
  fail "tests or benchmarks configured without their frameworks"
grep -q '^build bin/mswconv:' "$tmp/plain/build.ninja" 2>/dev/null ||
  [ "$generator" != Ninja ] || fail "no mswconv to build"

if cmake -S "$source_dir" -B "$tmp/required" -G "$generator" "${without[@]}" \
  -DMSW_REQUIRE_TESTS=ON >"$tmp/required.log" 2>&1; then
  fail "MSW_REQUIRE_TESTS=ON configured without GoogleTest"
fi
grep -q GTest "$tmp/required.log" ||
  { cat "$tmp/required.log" >&2; fail "MSW_REQUIRE_TESTS=ON failed otherwise"; }
echo "configure_test: tests and benchmarks are optional unless required"
