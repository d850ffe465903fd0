#!/usr/bin/env bash
# Installs what is missing, builds the station and runs every test: once as
# built for release, once under AddressSanitizer and UndefinedBehaviorSanitizer,
# once under ThreadSanitizer. Before that, clang checks the lock annotations,
# the Debug and Release builds are compiled, since warnings are errors in
# every build type, and each fuzz target runs for a short while. VELTRA_JOBS
# sets the parallel jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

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
configure() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
}
build_only() {
  local dir=$1; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j "$jobs"
}
run_suite() {
  build_only "$@"
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 600
}

timed "install" ./scripts/install-deps.sh

# Builds that only have to compile clean: the lock annotations under clang,
# and the optimisation levels whose warnings RelWithDebInfo does not show.
timed "clang thread-safety build" build_only build-clang \
  -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
  -DVELTRA_THREAD_SAFETY=ON -DVELTRA_BENCHMARKS=OFF
timed "Debug build" build_only build-debug -DCMAKE_BUILD_TYPE=Debug -DVELTRA_BENCHMARKS=OFF
timed "Release build" build_only build-release -DCMAKE_BUILD_TYPE=Release
# The Debian packages are made from the Release build.
timed "packages" ./scripts/check-packages.sh build-release

# Every fuzz target for a short while on its seed corpus (scripts/fuzz.sh):
# a crash, leak or timeout fails the run and keeps the input.
FUZZ_JOBS=$jobs timed "fuzz smoke" ./scripts/fuzz.sh 20

timed "tests" run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  timed "tests under ASan/UBSan" run_suite build-sanitize -DVELTRA_SANITIZE=ON -DVELTRA_BENCHMARKS=OFF
# A report makes the process exit non-zero, so the test that ran it fails; the
# station and the master that the process tests start are built with it too.
# Qt's libraries are not instrumented: tests/tsan-qt.supp names only them.
TSAN_OPTIONS="second_deadlock_stack=1 suppressions=$(pwd)/tests/tsan-qt.supp" \
  timed "tests under TSan" run_suite build-tsan -DVELTRA_TSAN=ON -DVELTRA_BENCHMARKS=OFF
