#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing,
# and any further packages named as arguments.
set -euo pipefail

packages=(
  cmake make g++ ccache file time
  libboost1.81-dev libboost-json1.81-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine64 xvfb
  python3-pytest
  cups cups-client cups-bsd libcups2-dev
  unicode-data iproute2 clang clang-16 libclang-rt-16-dev llvm
  chromium firefox-esr
  nodejs node-typescript
  "$@"
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
