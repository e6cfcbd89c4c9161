#!/usr/bin/env bash
# One command for the benchmark table: installs the peers, builds the Release
# build without sanitizers (build/bench) and the win32 product, makes a
# network printer in a namespace of its own, measures the helper against its
# peers side by side and prints one table. Needs root for the namespace.
# Everything it starts or makes is removed on every way out.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(id -u)" -ne 0 ]; then
  exec sudo "$0" "$@"
fi
root=$PWD

bench/install-deps.sh >/dev/null
export CCACHE_BASEDIR=$root CCACHE_NOHASHDIR=1
echo "building build/bench (Release) and build/win32 ..." >&2
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF \
  -DQUILLET_SANITIZE=OFF >/dev/null
cmake --build build/bench -j2 --target morvane-quillet stdio_bench print_bench \
  >/dev/null
cmake --preset win32 >/dev/null
cmake --build build/win32 -j2 --target morvane-quillet >/dev/null

work=$(mktemp -d /tmp/quillet-bench.XXXXXX)
ns=qbench-$$
veth_host=qb$$h
veth_ns=qb$$p
figures_pid=""

# Stops what figures.py started and did not stop itself (it records every
# process id; only those still running our own programs are stopped).
stop_started() {
  [ -f "$work/pids" ] || return 0
  while read -r pid; do
    local cmdline
    cmdline=$(tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline") || continue
    case "$cmdline" in
      *"$work"* | *"$root/build/bench/"* | *"$root/bench/"*) kill "$pid" 2>/dev/null || true ;;
    esac
  done <"$work/pids"
}

cleanup() {
  trap - EXIT INT TERM HUP
  if [ -n "$figures_pid" ]; then kill "$figures_pid" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  stop_started
  ip netns del "$ns" 2>/dev/null || true
  ip link del "$veth_host" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

# A /30 of 10.214.0.0/16 that nothing on this machine uses, taken under the
# lock that the end-to-end tests' namespaces are made under.
make_printer_namespace() {
  exec 8>>/tmp/quillet-netns.lock
  flock 8
  local used block
  used=$(ip -4 -o addr show; ip -4 route show)
  for block in $(seq 0 4 252); do
    if ! grep -q "10\.214\.$block\." <<<"$used"; then break; fi
  done
  host_address=10.214.$block.1
  printer_address=10.214.$block.2
  ip netns add "$ns"
  ip link add "$veth_host" type veth peer name "$veth_ns"
  ip link set "$veth_ns" netns "$ns"
  ip addr add "$host_address/30" dev "$veth_host"
  ip link set "$veth_host" up
  ip netns exec "$ns" ip addr add "$printer_address/30" dev "$veth_ns"
  ip netns exec "$ns" ip link set "$veth_ns" up
  ip netns exec "$ns" ip link set lo up
  flock -u 8
}
make_printer_namespace

# The helper serves on its fixed port: take turns with test sessions.
exec 9>>/tmp/quillet-port-17680.lock
echo "waiting for port 17680 ..." >&2
flock 9

/usr/bin/python3 bench/figures.py --exe "$root/build/bench/morvane-quillet" \
  --stdio-bench "$root/build/bench/bench/stdio_bench" \
  --print-bench "$root/build/bench/bench/print_bench" \
  --win32-exe "$root/build/win32/morvane-quillet.exe" \
  --work "$work" --pids "$work/pids" --netns "$ns" \
  --printer-address "$printer_address" &
figures_pid=$!
status=0
wait "$figures_pid" || status=$?
figures_pid=""
exit "$status"
