#!/usr/bin/env bash
# Rebuilds the 32-bit product of a commit (default HEAD) twice, from two
# clean clones in two differently named temporary folders, without the
# compiler cache, and compares the two executables byte for byte. Prints the
# SHA-256 of the product when they agree, or the first differing offset.
#   scripts/reproduce.sh [COMMIT]
# To check a product you were given: run this at the commit it names and
# compare the SHA-256 printed here with `sha256sum morvane-quillet.exe`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

commit="$(git rev-parse --verify "${1:-HEAD}^{commit}")"
# Time stamps that the compiler would take from the clock come from the
# commit instead.
SOURCE_DATE_EPOCH="$(git log -1 --format=%ct "$commit")"
export SOURCE_DATE_EPOCH
export CCACHE_DISABLE=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

build_in() {
  local dir="$1"
  git clone -q --no-hardlinks "$PWD" "$dir"
  git -C "$dir" checkout -q --detach "$commit"
  (cd "$dir" && cmake --preset win32 && cmake --build build/win32 -j"$(nproc)") \
    >"$dir.log" 2>&1 ||
    { cat "$dir.log" >&2; echo "reproduce: the build in $dir failed" >&2; exit 1; }
}

first="$work/first/quillet"
second="$work/second-copy/source-tree"
mkdir -p "$(dirname "$first")" "$(dirname "$second")"
build_in "$first"
build_in "$second"

a="$first/build/win32/morvane-quillet.exe"
b="$second/build/win32/morvane-quillet.exe"
if ! cmp -s "$a" "$b"; then
  echo "reproduce: the two builds of $commit differ:" >&2
  cmp "$a" "$b" >&2 || true
  exit 1
fi
sum="$(sha256sum "$a" | cut -d' ' -f1)"
echo "$sum  morvane-quillet.exe ($commit)"
