#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build: the peers (nginx, wrk).
set -euo pipefail
cd "$(dirname "$0")/.."

exec scripts/install-deps.sh nginx-light wrk iproute2 time
