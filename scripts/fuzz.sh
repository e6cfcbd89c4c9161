#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp) in build/fuzz with clang (at
# -O1 as libFuzzer's guide builds them, with line tables for the stacks) and
# runs them, one process per target and one target per core at a time, at low
# priority. The short check builds in build/fuzz-short without optimisation:
# clang then compiles in half the time, and a few seconds over the committed
# corpus need no speed.
#
# Usage: scripts/fuzz.sh [--short | SECONDS | --runs N | --merge] [TARGET...]
#   --short     a few seconds per target over its committed corpus
#               (fuzz/corpus/TARGET); scripts/test.sh runs this
#   SECONDS     fuzz each target this long (default 60)
#   --runs N    fuzz each target for N executions
#   --merge     minimise the committed corpora together with what the long
#               runs found
# Inputs that the runs find go to build/fuzz/corpus/TARGET, never to the
# committed corpus; a crash, leak, time-out or broken check stops that
# target, leaves its input in build/fuzz/findings and makes the exit code 1.
set -euo pipefail
cd "$(dirname "$0")/.."

limit=(-max_total_time=60)
merge=false
short=false
build=build/fuzz
optimise=-O1
case "${1:-}" in
  --short) limit=(-max_total_time=3); short=true; build=build/fuzz-short; optimise=-O0; shift ;;
  --runs) limit=(-runs="$2"); shift 2 ;;
  --merge) merge=true; shift ;;
  [0-9]*) limit=(-max_total_time="$1"); shift ;;
esac

scripts/install-deps.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-16 -DQUILLET_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$optimise -g1 -DNDEBUG" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for source in fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# Broken checks trap: let AddressSanitizer report them with a stack.
export ASAN_OPTIONS="handle_sigill=1:handle_abort=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
if command -v llvm-symbolizer >/dev/null; then
  export ASAN_SYMBOLIZER_PATH="${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer)}"
fi
# A small quarantine keeps freed memory warm, which speeds the runs up
# several times on these machines; use-after-free within one input is
# still caught.
export ASAN_OPTIONS="quarantine_size_mb=32:$ASAN_OPTIONS"

# The longest input worth trying: short texts for names, versions and flags.
max_len_of() {
  case "$1" in
    net_printer_name_fuzz | version_fuzz) echo 256 ;;
    base64_fuzz | flags_fuzz) echo 512 ;;
    *) echo 2048 ;;
  esac
}

findings="$build/findings"
mkdir -p "$findings"

if $merge; then
  for target in "${targets[@]}"; do
    committed="fuzz/corpus/$target"
    found="$build/corpus/$target"
    mkdir -p "$found" "$committed"
    echo "== merging $found into $committed"
    # The smallest set of inputs that reaches what both reach (edges, not
    # hit counts), so the committed corpora stay small.
    merged="$(mktemp -d)"
    nice "$build/fuzz/$target" -set_cover_merge=1 -use_counters=0 \
      -max_len="$(max_len_of "$target")" "$merged" "$committed" "$found" 2>&1 |
      tail -n 1
    rm -rf "$committed"
    mv "$merged" "$committed"
    chmod 755 "$committed"
  done
  exit 0
fi

# Fuzzes one target; its output goes to BUILD/TARGET.log, and the exit
# status says whether it found a fault.
fuzz_target() {  # TARGET
  local target="$1" status=0
  local committed="fuzz/corpus/$target" found="$build/corpus/$target"
  mkdir -p "$found" "$committed"
  # The short run keeps nothing: its new inputs go to a fresh folder.
  $short && found="$(mktemp -d)"
  nice "$build/fuzz/$target" "${limit[@]}" -max_len="$(max_len_of "$target")" \
    -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/$target-" "$found" "$committed" \
    >"$build/$target.log" 2>&1 || status=$?
  $short && rm -rf "$found"
  return "$status"
}

# One target per core at a time; the reports follow in the targets' order.
running=0
for target in "${targets[@]}"; do
  if [ "$running" -ge "$(nproc)" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  (
    status=0
    fuzz_target "$target" || status=$?
    echo "$status" >"$build/$target.status"
  ) &
  running=$((running + 1))
done
wait

failed=()
for target in "${targets[@]}"; do
  echo "== $target ${limit[*]}"
  if [ "$(cat "$build/$target.status")" -eq 0 ]; then
    grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^#[0-9]+ *DONE' \
      "$build/$target.log" | tr '\n' ' '
    echo
  else
    failed+=("$target")
    tail -n 40 "$build/$target.log"
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $findings)" >&2
  exit 1
fi
