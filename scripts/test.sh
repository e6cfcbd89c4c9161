#!/usr/bin/env bash
# Installs what is missing, builds the three builds and runs every test:
# the unit tests of the Linux build (with sanitizers) and of the 64-bit
# Windows build under wine64, the checks of the 32-bit product, the
# end-to-end tests against both runnable builds, and a short run of the fuzz
# targets.
#
# Builds run one after another on every core (only the fuzz build, which its
# test step starts, runs beside the last). The tests of a build start as
# soon as it and its copies at other versions are built, beside the builds
# that follow: the tests mostly wait (on time limits, on Wine, on the
# network), so the compilers fill the cores meanwhile. Within a build, ctest
# runs two tests at a time (the unit tests and the end-to-end lanes), each
# that serves in a network namespace of its own (the helper's port is
# fixed). Ends with a table of where the time went; a failed group's output
# is shown in full.
set -euo pipefail
cd "$(dirname "$0")/.."

logs=build/test-logs
times=()
step() {  # NAME COMMAND...: runs in the foreground, timed
  local name="$1" start=$SECONDS
  shift
  "$@"
  times+=("$(printf '%-28s %5d s  (at %4d s)' "$name" $((SECONDS - start)) "$SECONDS")")
}

rm -rf "$logs"
mkdir -p "$logs"
# What only the tests and the later builds need installs while the first
# build compiles; its status file tells the test groups when it is done, so
# that the next build need not wait for it.
step "install build packages" scripts/install-deps.sh --build
(
  status=0
  scripts/install-deps.sh --test >"$logs/install-test.log" 2>&1 || status=$?
  echo "$status" >"$logs/install-test.status"
) &
test_packages_installed() {
  while [ ! -s "$logs/install-test.status" ]; do sleep 1; done
  if [ "$(cat "$logs/install-test.status")" != 0 ]; then
    cat "$logs/install-test.log"
    echo "installing the test packages failed" >&2
    return 1
  fi
}
after_test_packages() {  # COMMAND...
  test_packages_installed && "$@"
}

# Test groups run in the background, each with its own log.
groups=()
group() {  # NAME COMMAND...
  local name="$1"
  shift
  groups+=("$name")
  (
    start=$SECONDS
    status=0
    "$@" >"$logs/$name.log" 2>&1 || status=$?
    echo "$status $((SECONDS - start)) $start" >"$logs/$name.status"
  ) &
}

# Builds in other folders share the compiler cache. In depend mode it learns
# a file's headers from the compiler's dependency list instead of running
# the preprocessor before each miss: 4 % less CPU on a cold build.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1 CCACHE_DEPEND=1
jobs="$(nproc)"
configure() {  # PRESET BUILD-DIR CMAKE-ARGS...
  local preset="$1" dir="$2"
  shift 2
  cmake --preset "$preset" -B "$dir" -DQUILLET_WERROR=ON "$@" >/dev/null
}
# A build and, for the end-to-end tests of upgrades, the same program as an
# older and a newer version (only the file that holds the version differs).
build_with_versions() {  # PRESET
  local preset="$1" version dir
  configure "$preset" "build/$preset"
  step "build $preset" cmake --build "build/$preset" -j"$jobs"
  for version in 1.1.3 1.2.0; do
    dir="build/$preset-$version"
    configure "$preset" "$dir" -DQUILLET_TESTS=OFF -DQUILLET_VERSION="$version"
    step "build $preset $version" cmake --build "$dir" -j"$jobs" --target morvane-quillet
  done
}

# The Windows tests take longest, so their build comes first.
build_with_versions win64
group win64 after_test_packages ctest --test-dir build/win64 -j2 --output-on-failure
build_with_versions host
group host after_test_packages ctest --test-dir build/host -j2 --output-on-failure
# The fuzz step builds before it runs: it starts beside the win32 build, so
# that its runs, not its build, overlap the end of the host tests.
group fuzz after_test_packages scripts/fuzz.sh --short
# The product's 32-bit compilers are among the test packages.
step "install test packages" test_packages_installed
configure win32 build/win32
step "build win32" cmake --build build/win32 -j"$jobs"
group product /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/product
wait

failed=()
for name in "${groups[@]}"; do
  read -r status seconds started <"$logs/$name.status"
  times+=("$(printf '%-28s %5d s  (at %4d s)' "tests: $name" "$seconds" "$((started + seconds))")")
  if [ "$status" -ne 0 ]; then
    failed+=("$name")
    echo "==== $name failed; its output ($logs/$name.log):"
    cat "$logs/$name.log"
  else
    echo "==== $name passed ($logs/$name.log):"
    tail -n 4 "$logs/$name.log"
  fi
done
echo "==== where the time went (test groups ran beside the builds after them)"
printf '%s\n' "${times[@]}"
echo "total                        $((SECONDS)) s"
if [ ${#failed[@]} -gt 0 ]; then
  echo "failed: ${failed[*]}" >&2
  exit 1
fi
echo "all tests passed"
