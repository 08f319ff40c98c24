#!/usr/bin/env bash
# The 32-bit Windows stage. Cross-builds every target (mswreader.dll,
# qzolefio.dll, mswconv.exe and the rest), in Release and as tested, checks
# their export and import tables, loads the DLLs through the Windows loader
# under Wine, and converts every example and a set of
# generated documents into every output format under Wine and natively; the
# outputs must match byte for byte.
#
# Installs what it needs when missing (as root with apt-get). When the tools
# cannot be had it says that it skipped the stage and exits 0; any other
# problem fails it.
#
#   MSW_WIN_BUILD_DIR     cross build      (default build-win)
#   MSW_WIN_NATIVE_DIR    native build     (default build-win-native)
#   MSW_WIN_JOBS          build jobs       (default: every processor)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win=${MSW_WIN_BUILD_DIR:-$root/build-win}
native=${MSW_WIN_NATIVE_DIR:-$root/build-win-native}
jobs=${MSW_WIN_JOBS:-$(nproc 2>/dev/null || echo 2)}
triple=i686-w64-mingw32
formats=(text html markdown trace raw odt docx)

say() { echo "windows-test: $*"; }
fail() {
  echo "windows-test: FAILED: $*" >&2
  exit 1
}
skip() {
  echo "windows-test: SKIPPED the Windows stage: $*"
  echo "windows-test: (nothing was built or compared for Windows)"
  exit 0
}

# ---- Tools ------------------------------------------------------------------

cross_cxx() {
  command -v $triple-g++-posix 2>/dev/null || command -v $triple-g++ 2>/dev/null
}

missing_tools() {
  local t
  for t in cmake ninja c++ $triple-objdump wine wineboot wineserver; do
    command -v "$t" >/dev/null 2>&1 || echo "$t"
  done
  cross_cxx >/dev/null || echo "$triple-g++"
  # 32-bit programs need the i386 half of Wine; the native document
  # generator is built with the test support, which needs GoogleTest.
  if command -v dpkg-query >/dev/null 2>&1; then
    local p
    for p in wine32:i386 libgtest-dev zlib1g-dev libz-mingw-w64-dev; do
      dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
        grep -q "install ok installed" || echo "${p%:i386}"
    done
  fi
}

# apt may be busy with another installer: wait for its locks, and retry.
apt_retry() {
  local try
  for try in 1 2 3 4 5 6; do
    if apt-get -o DPkg::Lock::Timeout=600 "$@"; then return 0; fi
    say "apt-get $1 failed (try $try); retrying in 20s"
    sleep 20
  done
  return 1
}

install_tools() {
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
  apt_retry update -qq &&
    apt_retry install -y -qq --no-install-recommends \
      cmake ninja-build g++ libgtest-dev libgmock-dev zlib1g-dev \
      g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev wine \
      wine32 >/dev/null
}

missing=$(missing_tools | tr '\n' ' ')
if [ -n "$missing" ]; then
  if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null 2>&1; then
    say "installing what is missing: $missing"
    install_tools || skip "could not install: $missing"
    missing=$(missing_tools | tr '\n' ' ')
    [ -z "$missing" ] || skip "still missing after installing: $missing"
  else
    skip "missing $missing(not root or no apt-get to install them)"
  fi
fi

# ---- Builds -----------------------------------------------------------------

say "native build in $native"
cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DMSW_BUILD_TESTS=ON -DMSW_BUILD_BENCH=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target mswreader qzolefio mswconv \
  msw_windows_docs

# Every target the cross configure defines, not only the ones compared
# below: a 32-bit fault in any of them (size_t is 32 bits wide there) must
# stop the stage. Release, as a user builds it, with its own warnings.
say "cross build of every target in $win-release"
cmake -S "$root" -B "$win-release" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$win-release" -j "$jobs"

say "cross build in $win"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$win" -j "$jobs"

# Once more, both: a source that changed while the other build ran would
# otherwise leave the two built from different files (a no-op otherwise).
cmake --build "$native" -j "$jobs" --target mswreader qzolefio mswconv \
  msw_windows_docs >/dev/null
cmake --build "$win" -j "$jobs" >/dev/null

bin=$win/bin
for f in mswreader.dll qzolefio.dll mswconv.exe dll_smoke.exe; do
  [ -f "$bin/$f" ] || fail "$bin/$f was not built"
done

# ---- Export and import tables ----------------------------------------------

# "ordinal name" for every named export of a PE file.
exports_of() {
  $triple-objdump -p "$1" | awk '
    /^Ordinal Base/ { base = $3 }
    /^\[Ordinal\/Name Pointer\] Table/ { names = 1; next }
    names && /^[ \t]*\[ *[0-9]+\]/ {
      line = $0; sub(/^[ \t]*\[ */, "", line)
      split(line, part, /\] */); print base + part[1], part[2]; next }
    names && !/^[ \t]*$/ { names = 0 }'
}

# Exports only by ordinal, with no name, would hide from the check above.
address_count() {
  local hex
  hex=$($triple-objdump -p "$1" |
    awk '/Export Address Table[ \t]+[0-9a-fA-F]+$/ { print $NF; exit }')
  echo $((16#${hex:-0}))
}

expected_reader_exports="26 mswGetReaderInterface
27 mswAllocateContext
28 mswCloseStream
29 mswFillBuffer
30 mswFreeContext
31 mswInitDoc
32 mswOpenStream"

got=$(exports_of "$bin/mswreader.dll" | sort -n)
if [ "$got" != "$expected_reader_exports" ]; then
  diff <(echo "$expected_reader_exports") <(echo "$got") >&2 || true
  fail "mswreader.dll does not export exactly the seven entries at 26-32"
fi
[ "$(address_count "$bin/mswreader.dll")" = 7 ] ||
  fail "mswreader.dll has exports beyond the seven named ones"
expected_container_exports="26 qzolefioFill
27 qzolefioDiagnose
28 qzolefioSalvageStream
29 qzolefioEntryTimes"
got=$(exports_of "$bin/qzolefio.dll" | sort -n)
if [ "$got" != "$expected_container_exports" ]; then
  diff <(echo "$expected_container_exports") <(echo "$got") >&2 || true
  fail "qzolefio.dll does not export exactly qzolefioFill @26, qzolefioDiagnose @27, qzolefioSalvageStream @28 and qzolefioEntryTimes @29"
fi
[ "$(address_count "$bin/qzolefio.dll")" = 4 ] ||
  fail "qzolefio.dll has exports beyond the four named ones"
say "exports: mswreader.dll 26-32 by name, qzolefio.dll qzolefioFill @26, qzolefioDiagnose @27, qzolefioSalvageStream @28, qzolefioEntryTimes @29"

# Everything a host needs must be inside the binaries: only DLLs that come
# with Windows may be imported.
system_dll='^(kernel32|msvcrt|ucrtbase|ntdll|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
for f in mswreader.dll qzolefio.dll mswconv.exe; do
  imports=$($triple-objdump -p "$bin/$f" | awk '/DLL Name:/ { print $3 }')
  foreign=$(echo "$imports" | grep -viE "$system_dll" | tr '\n' ' ' || true)
  [ -z "$foreign" ] || fail "$f imports non-system DLLs: $foreign"
  say "imports of $f: $(echo "$imports" | tr '\n' ' ')"
done

# ---- Wine -------------------------------------------------------------------

export WINEPREFIX=$win/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One persistent server for the whole stage, started before any program: a
# server that times out between two programs drops the next one's connection.
# It goes with the stage.
wineserver -k >/dev/null 2>&1 || true
wineserver -p || fail "cannot start the Wine server for $WINEPREFIX"
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
if ! timeout 300 wineboot -i >/dev/null 2>&1; then
  fail "wineboot could not prepare $WINEPREFIX"
fi

run_wine() { timeout 120 wine "$@"; }

say "loading the DLLs under Wine"
(cd "$bin" && run_wine ./dll_smoke.exe --container) ||
  fail "dll_smoke.exe: the DLLs do not load or behave under Wine"

# ---- Byte-for-byte comparison ------------------------------------------------

# Both sides run the same command lines from twin folders, reading the same
# inputs by the same relative paths; afterwards the two folders, with every
# standard output, standard error, exit status and written file, must be
# identical.
work=$win/compare
rm -rf "$work"
mkdir -p "$work/in" "$work/native" "$work/wine"
shopt -s nullglob
for f in "$root"/examples/*.wps; do cp "$f" "$work/in/"; done
"$native/bin/msw_windows_docs" "$work/in" ||
  fail "could not generate the comparison documents"
docs=("$work"/in/*.wps)
[ ${#docs[@]} -gt 0 ] || fail "no documents to compare"

# Date fields must not depend on the day the stage runs.
export SOURCE_DATE_EPOCH=981158400

nativeExe=$native/bin/mswconv
wineExe=$bin/mswconv.exe
runs=0

# run_case NAME STDIN ARGS...: one command line on both sides.
run_case() {
  local name=$1 input=$2 rc
  shift 2
  rc=0
  (cd "$work/native" && "$nativeExe" "$@" <"$input" >"$name.out" \
    2>"$name.err") || rc=$?
  echo "$rc" >"$work/native/$name.status"
  rc=0
  (cd "$work/wine" && run_wine "$wineExe" "$@" <"$input" >"$name.out" \
    2>"$name.err") || rc=$?
  echo "$rc" >"$work/wine/$name.status"
  # Messages are console text, whose lines end in CR LF on Windows; their
  # words must still match.
  sed -i 's/\r$//' "$work/wine/$name.err"
  runs=$((runs + 1))
}

# run_case_piped NAME ARGS...: standard output through a pipe, as a package
# goes to another program.
run_case_piped() {
  local name=$1 rc
  shift
  rc=0
  (cd "$work/native" && "$nativeExe" "$@" </dev/null 2>"$name.err" |
    cat >"$name.out") || rc=$?
  echo "$rc" >"$work/native/$name.status"
  rc=0
  (cd "$work/wine" && run_wine "$wineExe" "$@" </dev/null 2>"$name.err" |
    cat >"$name.out") || rc=$?
  echo "$rc" >"$work/wine/$name.status"
  sed -i 's/\r$//' "$work/wine/$name.err"
  runs=$((runs + 1))
}

# The same for several inputs on worker threads: the messages come in the
# order the files finish, so only their set is compared.
run_case_any_order() {
  run_case "$@"
  local side
  for side in native wine; do
    sort -o "$work/$side/$1.err" "$work/$side/$1.err"
  done
}

say "converting ${#docs[@]} documents on both sides"
for doc in "${docs[@]}"; do
  n=$(basename "$doc" .wps)
  in=../in/$n.wps
  for fmt in "${formats[@]}"; do
    run_case "$n.$fmt" /dev/null -t "$fmt" "$in"
  done
  run_case "$n.text-headers" /dev/null -t text --headers "$in"
  run_case "$n.markdown-headers" /dev/null -t markdown --headers "$in"
  run_case "$n.raw-header" /dev/null -t raw --stream header "$in"
  run_case "$n.raw-footer" /dev/null -t raw --stream footer "$in"
  run_case "$n.cp850" /dev/null -t text --encoding CP850 "$in"
  # Standard input must be read as bytes.
  run_case "$n.stdin-trace" "$doc" -t trace -
  # One output file, and the embedded objects.
  run_case "$n.file-html" /dev/null -t html -o "$n.html" \
    --extract-objects "objects-$n" "$in"
  # Packages are binary: into a file named for its format, and through a
  # pipe, never to the console.
  run_case "$n.file-odt" /dev/null -o "$n.odt" "$in"
  run_case "$n.file-docx" /dev/null -o "$n.docx" "$in"
  run_case_piped "$n.pipe-docx" -t docx "$in"
done
# Several inputs at once, on worker threads, into a directory.
all=()
for doc in "${docs[@]}"; do all+=("../in/$(basename "$doc")"); done
run_case_any_order "all.markdown-dir" /dev/null -j 4 -t markdown \
  -o all-markdown "${all[@]}"
run_case_any_order "all.trace-stdout" /dev/null -j 3 -t trace "${all[@]}"
run_case_any_order "all.odt-dir" /dev/null -j 4 -t odt -o all-odt "${all[@]}"

if ! diff -rq "$work/native" "$work/wine" >"$work/differences"; then
  while read -r line; do echo "MISMATCH: $line" >&2; done <"$work/differences"
  for f in $(awk '$1 == "Files" { print $2 }' "$work/differences" | head -5)
  do
    rel=${f#"$work/native/"}
    echo "  $rel: $(cmp "$f" "$work/wine/$rel" 2>&1 | head -1)" >&2
  done
  fail "$(wc -l <"$work/differences") of the Windows results differ from native (see $work)"
fi
count=$(find "$work/native" -type f | wc -l)
say "ok: $runs command lines over ${#docs[@]} documents, $count results identical byte for byte"

# ---- Timings, for the record -------------------------------------------------

# Whole runs of -t text, native and under Wine (whose own start-up is part of
# the figure): the median of five, in ms. One small document always; the
# many-runs document of the benchmarks when they have made it.
median_ms() {  # command...
  local times=() start end
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" >/dev/null 2>&1 || return 1
    end=$(date +%s%N)
    times+=($(((end - start) / 1000000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n 3p
}
timed=("$(ls "${docs[@]}" | head -n 1)")
manyruns=${MSW_BENCH_DATA:-$root/build-bench/bench-data}/manyruns.wps
[ -f "$manyruns" ] && timed+=("$manyruns")
for doc in "${timed[@]}"; do
  cp "$doc" "$work/timed.wps"
  n=$(median_ms "$nativeExe" -q -o "$work/native/timed.txt" "$work/timed.wps") ||
    fail "timing: native mswconv failed on $doc"
  w=$(cd "$work/wine" && median_ms run_wine "$wineExe" -q -o timed.txt \
    ../timed.wps) || fail "timing: mswconv.exe failed on $doc"
  cmp -s "$work/native/timed.txt" "$work/wine/timed.txt" ||
    fail "timing: the Windows output of $doc differs from native"
  say "time -t text $(basename "$doc") ($(stat -c %s "$doc") bytes): native $n ms, Wine $w ms"
done
rm -f "$work/timed.wps"
