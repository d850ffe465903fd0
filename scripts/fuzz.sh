#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ (build-fuzz, clang-14, VELTRA_FUZZ=ON)
# and runs each for SECONDS (default 60) on a copy of its seed corpus, so the
# committed corpus never grows by itself. Targets run in parallel, at most
# FUZZ_JOBS at a time (default: every core), each under nice -n 10. Prints one
# row per target and exits non-zero when any target found a crash, a leak or a
# timeout; the input that did is kept, and its path printed.
#
#   scripts/fuzz.sh [SECONDS]       SECONDS 0: no time limit (with FUZZ_RUNS)
#   FUZZ_RUNS=N                     stop each target after N executions
#   FUZZ_TARGETS="fuzz_gunzip ..."  only these targets
#   FUZZ_JOBS=N                     targets at a time
#   FUZZ_ARGS="-max_len=2048"       further libFuzzer options for every target
#   FUZZ_BUILD_DIR=DIR              the build (default build-fuzz)
#   FUZZ_OUT=DIR                    where the runs go (default BUILD/runs)
#   FUZZ_SKIP_BUILD=1               use the targets already built
#   FUZZ_BUILD_TARGET=all           build the whole tree, not only the targets
#                                   (test.sh: clang checks the lock annotations)
#   FUZZ_BUILD_ONLY=1               build, run nothing
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
runs=${FUZZ_RUNS:-0}
jobs=${FUZZ_JOBS:-$(nproc)}
build=${FUZZ_BUILD_DIR:-build-fuzz}
out=${FUZZ_OUT:-$build/runs}
[[ $seconds =~ ^[0-9]+$ && $runs =~ ^[0-9]+$ && $jobs =~ ^[1-9][0-9]*$ ]] || {
  echo "usage: scripts/fuzz.sh [SECONDS] (FUZZ_RUNS and FUZZ_JOBS are numbers)" >&2
  exit 2
}
if [ "$seconds" -eq 0 ] && [ "$runs" -eq 0 ]; then
  echo "fuzz.sh: SECONDS 0 needs FUZZ_RUNS, or the runs never end" >&2
  exit 2
fi

if [ -z "${FUZZ_SKIP_BUILD:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_C_COMPILER=clang-14 -DVELTRA_FUZZ=ON -DVELTRA_THREAD_SAFETY=ON -DVELTRA_BENCHMARKS=OFF >/dev/null
  cmake --build "$build" -j "$jobs" --target "${FUZZ_BUILD_TARGET:-veltra_fuzz}"
fi
[ -n "${FUZZ_BUILD_ONLY:-}" ] && exit 0

targets=${FUZZ_TARGETS:-$(cd fuzz && ls fuzz_*.cpp | sed -e 's/\.cpp$//' -e '/^fuzz_support$/d')}

# One target: a fresh copy of its corpus, its own artifact folder and log.
run_one() {
  local target=$1
  local dir=$out/$target
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  [ -d "fuzz/corpus/$target" ] && cp -r "fuzz/corpus/$target/." "$dir/corpus/"
  local args=(-artifact_prefix="$dir/artifacts/" -print_final_stats=1 -timeout=25 -rss_limit_mb=3072
              -max_total_time="$seconds" -runs="$runs")
  [ "$runs" -eq 0 ] && args[-1]=-runs=-1
  [ -f "fuzz/dict/$target.dict" ] && args+=(-dict="fuzz/dict/$target.dict")
  # shellcheck disable=SC2206 # FUZZ_ARGS is a list of options
  args+=(${FUZZ_ARGS:-})
  local from=$SECONDS status=0
  nice -n 10 "$build/fuzz/$target" "${args[@]}" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  echo "$status $((SECONDS - from))" >"$dir/result"
}

for target in $targets; do
  [ -x "$build/fuzz/$target" ] || { echo "fuzz.sh: no target $target" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$target" &
done
wait

stat() { sed -n "s/^stat::$2: *//p" "$1" | tail -1; }
failed=0
printf '%-24s %14s %9s %8s %6s %6s %9s  %s\n' target executions exec/s seconds cov ft new-units findings
for target in $targets; do
  dir=$out/$target
  read -r status took <"$dir/result"
  log=$dir/log
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  findings=$(find "$dir/artifacts" -type f | wc -l)
  printf '%-24s %14s %9s %8s %6s %6s %9s  %s\n' "$target" "$(stat "$log" number_of_executed_units)" \
    "$(stat "$log" average_exec_per_sec)" "$took" "${cov:-?}" "${ft:-?}" "$(stat "$log" new_units_added)" \
    "$findings"
  if [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
    failed=1
    echo "  $target failed (exit $status); log: $log" >&2
    grep -m1 -E 'ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)|runtime error|SUMMARY' "$log" | sed 's/^/  /' >&2 || true
    find "$dir/artifacts" -type f -printf '  input: %p\n' >&2
  fi
done
exit $failed
