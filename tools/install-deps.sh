#!/usr/bin/env bash
# Installs what building and testing need, when it is missing and we may.
# Debian packages only; safe to run again (it does nothing when all is there).
set -euo pipefail

packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
          g++-multilib python3 python3-olefile chromium clang
          libclang-rt-14-dev binutils)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ] || ! command -v apt-get >/dev/null; then
  echo "install-deps: missing packages: ${missing[*]} (not root or no apt-get; install them yourself)" >&2
  exit 0
fi
echo "install-deps: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
# chromium only serves one rendering test; a failure to get it must not stop the rest.
core=()
for p in "${missing[@]}"; do [ "$p" != chromium ] && core+=("$p"); done
[ ${#core[@]} -gt 0 ] && apt-get install -y -qq --no-install-recommends "${core[@]}" >/dev/null
if printf '%s\n' "${missing[@]}" | grep -qx chromium; then
  apt-get install -y -qq --no-install-recommends chromium >/dev/null ||
    echo "install-deps: chromium not installed; the browser rendering test will skip" >&2
fi
