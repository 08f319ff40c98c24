#!/usr/bin/env bash
# Each forbidden include, alone in a small tree, must fail the layout check;
# the same tree without it must pass.
set -u
python=$1
check=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

make_tree() {
  rm -rf "$work/t"
  mkdir -p "$work/t"/{include/mswreader,reader/text,container,host,cli}
  touch "$work/t/include/mswreader/abi.h" "$work/t/reader/text/tokens.h" \
        "$work/t/container/cfb_reader.h" "$work/t/host/renderer.h"
  printf '#include "mswreader/abi.h"\n#include "text/tokens.h"\n' > "$work/t/reader/a.cpp"
  printf '#include "mswreader/abi.h"\n#include "cfb_reader.h"\n' > "$work/t/container/a.cpp"
  printf '#include "host/renderer.h"\n' > "$work/t/host/a.cpp"
  printf '#include "host/renderer.h"\n' > "$work/t/cli/a.cpp"
}

make_tree
if ! "$python" "$check" "$work/t" >/dev/null 2>&1; then
  echo "FAIL: a clean tree was refused"
  "$python" "$check" "$work/t"
  exit 1
fi

fails=0
while IFS='|' read -r file line; do
  make_tree
  printf '%s\n' "$line" >> "$work/t/$file"
  if "$python" "$check" "$work/t" >/dev/null 2>&1; then
    echo "FAIL: $file with $line passed the check"
    fails=1
  fi
done <<'CASES'
reader/a.cpp|#include "host/renderer.h"
reader/a.cpp|#include "container/cfb_reader.h"
container/a.cpp|#include "reader/text/tokens.h"
container/a.cpp|#include "host/renderer.h"
host/a.cpp|#include "reader/text/tokens.h"
host/a.cpp|#include "container/cfb_reader.h"
cli/a.cpp|#include "container/cfb_reader.h"
cli/a.cpp|#include "reader/text/tokens.h"
host/a.cpp|#include "../container/cfb_reader.h"
CASES
exit $fails
