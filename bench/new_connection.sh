#!/usr/bin/env bash
# What a new connection costs: GET /v1/hello with a new connection per
# request ("Connection: close"), wrk at 50 connections, for two builds of
# the helper side by side (for example before and after a change to the
# accept path) and nginx returning the same body as the peer of the ratio.
# Rounds alternate: helper A, nginx, helper B, nginx; the load average of
# the machine is printed beside each round.
#
# Usage: bench/new_connection.sh EXE_A EXE_B [rounds] [seconds]
# Build the executables without sanitizers, e.g.
#   cmake -S . -B build/rel -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF
set -euo pipefail
exe_a=$(realpath "$1")
exe_b=$(realpath "$2")
rounds=${3:-3}
seconds=${4:-5}
nginx_port=18089

work=$(mktemp -d /tmp/quillet-newconn.XXXXXX)
helper_pid=""
nginx_pid=""
cleanup() {
  [ -n "$helper_pid" ] && kill "$helper_pid" 2>/dev/null && wait "$helper_pid" 2>/dev/null
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

rate() {
  wrk -t2 -c50 -d"${seconds}s" -H "Connection: close" "$1" 2>/dev/null |
    awk '/Requests\/sec/{print $2}'
}
load() { awk '{print $1}' /proc/loadavg; }

# Starts a helper in a home of its own and prints its hello body.
start_helper() {
  local home=$work/home-$1
  mkdir -p "$home"
  HOME=$home LOCALAPPDATA=$home/lad "$2" --foreground >"$home/log" 2>&1 &
  helper_pid=$!
  for _ in $(seq 50); do
    curl -s -m 1 http://127.0.0.1:17680/v1/hello >/dev/null && return 0
    sleep 0.2
  done
  echo "helper $2 does not answer" >&2
  exit 1
}
stop_helper() {
  kill "$helper_pid"
  wait "$helper_pid" 2>/dev/null || true
  helper_pid=""
  # The next helper needs the port back.
  for _ in $(seq 50); do
    curl -s -m 1 http://127.0.0.1:17680/v1/hello >/dev/null || return 0
    sleep 0.2
  done
}

start_helper probe "$exe_a"
body=$(curl -s -m 2 http://127.0.0.1:17680/v1/hello)
stop_helper
escaped=$(printf '%s' "$body" | sed 's/\\/\\\\/g; s/"/\\"/g')
cat >"$work/nginx.conf" <<CONF
daemon off; worker_processes auto; error_log $work/nginx.err; pid $work/nginx.pid;
events { worker_connections 1024; }
http { access_log off; server { listen 127.0.0.1:$nginx_port;
  location = /v1/hello { default_type "application/json; charset=utf-8";
    return 200 "$escaped\n"; } } }
CONF
nginx -c "$work/nginx.conf" &
nginx_pid=$!
sleep 0.5

printf '%-6s %-8s %10s %10s %6s %6s\n' round build helper nginx ratio load
for round in $(seq "$rounds"); do
  for which in A B; do
    exe=$exe_a
    [ "$which" = B ] && exe=$exe_b
    start_helper "$which$round" "$exe"
    l=$(load)
    h=$(rate http://127.0.0.1:17680/v1/hello)
    stop_helper
    n=$(rate "http://127.0.0.1:$nginx_port/v1/hello")
    awk -v r="$round" -v w="$which" -v h="$h" -v n="$n" -v l="$l" \
      'BEGIN { printf "%-6s %-8s %10.0f %10.0f %6.2f %6s\n", r, w, h, n, h / n, l }'
  done
done
