#!/usr/bin/env bash
# Installs what is missing, builds the three builds and runs every test:
# the unit tests of the Linux build (with sanitizers) and of the 64-bit
# Windows build under wine64, the checks of the 32-bit product, and the
# end-to-end tests against both runnable builds; then a short run of the
# fuzz targets.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

# Builds in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

jobs="$(nproc)"
for preset in host win64 win32; do
  cmake --preset "$preset" -DQUILLET_WERROR=ON >/dev/null
  cmake --build "build/$preset" -j"$jobs"
done
# The same program as an older and a newer version, for the end-to-end tests
# of upgrades; only the file that holds the version differs.
for preset in host win64; do
  for version in 1.1.3 1.2.0; do
    cmake --preset "$preset" -B "build/$preset-$version" -DQUILLET_WERROR=ON \
      -DQUILLET_TESTS=OFF -DQUILLET_VERSION="$version" >/dev/null
    cmake --build "build/$preset-$version" -j"$jobs" --target morvane-quillet
  done
done

ctest --test-dir build/host --output-on-failure
ctest --test-dir build/win64 --output-on-failure
# A few seconds of each fuzz target over its committed corpus.
scripts/fuzz.sh --short
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/product
