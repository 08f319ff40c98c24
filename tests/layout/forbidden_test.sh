#!/usr/bin/env bash
# Each forbidden include, alone in a small tree, must fail the layout check
# with the one fault that names it; the same tree without it must pass, with
# or without the folders that may not exist yet (host/layout/, python/).
set -u
python=$1
check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

put() {  # put FILE LINE...: one include per line
  mkdir -p "$(dirname "$work/t/$1")"
  local file=$1
  shift
  printf '#include "%s"\n' "$@" > "$work/t/$file"
}

make_tree() {
  rm -rf "$work/t"
  mkdir -p "$work/t/include/mswreader" "$work/t/host/layout"
  touch "$work/t/include/mswreader/abi.h"
  put reader/text/tokens.h mswreader/abi.h
  put reader/a.cpp mswreader/abi.h text/tokens.h
  put container/cfb_reader.h mswreader/abi.h
  put container/a.cpp mswreader/abi.h cfb_reader.h
  # Every room but layout/ uses its own header and the room just before it.
  put host/output/sink.h mswreader/abi.h
  put host/plugin/loader.h host/output/sink.h
  put host/tokens/decoder.h host/plugin/loader.h
  put host/model/model.h host/tokens/decoder.h host/output/sink.h
  put host/model/a.cpp host/model/model.h
  put host/writers/json.h host/model/model.h
  put host/archive/zip.h host/writers/json.h
  put cli/options.h host/archive/zip.h
  put cli/a.cpp cli/options.h host/model/model.h
  put python/module.h host/archive/zip.h mswreader/abi.h
  put python/a.cpp module.h
}

passes() {
  if ! "$python" "$check" "$work/t" >"$work/out" 2>&1; then
    echo "FAIL: a clean tree $1 was refused:"
    cat "$work/out"
    exit 1
  fi
}
make_tree
passes "with an empty host/layout/"
rm -rf "$work/t/python" "$work/t/host/layout"
passes "without python/ or host/layout/"

# FILE|INCLUDE appended to it|the fault the check must report, alone
fails=0
while IFS='|' read -r file name want; do
  make_tree
  printf '#include "%s"\n' "$name" >> "$work/t/$file"
  if "$python" "$check" "$work/t" >"$work/out" 2>"$work/err"; then
    echo "FAIL: $file with \"$name\" passed the check"
    fails=1
  elif ! grep -qxF -- "$want" "$work/err" ||
       [ "$(grep -vc '^check-layout:' "$work/err")" != 1 ]; then
    echo "FAIL: $file with \"$name\": wanted only"
    echo "  $want"
    echo "got:"
    sed 's/^/  /' "$work/err"
    fails=1
  fi
done <<'CASES'
reader/a.cpp|host/output/sink.h|reader/a.cpp:3: reader/ includes "host/output/sink.h", which is in host/output/ (reader/ meets the others only in include/)
reader/a.cpp|container/cfb_reader.h|reader/a.cpp:3: reader/ includes "container/cfb_reader.h", which is in container/ (reader/ meets the others only in include/)
container/a.cpp|reader/text/tokens.h|container/a.cpp:3: container/ includes "reader/text/tokens.h", which is in reader/ (container/ meets the others only in include/)
container/a.cpp|host/model/model.h|container/a.cpp:3: container/ includes "host/model/model.h", which is in host/model/ (container/ meets the others only in include/)
host/model/a.cpp|text/tokens.h|host/model/a.cpp:2: host/model/ includes "text/tokens.h" (reader/text/tokens.h), which is in reader/ (the host's rooms meet the reader and the container only in include/, and sit beneath cli/ and python/)
host/model/a.cpp|container/cfb_reader.h|host/model/a.cpp:2: host/model/ includes "container/cfb_reader.h", which is in container/ (the host's rooms meet the reader and the container only in include/, and sit beneath cli/ and python/)
host/model/a.cpp|../../container/cfb_reader.h|host/model/a.cpp:2: host/model/ includes "../../container/cfb_reader.h" (container/cfb_reader.h), which is in container/ (the host's rooms meet the reader and the container only in include/, and sit beneath cli/ and python/)
host/model/a.cpp|host/writers/json.h|host/model/a.cpp:2: host/model/ includes "host/writers/json.h", which is in host/writers/, a later room (model may use output, plugin, tokens)
host/stray.h|host/output/sink.h|host/stray.h: a source directly in host/, which is not a room; it belongs in a room (output, plugin, tokens, model, layout, writers, archive)
cli/a.cpp|container/cfb_reader.h|cli/a.cpp:3: cli/ includes "container/cfb_reader.h", which is in container/ (cli/ may use the host's rooms and include/ only)
cli/a.cpp|reader/text/tokens.h|cli/a.cpp:3: cli/ includes "reader/text/tokens.h", which is in reader/ (cli/ may use the host's rooms and include/ only)
cli/a.cpp|python/module.h|cli/a.cpp:3: cli/ includes "python/module.h", which is in python/ (cli/ and python/ sit side by side: neither includes the other)
python/a.cpp|cli/options.h|python/a.cpp:2: python/ includes "cli/options.h", which is in cli/ (cli/ and python/ sit side by side: neither includes the other)
python/a.cpp|container/cfb_reader.h|python/a.cpp:2: python/ includes "container/cfb_reader.h", which is in container/ (python/ may use the host's rooms and include/ only)
CASES
exit $fails
