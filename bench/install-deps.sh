#!/usr/bin/env bash
# Installs what the benchmarks need beyond the build: the peers (nginx, wrk).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh

packages=(nginx-light wrk iproute2 time)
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
