#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing,
# and any further packages named as arguments.
#
# Usage: scripts/install-deps.sh [--build | --test] [PACKAGE...]
#   --build   what the first two builds need (compilers, libraries, CMake)
#   --test    the rest, which installs while they compile: Wine, CUPS, the
#             browsers, clang for the fuzz build, Python's pytest and the
#             32-bit compilers of the product
# Without either, both.
set -euo pipefail

build_packages=(
  cmake make g++ ccache file time
  libboost1.81-dev libboost-json1.81-dev libfmt-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  libcups2-dev nodejs
)
# The 32-bit compilers come with these: the product builds last.
test_packages=(
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  wine64 xvfb
  python3-pytest
  cups cups-client cups-bsd
  unicode-data iproute2 clang clang-16 libclang-rt-16-dev llvm
  chromium firefox-esr
  node-typescript
)

case "${1:-}" in
  --build) packages=("${build_packages[@]}"); shift ;;
  --test) packages=("${test_packages[@]}"); shift ;;
  *) packages=("${build_packages[@]}" "${test_packages[@]}") ;;
esac
packages+=("$@")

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
# Waits for another apt that holds the lock instead of failing at once.
apt() { $sudo apt-get -o DPkg::Lock::Timeout=600 -q "$@"; }
install() { apt install -y --no-install-recommends "${missing[@]}"; }
# Package lists read within the hour are used as they are (the test command
# installs in two steps), and read again only if they no longer fit.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*InRelease' -mmin -60)" ]; then
  apt update
fi
if ! install; then
  apt update
  install
fi
