#!/usr/bin/env bash
# Installs what is missing, builds the Linux build and runs the helper. Without
# arguments it serves the HTTP API on 127.0.0.1:17680 in the foreground (the
# log on this terminal, Ctrl+C stops it) over this machine's CUPS queues,
# starting the CUPS server first when none answers and this user may. Other
# arguments go to the helper instead, for example --stdio.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
cmake --preset host >/dev/null
cmake --build build/host -j"$(nproc)" --target morvane-quillet

cups_answers() { lpstat -r 2>/dev/null | grep -q "scheduler is running"; }
if ! cups_answers; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo -n"
  if $sudo /usr/sbin/cupsd 2>/dev/null; then
    for _ in $(seq 50); do cups_answers && break; sleep 0.1; done
  else
    echo "run.sh: no CUPS server answers and this user cannot start one;" \
      "the printer list will be empty" >&2
  fi
fi

if [ $# -eq 0 ]; then
  set -- --foreground
fi
exec build/host/morvane-quillet "$@"
