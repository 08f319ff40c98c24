#!/usr/bin/env bash
# installed_prefix.sh install|remove BUILD PREFIX_FILE
# Installs the build into a fresh prefix outside the build tree for the
# Python tests (its folder goes into PREFIX_FILE), or removes it again.
set -euo pipefail
build_dir=$2
prefix_file=$3
case $1 in
  install)
    if [ -f "$prefix_file" ]; then rm -rf "$(cat "$prefix_file")"; fi
    dir=$(mktemp -d "${TMPDIR:-/tmp}/mswreader-python.XXXXXX")
    cmake --install "$build_dir" --prefix "$dir/prefix" >"$dir/install.log" ||
      { cat "$dir/install.log" >&2; rm -rf "$dir"; exit 1; }
    echo "$dir" >"$prefix_file"
    ;;
  remove)
    if [ -f "$prefix_file" ]; then
      rm -rf "$(cat "$prefix_file")"
      rm -f "$prefix_file"
    fi
    ;;
esac
