#!/usr/bin/env bash
# Installs what is missing, builds the station and runs every test, in four
# build trees:
#   build-fuzz     clang-14 with the lock annotations checked, the whole tree
#                  instrumented for libFuzzer; each fuzz target runs a while
#   build-release  Release: the Debian packages and the plain suite
#   build-asan     Debug under AddressSanitizer and UBSan: the suite again
#   build-tsan     ThreadSanitizer: the suite again
# Warnings are errors in every tree, so Debug and Release are both compiled
# clean. Prints each stage's time at the end.
#
#   scripts/test.sh           everything (what CI runs)
#   scripts/test.sh --quick   one build (build, as the demo uses) and the plain suite
#   VELTRA_JOBS=N             parallel compile jobs (default: every core)
#   VELTRA_TEST_JOBS=N        tests at a time (default: four per core, at least 8)
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
case ${1:-} in
  "") ;;
  --quick) quick=1 ;;
  *) echo "usage: scripts/test.sh [--quick]" >&2; exit 2 ;;
esac

started=$SECONDS
timings=()
timed() {
  local name=$1; shift
  local from=$SECONDS
  "$@"
  timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - from)))")
}
report_time() {
  local status=$?
  echo
  for t in "${timings[@]}"; do echo "  $t"; done
  echo "test.sh took $((SECONDS - started)) s (exit $status)"
}
trap report_time EXIT

jobs=${VELTRA_JOBS:-$(nproc)}
# Most tests wait on sockets, timers and child processes rather than compute,
# so several run on each core.
test_jobs=${VELTRA_TEST_JOBS:-$((jobs * 4 > 8 ? jobs * 4 : 8))}
build_only() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}
run_tests() {
  ctest --test-dir "$1" --output-on-failure -j "$test_jobs" --timeout 600
}

timed "install" ./scripts/install-deps.sh

if [ "$quick" -eq 1 ]; then
  timed "build" build_only build
  timed "tests" run_tests build
  exit 0
fi

# clang compiles the whole tree with the lock annotations checked
# (-Wthread-safety), instrumented for the fuzz targets; each target then runs
# for a short while on its seed corpus (scripts/fuzz.sh): a crash, leak or
# timeout fails the run and keeps the input.
export FUZZ_JOBS=$jobs FUZZ_BUILD_DIR=build-fuzz
FUZZ_BUILD_TARGET=all FUZZ_BUILD_ONLY=1 timed "clang and fuzz build" ./scripts/fuzz.sh
FUZZ_SKIP_BUILD=1 timed "fuzz smoke" ./scripts/fuzz.sh 20

# The Debian packages are made from the Release build, which runs the plain suite.
timed "Release build" build_only build-release -DCMAKE_BUILD_TYPE=Release
timed "packages" ./scripts/check-packages.sh build-release
timed "tests" run_tests build-release

# A sanitizer's report makes the process exit non-zero, so the test that ran it
# fails; the station and the master that the process tests start are built
# with it too. The options also hold while building: the build lists each
# test executable's tests by running it.
asan() {
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 "$@"
}
# tests/tsan.supp names only what is not ours: Qt's uninstrumented libraries and
# a token module's failed start inside p11-kit's proxy.
tsan() {
  TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan.supp" "$@"
}
asan timed "Debug build, ASan/UBSan" build_only build-asan -DCMAKE_BUILD_TYPE=Debug -DVELTRA_SANITIZE=ON \
  -DVELTRA_BENCHMARKS=OFF
asan timed "tests under ASan/UBSan" run_tests build-asan
tsan timed "TSan build" build_only build-tsan -DVELTRA_TSAN=ON -DVELTRA_BENCHMARKS=OFF
tsan timed "tests under TSan" run_tests build-tsan
