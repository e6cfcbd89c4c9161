#!/usr/bin/env bash
# Installs what is missing, builds the three builds and runs every test:
# the unit tests of the Linux build (with sanitizers) and of the 64-bit
# Windows build under wine64, the checks of the 32-bit product, the
# end-to-end tests against both runnable builds, and a short run of the fuzz
# targets. Builds run one after another on every core; then the test groups
# of the two builds run side by side, each in a network namespace of its own
# (the helper's port is fixed), beside the fuzz run. Ends with a table of
# where the time went; a failed group's output is shown in full.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
times=()
step() {  # NAME COMMAND...: runs in the foreground, timed
  local name="$1" start=$SECONDS
  shift
  "$@"
  times+=("$(printf '%-28s %5d s' "$name" $((SECONDS - start)))")
}

step "install packages" scripts/install-deps.sh
mkdir -p "$logs"

# Builds in other folders share the compiler cache.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
jobs="$(nproc)"
configure() {  # PRESET BUILD-DIR CMAKE-ARGS...
  local preset="$1" dir="$2"
  shift 2
  cmake --preset "$preset" -B "$dir" -DQUILLET_WERROR=ON "$@" >/dev/null
}
for preset in host win64 win32; do
  configure "$preset" "build/$preset"
  step "build $preset" cmake --build "build/$preset" -j"$jobs"
done
# The same program as an older and a newer version, for the end-to-end tests
# of upgrades; only the file that holds the version differs.
for preset in host win64; do
  for version in 1.1.3 1.2.0; do
    dir="build/$preset-$version"
    configure "$preset" "$dir" -DQUILLET_TESTS=OFF -DQUILLET_VERSION="$version"
    step "build $preset $version" cmake --build "$dir" -j"$jobs" --target morvane-quillet
  done
done

# Test groups side by side, each with its own log.
group() {  # NAME COMMAND...
  local name="$1"
  shift
  (
    start=$SECONDS
    status=0
    "$@" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start))" >"$logs/$name.status"
  ) &
}
group host scripts/isolated.sh ctest --test-dir build/host --output-on-failure
group win64 scripts/isolated.sh ctest --test-dir build/win64 --output-on-failure
group fuzz-and-product sh -c 'scripts/fuzz.sh --short &&
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/product'
wait

failed=()
for name in host win64 fuzz-and-product; do
  read -r status seconds <"$logs/$name.status"
  times+=("$(printf '%-28s %5d s' "tests: $name" "$seconds")")
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "==== $name failed; its output ($logs/$name.log):"
    cat "$logs/$name.log"
  else
    echo "==== $name passed ($logs/$name.log):"
    tail -n 4 "$logs/$name.log"
  fi
done
echo "==== where the time went (test groups ran side by side)"
printf '%s\n' "${times[@]}"
echo "total                        $((SECONDS)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all tests passed"
