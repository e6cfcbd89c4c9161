#!/usr/bin/env bash
# Peak memory and time of the Linux build's stdio service for one
# maximum-size print line, against the same process answering one hello.
# Builds an optimised build without sanitizers in build/bench.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DQUILLET_TESTS=OFF >/dev/null
cmake --build build/bench -j"$(nproc)" --target morvane-quillet stdio_bench >/dev/null
exe=build/bench/morvane-quillet
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '{"id":"idle","op":"hello"}\n' > "$work/idle.txt"
/usr/bin/python3 - "$work/max.txt" <<'PY'
import base64, sys
data = base64.b64encode(bytes(range(256)) * (2_097_152 // 256)).decode()
assert len(data) == 2_796_204
with open(sys.argv[1], "w") as f:
    f.write('{"id":"max","op":"print","printer":"no such printer","data":"%s"}\n' % data)
PY
line_bytes=$(stat -c %s "$work/max.txt")

peak() {  # peak resident set in KiB, and elapsed seconds
  /usr/bin/time -f "%M %e" "$exe" --stdio < "$1" 2>&1 >/dev/null | tail -n 1
}
read -r idle_kib idle_s < <(peak "$work/idle.txt")
read -r max_kib max_s < <(peak "$work/max.txt")
above=$(( (max_kib - idle_kib) * 1024 ))
echo "line length:            $line_bytes bytes"
echo "peak RSS idle (hello):  $idle_kib KiB (${idle_s}s)"
echo "peak RSS max print:     $max_kib KiB (${max_s}s)"
echo "above idle:             $above bytes = $(awk "BEGIN{printf \"%.2f\", $above/$line_bytes}") x the line"
echo
build/bench/bench/stdio_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
