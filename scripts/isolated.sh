#!/usr/bin/env bash
# Runs a command in a network namespace of its own with only loopback up,
# so that test groups which serve on the helper's fixed port can run side
# by side. Without the rights for that (not root), the command runs here,
# one such group at a time.
#   scripts/isolated.sh COMMAND [ARG...]
set -euo pipefail
if [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
  exec unshare -n -- sh -c 'ip link set lo up && exec "$@"' isolated "$@"
fi
exec flock /tmp/quillet-17680.lock "$@"
