#!/usr/bin/env bash
# install_test.sh prefix|deb SOURCE BUILD
# Installs the build into a throwaway prefix (cmake --install) or unpacks the
# Debian package made by cpack, then runs the installed mswconv from another
# directory and compares its outputs with the build tree's. Exit 77: skipped.
set -euo pipefail
mode=$1
source_dir=$2
build_dir=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() {
  echo "install_test: FAILED: $*" >&2
  exit 1
}

case $mode in
  prefix)
    root=$tmp/prefix
    cmake --install "$build_dir" --prefix "$root" >"$tmp/install.log" ||
      { cat "$tmp/install.log" >&2; fail "cmake --install"; }
    ;;
  deb)
    for tool in cpack dpkg-deb; do
      if ! command -v "$tool" >/dev/null; then
        echo "install_test: SKIPPED: no $tool, the Debian package is not checked"
        exit 77
      fi
    done
    cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$tmp/package" \
      >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack"; }
    debs=("$tmp"/package/*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] ||
      fail "cpack made no single .deb: ${debs[*]}"
    deb=${debs[0]}
    version=$(sed -n 's/^project(mswreader VERSION \([0-9.]*\).*/\1/p' \
      "$source_dir/CMakeLists.txt")
    [ "$(dpkg-deb -f "$deb" Package)" = mswreader ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
      fail "version $(dpkg-deb -f "$deb" Version), the project's $version"
    depends=$(dpkg-deb -f "$deb" Depends)
    dpkg-deb -x "$deb" "$tmp/unpacked"
    root=$tmp/unpacked/usr
    wanted="libc6"
    # The C++ runtime and zlib only where mswconv loads them (a build may
    # link the runtime in; the office formats use zlib).
    needed=$(readelf -d "$root/bin/mswconv")
    if grep -q 'NEEDED.*libstdc++\.so' <<<"$needed"; then
      wanted="$wanted libstdc++6"
    fi
    if grep -q 'NEEDED.*libz\.so' <<<"$needed"; then
      wanted="$wanted zlib1g"
    fi
    # libwmf where the metafile helper is built (it links it).
    if [ -x "$build_dir/bin/mswwmf" ]; then
      wanted="$wanted libwmf-0.2-7"
    fi
    for want in $wanted; do
      [[ ", $depends," == *", $want"[\ ,]* ]] ||
        fail "Depends '$depends' lacks $want"
    done
    # The description names every format -t takes, as mswconv lists them.
    description=$(dpkg-deb -f "$deb" Description)
    formats=$({ "$build_dir/bin/mswconv" -t none x 2>&1 || true; } |
      sed -n "s/.*(use \(.*\)).*/\1/p" | sed 's/, / /g; s/ or / /')
    [ -n "$formats" ] || fail "no list of formats from mswconv -t"
    for format in $formats; do
      grep -qiw -- "$format" <<<"$description" ||
        fail "the package description does not name $format"
    done
    contents=$(dpkg-deb -c "$deb")
    for doc in json.md manifest.md; do
      grep -q "/usr/share/doc/mswreader/$doc\$" <<<"$contents" ||
        fail "the package lacks /usr/share/doc/mswreader/$doc"
    done
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac

for file in bin/mswconv lib/mswreader/libmswreader.so \
  lib/mswreader/libqzolefio.so share/man/man1/mswconv.1 \
  share/doc/mswreader/json.md share/doc/mswreader/manifest.md; do
  [ -f "$root/$file" ] || fail "$file is not installed"
done
# The libraries are loaded by path; nothing else belongs in bin/.
[ "$(ls "$root/bin")" = mswconv ] || fail "bin/ holds $(ls "$root/bin")"

# Nothing of the build tree may be reached through the linker (a sanitizer
# build keeps its runtime's directory, which is not ours).
if command -v readelf >/dev/null; then
  if readelf -d "$root/bin/mswconv" | grep -E 'R(UN)?PATH' |
    grep -e "$build_dir" -e "$source_dir" -e '\$ORIGIN' -e '\[[^/]'; then
    fail "the installed mswconv searches the build tree or a relative path"
  fi
fi
if command -v ldd >/dev/null && ldd "$root/bin/mswconv" | grep -F "$build_dir"; then
  fail "the installed mswconv links into the build tree"
fi

# From another directory, by absolute path and through a symbolic link in a
# folder of its own (where no plug-in lies beside it).
mkdir -p "$tmp/elsewhere" "$tmp/links"
ln -s "$root/bin/mswconv" "$tmp/links/mswconv"
cd "$tmp/elsewhere"
letter=$source_dir/examples/letter.wps
formats=(text html trace)
# PDF comes from a module of its own where the build has one.
if [ -f "$build_dir/bin/libmswpdf.so" ]; then
  [ -f "$root/lib/mswreader/libmswpdf.so" ] || fail "the PDF module is not installed"
  formats+=(pdf)
fi
if [ -x "$build_dir/bin/mswwmf" ]; then
  [ -x "$root/lib/mswreader/mswwmf" ] || fail "the metafile helper is not installed"
fi
for format in "${formats[@]}"; do
  "$build_dir/bin/mswconv" -q --date 2024-03-05 -t "$format" "$letter" \
    >"$tmp/built.$format"
  for program in "$root/bin/mswconv" "$tmp/links/mswconv"; do
    "$program" -q --date 2024-03-05 -t "$format" "$letter" \
      >"$tmp/installed.$format" || fail "$program -t $format failed"
    cmp -s "$tmp/built.$format" "$tmp/installed.$format" ||
      fail "$program -t $format differs from the build tree's output"
  done
done
[ -z "$(ls -A "$tmp/elsewhere")" ] || fail "a run left files behind"

# The manifest names the installed libraries by their normal paths, not by
# the way from bin/ to them.
"$root/bin/mswconv" -q -o "$tmp/letter.txt" --manifest "$tmp/run.jsonl" \
  "$letter" || fail "the installed mswconv failed with a manifest"
grep -q "\"path\":\"$root/lib/mswreader/libmswreader.so\"" "$tmp/run.jsonl" ||
  fail "the manifest does not name $root/lib/mswreader/libmswreader.so"
if grep -q '/\.\./' "$tmp/run.jsonl"; then
  fail "the manifest names a library by a path with ..: $(cat "$tmp/run.jsonl")"
fi

# The man page renders cleanly and documents every option --help lists.
man_page=$root/share/man/man1/mswconv.1
if command -v groff >/dev/null; then
  warnings=$(LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$man_page" 2>&1)
  [ -z "$warnings" ] || fail "man page: $warnings"
fi
missing=""
for option in $("$root/bin/mswconv" --help | grep -oE -- '--[a-z][a-z-]*' | sort -u); do
  grep -qF -- "${option//-/\\-}" "$man_page" || missing="$missing $option"
done
[ -z "$missing" ] || fail "the man page lacks$missing"

# The Python module, when built: in the interpreter's site layout (Debian's
# lib/python3/dist-packages for the package), finding the installed plug-in
# relative to itself, and the package depending on the interpreter it was
# built for.
if [ -d "$build_dir/bin/mswreader" ]; then
  if [ "$mode" = deb ]; then
    site=$root/lib/python3/dist-packages
    [[ ", $depends," == *", python3 (>= "* ]] ||
      fail "Depends '$depends' lacks the interpreter"
  else
    site=$(echo "$root"/lib/python3.*/dist-packages)
  fi
  [ -f "$site/mswreader/__init__.py" ] || fail "no Python module in $site"
  # PDF too where built: the module finds the PDF module beside the
  # installed plug-in.
  for format in "${formats[@]}"; do
    PYTHONPATH=$site /usr/bin/python3 -c '
import sys, mswreader
sys.stdout.buffer.write(
    mswreader.convert(sys.argv[1], to=sys.argv[2], date="2024-03-05").data)
' "$letter" "$format" >"$tmp/module.$format" ||
      fail "the installed Python module failed for $format"
    cmp -s "$tmp/built.$format" "$tmp/module.$format" ||
      fail "the installed Python module's $format differs from the build tree's mswconv"
  done
fi

echo "install_test: $mode: installed mswconv matches the build tree's"
