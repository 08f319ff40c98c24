#!/usr/bin/env bash
# The 32-bit Windows stage. Cross-builds mswreader.dll, qzolefio.dll and
# mswconv.exe, checks their export and import tables, loads the DLLs through
# the Windows loader under Wine, and converts every example and a set of
# generated documents into every output format under Wine and natively; the
# outputs must match byte for byte.
#
# Installs what it needs when missing (as root with apt-get). When the tools
# cannot be had it says that it skipped the stage and exits 0; any other
# problem fails it.
#
#   MSW_WIN_BUILD_DIR     cross build      (default build-win)
#   MSW_WIN_NATIVE_DIR    native build     (default build-win-native)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
win=${MSW_WIN_BUILD_DIR:-$root/build-win}
native=${MSW_WIN_NATIVE_DIR:-$root/build-win-native}
jobs=$(nproc 2>/dev/null || echo 2)
triple=i686-w64-mingw32
formats=(text html markdown trace raw)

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
  for t in cmake ninja $triple-objdump wine wineboot wineserver; do
    command -v "$t" >/dev/null 2>&1 || echo "$t"
  done
  cross_cxx >/dev/null || echo "$triple-g++"
  # 32-bit programs need the i386 half of Wine.
  if command -v dpkg-query >/dev/null 2>&1 &&
     ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null |
       grep -q "install ok installed"; then
    echo "wine32"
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
      cmake ninja-build g++ g++-mingw-w64-i686 binutils-mingw-w64-i686 \
      wine wine32 >/dev/null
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

say "cross build in $win"
cmake -S "$root" -B "$win" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
cmake --build "$win" -j "$jobs" --target mswreader qzolefio mswconv dll_smoke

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
exports_of "$bin/qzolefio.dll" | grep -qx "26 qzolefioFill" ||
  fail "qzolefio.dll does not export qzolefioFill at ordinal 26"
say "exports: mswreader.dll 26-32 by name, qzolefio.dll qzolefioFill @26"

# Everything a host needs must be inside the binaries: only DLLs that come
# with Windows may be imported.
system_dll='^(kernel32|msvcrt|ucrtbase|ntdll|user32|gdi32|advapi32|shell32|ole32|oleaut32|shlwapi|ws2_32|bcrypt|api-ms-win-[a-z0-9-]+)\.dll$'
for f in mswreader.dll qzolefio.dll mswconv.exe; do
  imports=$($triple-objdump -p "$bin/$f" | awk '/DLL Name:/ { print $3 }')
  foreign=$(echo "$imports" | grep -viE "$system_dll" || true)
  [ -z "$foreign" ] || fail "$f imports non-system DLLs: $(echo $foreign)"
  say "imports of $f: $(echo $imports)"
done

# ---- Wine -------------------------------------------------------------------

export WINEPREFIX=$win/wineprefix
export WINEARCH=win32
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
if ! timeout 300 wineboot -i >/dev/null 2>&1; then
  fail "wineboot could not prepare $WINEPREFIX"
fi
# One server for the whole stage keeps each program start short; it goes
# with the stage.
wineserver -p >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

run_wine() { timeout 120 wine "$@"; }

say "loading the DLLs under Wine"
(cd "$bin" && run_wine ./dll_smoke.exe --container) ||
  fail "dll_smoke.exe: the DLLs do not load or behave under Wine"

# ---- Byte-for-byte comparison ------------------------------------------------

work=$win/compare
rm -rf "$work"
mkdir -p "$work/in" "$work/native" "$work/wine"
shopt -s nullglob
for f in "$root"/examples/*.wps; do cp "$f" "$work/in/"; done
"$native/bin/msw_windows_docs" "$work/in" ||
  fail "could not generate the comparison documents"
docs=("$work"/in/*.wps)
[ ${#docs[@]} -gt 0 ] || fail "no documents to compare"

nativeExe=$native/bin/mswconv
wineExe=$bin/mswconv.exe
mismatches=0
runs=0
cd "$work"
for doc in "${docs[@]}"; do
  name=$(basename "$doc" .wps)
  for fmt in "${formats[@]}"; do
    out=$name.$fmt
    nrc=0
    wrc=0
    "$nativeExe" -t "$fmt" "in/$name.wps" >"native/$out" 2>"native/$out.err" ||
      nrc=$?
    run_wine "$wineExe" -t "$fmt" "in/$name.wps" >"wine/$out" 2>"wine/$out.err" ||
      wrc=$?
    runs=$((runs + 1))
    if [ "$nrc" != "$wrc" ]; then
      echo "MISMATCH $out: exit status native $nrc, Windows $wrc" >&2
      mismatches=$((mismatches + 1))
    elif ! cmp -s "native/$out" "wine/$out"; then
      echo "MISMATCH $out: $(cmp "native/$out" "wine/$out" 2>&1 | head -1)" >&2
      mismatches=$((mismatches + 1))
    fi
  done
done

[ "$mismatches" -eq 0 ] ||
  fail "$mismatches of $runs Windows outputs differ from native (see $work)"
say "ok: ${#docs[@]} documents x ${#formats[@]} formats, $runs outputs identical"
