#!/usr/bin/env bash
# Rebuilds examples/*.wps from composer/examples.cpp (commit the result; a test
# checks that the files are up to date).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MSW_BUILD_DIR:-$root/build}
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target make_examples
"$build/bin/make_examples" "$root/examples"
