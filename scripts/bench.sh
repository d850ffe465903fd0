#!/usr/bin/env bash
# The station's benchmarks: every figure is measured side by side with a
# baseline in the same run, and printed as one table (measurement, station
# figure, baseline figure, ratio) on standard output; progress goes to
# standard error. Not a test: nothing here passes or fails on a figure.
#
# Groups (BENCH_ONLY picks some, comma-separated; all by default):
#   download   veltra-master -> veltra-stationd's receive folder, against
#              openssl s_client reading the same bytes from openssl s_server,
#              and curl fetching them from openssl s_server -WWW; with the
#              master's data compression off and on, and once more with the
#              station's old fixed receive buffer (RecvBufferSize=8192); the
#              station's peak memory after a large and a small download
#   small      many small files from the master's outbox to the station's
#              receive folder, against a tar of the same files over
#              openssl s_client from s_server, untarred as it arrives, and
#              the same untarred with an fsync of each file and of its folder
#              before the next (the station syncs both before it confirms a
#              file); once more with AtomicDelivery=1
#   upload     the station's send folder -> the master's inbox at an unlimited
#              rate, against openssl s_client sending the file to s_server
#              (timed to the whole file, and again to the file synced)
#   delay      a download over bench/delay_line at each round trip of
#              BENCH_DELAY_RTTS, between two network namespaces, against curl
#              from s_server -WWW through the same line (needs root)
#   pacing     veltra_transfer_bench's pacing table (achieved against set
#              rate) and one upload through the master at a set MaxIPUpSpeed
#   idle       CPU time and memory of a connected, idle station, beside an idle
#              openssl s_client over the same time
#   loop       the loop thread's answers (the control socket's status every
#              50 ms: median, 99th percentile, worst) during a 400 MB gzip
#              download, a 1.5 GB plain download, the small files and a 256 MB
#              upload, beside the same station idle
#   micro      veltra_link_bench (codec beside zlib) and the directory merge of
#              veltra_transfer_bench
#
# Everything runs on loopback (127.0.0.N:7011, N from 200 to 250) in a
# temporary folder that is removed at the end; certificates are made there.
# The delay line runs its two ends in network namespaces of their own
# (10.77.0.1 and 10.77.0.2), removed at the end too. The station never sets
# the clock. Settings (environment):
#   BENCH_BUILD_DIR     build folder (build-bench)
#   BENCH_BUILD_TYPE    RelWithDebInfo (default) or Release
#   BENCH_ONLY          the groups to run, e.g. small,upload,delay (all)
#   BENCH_DOWNLOAD_MB   the large download (256); BENCH_SMALL_MB the small one (16)
#   BENCH_UPLOAD_MB     the upload (64)
#   BENCH_REPEATS       runs of each download, the median is shown (5)
#   BENCH_UPLOAD_REPEATS  runs of each upload (3)
#   BENCH_FILES         number of small files (10000); BENCH_FILE_KB their size (4)
#   BENCH_FILES_REPEATS runs of the small files and their baseline (3)
#   BENCH_DELAY_RTTS    round trips of the delay line in ms ("50 600")
#   BENCH_DELAY_MB      the download over the delay line (64)
#   BENCH_DELAY_REPEATS runs of each delay-line download (1)
#   BENCH_DELAY_LIMIT   seconds a station download over the line may take (300);
#                       one cut short is measured on the bytes it has by then
#   BENCH_PACED_BITS    MaxIPUpSpeed of the paced upload, bit/s (20000000)
#   BENCH_PACED_MB      its file (16)
#   BENCH_IDLE_SECONDS  the idle measurement (60)
#   BENCH_LOOP_GZIP_MB, BENCH_LOOP_PLAIN_MB, BENCH_LOOP_UPLOAD_MB  the loop
#                       group's transfers (400, 1536, 256); BENCH_LOOP_PROBE_MS
#                       its probe's interval (50); BENCH_LOOP_IDLE_SECONDS
#                       the idle station's probe (20); BENCH_LOOP_REPEATS (1)
#   BENCH_SKIP_MICRO=1  leaves out the micro-benchmarks and the pacing table
#   BENCH_COMPARE_BUILD another build folder of the project (absolute path),
#                       e.g. of a local experiment: its station and master run
#                       beside this build's in the same run (downloads, the
#                       delay line, upload, small files, idle), and the table
#                       gains "compare build" rows
# The groups live in scripts/bench/GROUP.sh (each its run, its rows of the
# table, its rows against BENCH_COMPARE_BUILD and its notes), their helpers in
# scripts/bench/lib.sh.
# The whole script is one group, read before it runs: bash otherwise reads a
# script as it goes, and a run must not depend on the file staying the same
# (a sourced file is read whole).
{
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

build=${BENCH_BUILD_DIR:-build-bench}
build_type=${BENCH_BUILD_TYPE:-RelWithDebInfo}
download_mb=${BENCH_DOWNLOAD_MB:-256}
small_mb=${BENCH_SMALL_MB:-16}
upload_mb=${BENCH_UPLOAD_MB:-64}
repeats=${BENCH_REPEATS:-5}
upload_repeats=${BENCH_UPLOAD_REPEATS:-3}
idle_seconds=${BENCH_IDLE_SECONDS:-60}
skip_micro=${BENCH_SKIP_MICRO:-0}
compare_build=${BENCH_COMPARE_BUILD:-}
only=${BENCH_ONLY:-download,small,upload,delay,pacing,idle,loop,micro}
files_count=${BENCH_FILES:-10000}
file_kb=${BENCH_FILE_KB:-4}
files_repeats=${BENCH_FILES_REPEATS:-3}
delay_rtts=${BENCH_DELAY_RTTS:-50 600}
delay_mb=${BENCH_DELAY_MB:-64}
delay_repeats=${BENCH_DELAY_REPEATS:-1}
delay_limit=${BENCH_DELAY_LIMIT:-300}
paced_bits=${BENCH_PACED_BITS:-20000000}
paced_mb=${BENCH_PACED_MB:-16}
port=7011
station_no=4711
mib=1048576

# want GROUP: true when BENCH_ONLY names the group.
want() { [[ ",$only," == *",$1,"* ]]; }
for g in ${only//,/ }; do
  case $g in download | small | upload | delay | pacing | idle | loop | micro) ;; *)
    printf '[bench] error: BENCH_ONLY names no group "%s"\n' "$g" >&2
    exit 2
    ;;
  esac
done
# The micro-benchmarks' own pacing table goes with them; the paced upload
# through the master stays in "pacing".
if [ "$skip_micro" = 1 ]; then only=${only//micro/}; fi
progress() { printf '[bench %s] %s\n' "$(date +%H:%M:%S)" "$*" >&2; }
die() {
  printf '[bench] error: %s\n' "$*" >&2
  exit 1
}

# --- Build -------------------------------------------------------------------
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8
progress "building ($build_type) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="$build_type" -DVELTRA_BENCHMARKS=ON >/dev/null
cmake --build "$build" -j "$jobs" --target bench >/dev/null
stationd="$top/$build/hosts/stationd/veltra-stationd"
master_exe="$top/$build/tools/master/veltra-master"
tool="$top/$build/bench/veltra-bench-tool"
delay_line="$top/$build/bench/delay_line/delay_line"
link_bench="$top/$build/link/veltra_link_bench"
transfer_bench="$top/$build/transfer/veltra_transfer_bench"
for f in "$stationd" "$master_exe" "$tool" "$delay_line" "$link_bench" "$transfer_bench"; do
  [ -e "$f" ] || die "missing after the build: $f"
done
if [ -n "$compare_build" ]; then
  compare_stationd="$compare_build/hosts/stationd/veltra-stationd"
  compare_master="$compare_build/tools/master/veltra-master"
  [ -x "$compare_stationd" ] && [ -x "$compare_master" ] || die "no station and master in $compare_build"
fi
# The programs that start_master and start_station run: this build's, or the
# comparison build's after "with_build compare".
with_build() {
  if [ "$1" = compare ]; then
    master_program=$compare_master station_program=$compare_stationd
  else
    master_program=$master_exe station_program=$stationd
  fi
}
with_build this
command -v openssl >/dev/null || die "openssl is needed"
command -v curl >/dev/null || die "curl is needed"
if want delay; then
  [ "$(id -u)" = 0 ] || die "the delay group makes network namespaces and TUN devices: run as root, or leave it out (BENCH_ONLY)"
  command -v ip >/dev/null || die "the delay group needs ip (iproute2)"
  [ -c /dev/net/tun ] || die "the delay group needs /dev/net/tun"
fi

# The helpers, then each group's run, rows, compare rows and notes. Every
# file is read whole when it is sourced.
groups=(download small upload delay pacing idle loop micro)
. "$top/scripts/bench/lib.sh"
for g in "${groups[@]}"; do . "$top/scripts/bench/$g.sh"; done
make_pki
make_data
has() { declare -F "$1" >/dev/null; }

for g in download small upload delay pacing idle loop; do
  if want "$g"; then "bench_${g}_run"; fi
done
# The micro-benchmarks run for "micro", and their pacing table for "pacing" too.
bench_micro_run

echo
echo "Groups: $only. Throughput in MiB/s (higher is better); medians of the runs: $repeats of each"
echo "download, $upload_repeats of each upload, $files_repeats of the small files, $delay_repeats of each delay-line download."
echo
row "measurement" "station" "baseline" "ratio"
row "---" "---:" "---:" "---:"
for g in "${groups[@]}"; do
  if want "$g"; then "bench_${g}_rows"; fi
done
if want pacing; then bench_pacing_table; fi
if [ -n "$compare_build" ]; then
  for g in download small delay upload idle loop; do
    if want "$g"; then "bench_${g}_compare"; fi
  done
fi
echo
echo "Notes:"
for g in "${groups[@]}"; do
  if want "$g" && has "bench_${g}_notes"; then "bench_${g}_notes"; fi
done
echo "- station timed from its \"开始接收文件\"/\"开始上传文件\" line (after sign-on); baselines from the process start (handshake included)"
progress "done"
exit
}
