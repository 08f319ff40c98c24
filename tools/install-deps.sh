#!/usr/bin/env bash
# Installs what building and testing need, when it is missing and we may.
# Debian packages only; safe to run again (it does nothing when all is there).
set -euo pipefail

# libreoffice-writer-nogui, python3-odf, python3-docx, poppler-utils and
# unzip are the clients that check the ODT and DOCX packages; fonts-dejavu-core
# gives their PDFs a text font (the suite alone brings only a symbol font),
# fonts-liberation2 the faces of the same metrics as the documents' old faces
# that the packages name, and fonts-opensymbol the glyphs of Symbol text.
# parallel and OpenSSH run the test that spreads conversions over hosts.
# Pango, Cairo, Little CMS and gdk-pixbuf build the PDF output, with the
# faces above; libwmf its metafile helper, with the URW faces libwmf will not
# start without; qpdf and faketime check its files.
# pybind11 and the interpreter's headers build the Python module; pytest
# tests it and Dask (python3-distributed) runs the cluster recipe's test.
packages=(cmake ninja-build g++ libgtest-dev libgmock-dev libbenchmark-dev
          libpango1.0-dev libcairo2-dev liblcms2-dev libgdk-pixbuf-2.0-dev
          libwmf-dev fonts-urw-base35 qpdf faketime
          g++-multilib python3 python3-olefile chromium clang
          libclang-rt-14-dev binutils zlib1g-dev
          libreoffice-writer-nogui python3-odf python3-docx poppler-utils
          unzip fonts-dejavu-core fonts-liberation2 fonts-opensymbol
          parallel openssh-server openssh-client
          pybind11-dev python3-dev python3-pytest python3-distributed)
# Large or optional: each in its own apt call that may fail.
optional=(chromium libreoffice-writer-nogui)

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
# chromium serves one rendering test and LibreOffice the office-client
# checks; a failure to get either must not stop the rest.
in_list() {
  local want=$1 item
  shift
  for item in "$@"; do [ "$item" = "$want" ] && return 0; done
  return 1
}
core=()
for p in "${missing[@]}"; do
  in_list "$p" "${optional[@]}" || core+=("$p")
done
[ ${#core[@]} -gt 0 ] && apt-get install -y -qq --no-install-recommends "${core[@]}" >/dev/null
for p in "${optional[@]}"; do
  in_list "$p" "${missing[@]}" || continue
  apt-get install -y -qq --no-install-recommends "$p" >/dev/null ||
    echo "install-deps: $p not installed; the tests that need it will skip (and fail under CI)" >&2
done
