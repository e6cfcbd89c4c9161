#!/usr/bin/env bash
# Installs what is missing, builds the three builds and runs every test:
# the unit tests of the Linux build (with sanitizers) and of the 64-bit
# Windows build under wine64, the checks of the 32-bit product, and the
# end-to-end tests against both runnable builds.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

jobs="$(nproc)"
for preset in host win64 win32; do
  cmake --preset "$preset" -DQUILLET_WERROR=ON >/dev/null
  cmake --build "build/$preset" -j"$jobs"
done

ctest --test-dir build/host --output-on-failure
ctest --test-dir build/win64 --output-on-failure
/usr/bin/python3 -m pytest -q -p no:cacheprovider tests/product
