#!/bin/sh
# check_data.sh SIZE NM PLUGIN EMPTY: fails when PLUGIN has more bytes in any
# writable data section (.data*, .bss*, .tdata, .tbss; not .data.rel.ro,
# which is read-only once relocated) than EMPTY, or an object in .data or
# .bss that EMPTY does not have (a lone static int hides in .bss padding).
set -eu
size_tool=$1
nm_tool=$2
plugin=$3
empty=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

writable() {
  "$size_tool" -A -d "$1" | awk '
    $1 ~ /^\.(data|bss|tdata|tbss)/ && $1 !~ /^\.data\.rel\.ro/ {
      print $1, $2
    }' | sort
}
objects() {
  "$nm_tool" --defined-only "$1" | awk '$2 ~ /^[dDbB]$/ { print $3 }' | sort -u
}

writable "$plugin" > "$tmp/plugin.sections"
writable "$empty" > "$tmp/empty.sections"
objects "$plugin" > "$tmp/plugin.objects"
objects "$empty" > "$tmp/empty.objects"

status=0
# Every section of the plug-in against the same one of the empty library.
while read -r section bytes; do
  base=$(awk -v s="$section" '$1 == s { print $2 }' "$tmp/empty.sections")
  if [ "$bytes" -gt "${base:-0}" ]; then
    echo "$plugin: $section holds $bytes bytes, an empty library ${base:-0}" >&2
    status=1
  fi
done < "$tmp/plugin.sections"

comm -23 "$tmp/plugin.objects" "$tmp/empty.objects" > "$tmp/extra"
if [ -s "$tmp/extra" ]; then
  echo "$plugin: writable objects an empty library does not have:" >&2
  sed 's/^/  /' "$tmp/extra" >&2
  status=1
fi
[ "$status" -eq 0 ] || exit 1
echo "no writable global data:" $(cat "$tmp/plugin.sections")
