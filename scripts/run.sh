#!/usr/bin/env bash
# Installs what is missing, builds the Linux build and runs the helper.
# Arguments are passed to the helper; without any it serves the stdio
# protocol on this terminal (one JSON request per line).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build build/host -j"$(nproc)" --target morvane-quillet
if [ $# -eq 0 ]; then
  set -- --stdio
fi
exec build/host/morvane-quillet "$@"
