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
#   BENCH_SKIP_MICRO=1  leaves out the micro-benchmarks and the pacing table
#   BENCH_COMPARE_BUILD another build folder of the project (absolute path),
#                       e.g. of a local experiment: its station and master run
#                       beside this build's in the same run (downloads, the
#                       delay line, upload, small files, idle), and the table
#                       gains "compare build" rows
# The whole script is one group, read before it runs: bash otherwise reads a
# script as it goes, and a run must not depend on the file staying the same.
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
only=${BENCH_ONLY:-download,small,upload,delay,pacing,idle,micro}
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
  case $g in download | small | upload | delay | pacing | idle | micro) ;; *)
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

# --- The temporary folder and everything started in it ----------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-bench.XXXXXX")
started=()
stop_pid() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || return 0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
made_ns=()
cleanup() {
  local pid ns
  for pid in "${started[@]}"; do stop_pid "$pid"; done
  for ns in "${made_ns[@]}"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Loopback addresses: the next 127.0.0.N (200..250) with no socket on the port.
next_n=200
address=""
port_hex=$(printf '%04X' "$port")
take_address() {
  local n hex
  for ((; next_n <= 250; next_n++)); do
    n=$next_n
    hex=$(printf '%02X0000%02X:%s' "$n" 127 "$port_hex")
    if ! grep -q " $hex " /proc/net/tcp; then
      address="127.0.0.$n"
      next_n=$((n + 1))
      return 0
    fi
  done
  die "no free address 127.0.0.200-250:$port"
}
# The network namespace that listening looks into ("" for this one).
listen_ns=""
tcp_table() {
  if [ -n "$listen_ns" ]; then ip netns exec "$listen_ns" cat /proc/net/tcp; else cat /proc/net/tcp; fi
}
listening() {  # ADDRESS: true once something listens there on the port
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  # Not grep -q: under pipefail, cat stopped short by a pipe closed early
  # would fail the test.
  tcp_table | grep " $(printf '%02X%02X%02X%02X:%s' "$d" "$c" "$b" "$a" "$port_hex") 00000000:0000 0A " >/dev/null
}
wait_listening() {
  for _ in $(seq 200); do listening "$1" && return 0; sleep 0.02; done
  die "nothing listens on $1:$port"
}

# Each line of the input, prefixed with the wall-clock time it was read.
stamp_lines() { "$tool" stamp; }
# FILE TEXT COUNT SECONDS: the stamp of the COUNTth line of FILE holding TEXT.
wait_nth_line() {
  local file=$1 text=$2 count=$3 limit=$4 line
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -le $deadline ]; do
    if [ "$(grep -c -F -- "$text" "$file" 2>/dev/null)" -ge "$count" ]; then
      line=$(grep -F -m "$count" -- "$text" "$file" | tail -1)
      printf '%s\n' "${line%% *}"
      return 0
    fi
    sleep 0.1
  done
  return 1
}
# FILE TEXT SECONDS: the stamp of the first line of FILE holding TEXT.
wait_line() {
  local file=$1 text=$2 limit=$3 line
  local deadline=$((SECONDS + limit))
  while [ $SECONDS -le $deadline ]; do
    if line=$(grep -F -m1 -- "$text" "$file" 2>/dev/null); then
      printf '%s\n' "${line%% *}"
      return 0
    fi
    sleep 0.02
  done
  return 1
}

cpu_seconds() {  # PID: user + system time so far
  awk -v tck="$(getconf CLK_TCK)" '{ sub(/^.*\) /, ""); printf "%.2f\n", ($12 + $13) / tck }' "/proc/$1/stat"
}
memory_kb() {  # PID FIELD (VmRSS, VmHWM)
  awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"
}
seconds_between() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.4f\n", b - a }'; }
mb_per_s() { awk -v bytes="$1" -v s="$2" 'BEGIN { printf "%.1f\n", (s > 0) ? bytes / 1048576 / s : 0 }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f\n", a / b; else print "n/a" }'; }

# --- Certificates and data ----------------------------------------------------
pki="$work/pki"
mkdir -p "$pki"
progress "making a CA and a server certificate in the temporary folder"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 \
  -subj "/CN=Veltra Bench CA" -keyout "$pki/ca.key" -out "$pki/ca.pem" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=bench-master" \
  -keyout "$pki/server.key" -out "$pki/server.csr" 2>/dev/null
# The station checks that the certificate names the address it dials: every
# address a bench master may take, on loopback and at the delay line's far end.
{
  printf 'subjectAltName=DNS:bench-master,IP:10.77.0.2,'
  for n in $(seq 200 250); do printf 'IP:127.0.0.%s%s' "$n" "$([ "$n" -lt 250 ] && echo ,)"; done
  printf '\n'
} >"$pki/server.ext"
openssl x509 -req -in "$pki/server.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -CAcreateserial -days 2 \
  -extfile "$pki/server.ext" -out "$pki/server.pem" 2>/dev/null
chmod 600 "$pki"/*.key
password_file="$pki/password"
head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$password_file"
chmod 600 "$password_file"

data="$work/data"
mkdir -p "$data"
big_name=DOWNLOAD.DAT
small_name=SMALL.DAT
up_name=UPLOAD.DAT
delay_name=LINE.DAT
paced_name=PACED.DAT
big_size=$((download_mb * mib))
small_size=$((small_mb * mib))
up_size=$((upload_mb * mib))
delay_size=$((delay_mb * mib))
paced_size=$((paced_mb * mib))
progress "making test files (half text, half random)"
if want download; then
  "$tool" mixed "$big_size" "$data/$big_name"
  "$tool" mixed "$small_size" "$data/$small_name"
fi
want upload && "$tool" mixed "$up_size" "$data/$up_name"
want delay && "$tool" mixed "$delay_size" "$data/$delay_name"
want pacing && "$tool" mixed "$paced_size" "$data/$paced_name"
if want small; then
  progress "making $files_count files of $file_kb KB"
  mkdir -p "$data/many"
  "$tool" many "$files_count" $((file_kb * 1024)) "$data/many"
fi

# --- The master and the station --------------------------------------------
# start_master NAME FILE|DIR/|- ARGS...: a master root NAME whose outbox
# offers FILE (or every file of DIR); it becomes the current master (below).
# With master_ns set it runs in that network namespace on master_fixed_address.
declare -A m_pid m_address
master_ns="" master_fixed_address=""
start_master() {
  local name=$1 offered=$2 outbox
  shift 2
  master_root="$work/$name"
  outbox="$master_root/stations/$station_no/outbox"
  mkdir -p "$master_root"
  "$master_program" add-station --root "$master_root" --station "$station_no" --password-file "$password_file" \
    --iterations 1000 >/dev/null
  mkdir -p "$outbox"
  if [ -d "$offered" ]; then
    cp -al "$offered/." "$outbox/" 2>/dev/null || cp -a "$offered/." "$outbox/"
  elif [ "$offered" != - ]; then
    ln "$offered" "$outbox/" 2>/dev/null || cp "$offered" "$outbox/"
  fi
  if [ -n "$master_ns" ]; then
    address=$master_fixed_address
  else
    take_address
  fi
  master_address=$address
  master_control="$master_root/control.sock"
  local in_ns=()
  [ -z "$master_ns" ] || in_ns=(ip netns exec "$master_ns")
  "${in_ns[@]}" "$master_program" --root "$master_root" --listen "$master_address:$port" --cert "$pki/server.pem" \
    --key "$pki/server.key" --control "$master_control" "$@" >"$master_root/master.out" 2>&1 &
  master_pid=$!
  started+=("$master_pid")
  for _ in $(seq 100); do [ -S "$master_control" ] && break; sleep 0.05; done
  [ -S "$master_control" ] || die "the master $name did not start: $(tail -3 "$master_root/master.out")"
  listen_ns=$master_ns
  wait_listening "$master_address"
  listen_ns=""
  m_pid[$name]=$master_pid
  m_address[$name]=$master_address
}
# use_master NAME: the master that the functions below talk to.
use_master() {
  master_pid=${m_pid[$1]}
  master_address=${m_address[$1]}
  master_root="$work/$1"
  master_control="$master_root/control.sock"
}
stop_master() {
  stop_pid "${m_pid[$1]}"
}

# start_station DIR INI_LINES: a fresh installation in DIR pointed at the
# master; sets station_pid and station_out. With station_ns set it runs in
# that network namespace.
station_ns=""
start_station() {
  local dir=$1 ini=$2 in_ns=()
  [ -z "$station_ns" ] || in_ns=(ip netns exec "$station_ns")
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/cfg" "$dir/log" "$dir/recv" "$dir/send"
  cp "$station_program" "$dir/bin/veltra-stationd"
  cp "$pki/ca.pem" "$dir/bin/ca.cer"
  printf '[CONFIG]\r\nIPNu=%s\r\nIPaddr=%s\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n%s' \
    "$station_no" "$master_address" "$ini" >"$dir/cfg/NOVAR.ini"
  station_out="$dir/stdout"
  (cd "$dir/bin" && exec "${in_ns[@]}" ./veltra-stationd --password-file "$password_file" --no-set-clock) \
    > >(stamp_lines >"$station_out") 2>&1 &
  station_pid=$!
  started+=("$station_pid")
}
stop_station() {
  stop_pid "$station_pid"
}

# --- Downloads ----------------------------------------------------------------
# Results of the last run of a function below (no subshells, so that what
# they start is stopped by the clean-up).
r_seconds="" r_cpu="" r_master_cpu="" r_hwm=""

# The station's "开始接收文件" line may reach its standard output late, when
# its main loop is busy with the file's data: the time the file first has a
# byte in the receive folder (polled every millisecond) bounds the start too.
watch_first_byte() {
  rm -f "$work/first_byte"
  "$tool" wait-size "$1" 1 120 >"$work/first_byte" 2>/dev/null &
  first_byte_pid=$!
  started+=("$first_byte_pid")
}
earlier_of_first_byte() {  # BEGIN_STAMP: the earlier of it and the first byte
  stop_pid "$first_byte_pid"
  awk -v a="$1" -v f="$(cat "$work/first_byte" 2>/dev/null)" 'BEGIN { printf "%.6f\n", (f != "" && f < a) ? f : a }'
}

# station_download DIR NAME SIZE [INI_LINES] [LIMIT]: the station fetches NAME
# from the running master: seconds, station CPU, master CPU, VmHWM, and the
# bytes it has. Given a LIMIT in seconds, a download still under way then is
# stopped and measured on the bytes it has (r_cut=1).
station_download() {
  local dir=$1 name=$2 size=$3 ini=${4:-} limit=${5:-} begin end master_before
  master_before=$(cpu_seconds "$master_pid")
  start_station "$dir" "$ini"
  watch_first_byte "$dir/recv/$name"
  begin=$(wait_line "$station_out" "开始接收文件 $name" 60) || die "no download began: $(tail -5 "$station_out")"
  r_cut=0
  if ! end=$(wait_line "$station_out" "文件${name}接收完毕!" "${limit:-600}"); then
    [ -n "$limit" ] || die "the download did not end: $(tail -5 "$station_out")"
    end=$EPOCHREALTIME
    r_cut=1
  fi
  r_cpu=$(cpu_seconds "$station_pid")
  r_hwm=$(memory_kb "$station_pid" VmHWM)
  r_master_cpu=$(seconds_between "$master_before" "$(cpu_seconds "$master_pid")")
  begin=$(earlier_of_first_byte "$begin")
  r_seconds=$(seconds_between "$begin" "$end")
  r_bytes=$(stat -c %s "$dir/recv/$name" 2>/dev/null || echo 0)
  [ "$r_cut" = 1 ] || [ "$r_bytes" = "$size" ] || die "$name arrived with the wrong size"
  stop_station
  rm -rf "$dir"
}

# s_server sends the file on its standard input to one client and closes at
# its end; s_client writes it to a file: seconds and CPU of s_client. Now and
# then the pair stalls after the first record (s_server waits on the socket
# while s_client waits for data): such a try is stopped after a minute and
# made again.
tls_stream_download() {
  local file=$1 out="$work/s_client.out" timing="$work/s_client.time" server try
  local TIMEFORMAT='%R %U %S'
  for try in 1 2 3; do
    take_address
    openssl s_server -accept "$address:$port" -cert "$pki/server.pem" -key "$pki/server.key" -quiet \
      -naccept 1 <"$file" >/dev/null 2>&1 &
    server=$!
    started+=("$server")
    wait_listening "$address"
    { time timeout 60 openssl s_client -connect "$address:$port" -CAfile "$pki/ca.pem" -verify_return_error \
        -quiet >"$out" 2>/dev/null; } 2>"$timing" || true
    stop_pid "$server"
    [ "$(stat -c %s "$out")" = "$(stat -c %s "$file")" ] && break
    progress "s_client got $(stat -c %s "$out") bytes (try $try of 3)"
    [ "$try" = 3 ] && die "s_client did not receive the file in 3 tries"
  done
  rm -f "$out"
  read -r r_seconds r_cpu < <(awk '{ printf "%.4f %.2f\n", $1, $2 + $3 }' "$timing")
}

# curl fetches the file from s_server -WWW: seconds and CPU of curl, the TCP
# connect time (one round trip) and the seconds from the first byte on. Across the delay line s_server runs in
# master_ns on master_fixed_address and curl in station_ns.
www_download() {
  local file=$1 out="$work/curl.out" timing="$work/curl.time" server server_ns=() client_ns=()
  if [ -n "$master_ns" ]; then
    address=$master_fixed_address
    server_ns=(ip netns exec "$master_ns")
    client_ns=(ip netns exec "$station_ns")
  else
    take_address
  fi
  (cd "$(dirname "$file")" && exec "${server_ns[@]}" openssl s_server -WWW -accept "$address:$port" \
    -cert "$pki/server.pem" -key "$pki/server.key" -quiet -naccept 1 >"$work/s_server_www.out" 2>&1) &
  server=$!
  started+=("$server")
  listen_ns=$master_ns
  wait_listening "$address"
  listen_ns=""
  local TIMEFORMAT='%R %U %S'
  { time "${client_ns[@]}" curl -sS --fail --max-time 900 --cacert "$pki/ca.pem" \
      --resolve "bench-master:$port:$address" -w '%{time_connect} %{time_starttransfer} %{time_total}\n' \
      -o "$out" "https://bench-master:$port/$(basename "$file")" >"$work/curl.connect"; } 2>"$timing" ||
    die "curl failed: $(tail -3 "$timing") $(tail -3 "$work/s_server_www.out")"
  stop_pid "$server"
  [ "$(stat -c %s "$out")" = "$(stat -c %s "$file")" ] || die "curl received the wrong size"
  rm -f "$out"
  read -r r_seconds r_cpu < <(awk '{ printf "%.4f %.2f\n", $1, $2 + $3 }' "$timing")
  read -r r_connect r_first r_total <"$work/curl.connect"
  # From the first byte of the file on, as the station is timed.
  r_after_first=$(seconds_between "$r_first" "$r_total")
}

declare -A samples  # name -> blank-separated values, one per run
add_sample() { samples[$1]="${samples[$1]:-} $2"; }
median_of() { median ${samples[$1]}; }  # word splitting wanted

# --- Download -------------------------------------------------------------------
if want download; then
  progress "starting the masters: data flags checksum, and compress,checksum"
  start_master plain "$data/$big_name" --data-flags checksum
  start_master packed "$data/$big_name" --data-flags compress,checksum
  start_master small "$data/$small_name" --data-flags checksum
  if [ -n "$compare_build" ]; then
    with_build compare
    start_master plain_c "$data/$big_name" --data-flags checksum
    start_master packed_c "$data/$big_name" --data-flags compress,checksum
    with_build this
  fi

  for run in $(seq "$repeats"); do
    progress "download run $run of $repeats: the station, checksum only"
    use_master plain
    station_download "$work/station" "$big_name" "$big_size"
    add_sample plain_s "$r_seconds"; add_sample plain_cpu "$r_cpu"; add_sample plain_mcpu "$r_master_cpu"
    add_sample big_hwm "$r_hwm"

    progress "download run $run of $repeats: the station, compress,checksum"
    use_master packed
    station_download "$work/station" "$big_name" "$big_size"
    add_sample packed_s "$r_seconds"; add_sample packed_cpu "$r_cpu"; add_sample packed_mcpu "$r_master_cpu"

    progress "download run $run of $repeats: the station with RecvBufferSize=8192 (the old fixed buffer)"
    use_master plain
    station_download "$work/station" "$big_name" "$big_size" $'RecvBufferSize=8192\r\n'
    add_sample narrow_s "$r_seconds"; add_sample narrow_cpu "$r_cpu"

    progress "download run $run of $repeats: the station, ${small_mb} MB"
    use_master small
    station_download "$work/station" "$small_name" "$small_size"
    add_sample small_hwm "$r_hwm"

    progress "download run $run of $repeats: openssl s_client from openssl s_server"
    tls_stream_download "$data/$big_name"
    add_sample stream_s "$r_seconds"; add_sample stream_cpu "$r_cpu"

    progress "download run $run of $repeats: curl from openssl s_server -WWW"
    www_download "$data/$big_name"
    add_sample www_s "$r_seconds"; add_sample www_cpu "$r_cpu"

    if [ -n "$compare_build" ]; then
      with_build compare
      progress "download run $run of $repeats: the comparison build, checksum only"
      use_master plain_c
      station_download "$work/station" "$big_name" "$big_size"
      add_sample cmp_plain_s "$r_seconds"; add_sample cmp_plain_cpu "$r_cpu"
      progress "download run $run of $repeats: the comparison build, compress,checksum"
      use_master packed_c
      station_download "$work/station" "$big_name" "$big_size"
      add_sample cmp_packed_s "$r_seconds"; add_sample cmp_packed_mcpu "$r_master_cpu"
      with_build this
    fi
  done
  for name in plain packed small; do stop_master "$name"; done
  if [ -n "$compare_build" ]; then stop_master plain_c; stop_master packed_c; fi
fi

# --- Many small files -------------------------------------------------------------
# The files every run received are kept until the benchmark ends, not deleted
# before the next run. On ext4 without a journal (these machines' disks) a new
# file's inode is searched for past every inode freed in the last minutes, a
# buffer-cache look-up each: after 10 000 files were deleted, creating one
# took most of a millisecond of CPU (57 % of a station's samples in
# recently_deleted under perf), whoever made it, and the run after a deletion
# measured the deletion.
kept_runs=0
keep_run_files() {  # FOLDER: moved out of the way, removed with the work folder
  kept_runs=$((kept_runs + 1))
  mv "$1" "$work/kept.$kept_runs"
}

# The station fetches every file of the outbox: from its first "开始接收文件"
# line to its last "接收完毕!" line, with the master's CPU meanwhile.
station_many() {
  local dir="$work/station" ini=$1 begin end master_before got
  master_before=$(cpu_seconds "$master_pid")
  start_station "$dir" "$ini"
  watch_first_byte "$dir/recv/F00001.DAT"
  begin=$(wait_line "$station_out" "开始接收文件" 60) || die "no download began: $(tail -5 "$station_out")"
  end=$(wait_nth_line "$station_out" "接收完毕!" "$files_count" $((files_count * 2 + 60))) ||
    die "the station did not receive $files_count files: $(grep -c 接收完毕! "$station_out") arrived"
  r_cpu=$(cpu_seconds "$station_pid")
  r_master_cpu=$(seconds_between "$master_before" "$(cpu_seconds "$master_pid")")
  begin=$(earlier_of_first_byte "$begin")
  r_seconds=$(seconds_between "$begin" "$end")
  got=$(find "$dir/recv" -maxdepth 1 -type f -name 'F*.DAT' | wc -l)
  [ "$got" = "$files_count" ] || die "the receive folder holds $got files, not $files_count"
  stop_station
  keep_run_files "$dir"
}

# s_server sends a tar of the files (made as it goes) to s_client, whose
# output is untarred as it arrives: from s_client's start to tar's end, and
# the untarred files are checked. With "synced", each file is put on the disk
# with its folder before the next, as the station does before it confirms
# one. The pair stalls now and then as in tls_stream_download: such a try is
# stopped after a minute and made again.
tls_stream_many() {
  local dir="$work/untarred" server begin end got try untar=(tar -C "$work/untarred" -xf -)
  [ "${1:-}" = synced ] && untar=("$tool" untar-synced "$dir")
  for try in 1 2 3; do
    rm -rf "$dir"
    mkdir -p "$dir"
    take_address
    openssl s_server -accept "$address:$port" -cert "$pki/server.pem" -key "$pki/server.key" -quiet \
      -naccept 1 < <(tar -C "$data/many" -cf - .) >/dev/null 2>&1 &
    server=$!
    started+=("$server")
    wait_listening "$address"
    begin=$EPOCHREALTIME
    timeout 120 openssl s_client -connect "$address:$port" -CAfile "$pki/ca.pem" -verify_return_error -quiet \
      2>/dev/null | "${untar[@]}" 2>/dev/null || true
    end=$EPOCHREALTIME
    stop_pid "$server"
    got=$(find "$dir" -maxdepth 1 -type f -name 'F*.DAT' | wc -l)
    [ "$got" = "$files_count" ] && break
    progress "tar over s_client delivered $got files (try $try of 3)"
    [ "$try" = 3 ] && die "tar over s_client did not deliver the files in 3 tries"
  done
  keep_run_files "$dir"
  r_seconds=$(seconds_between "$begin" "$end")
}

if want small; then
  progress "starting a master with $files_count files in its outbox"
  start_master many "$data/many" --data-flags checksum
  if [ -n "$compare_build" ]; then
    with_build compare
    start_master many_c "$data/many" --data-flags checksum
    with_build this
  fi
  for run in $(seq "$files_repeats"); do
    progress "small files run $run of $files_repeats: the station"
    use_master many
    station_many ""
    add_sample many_s "$r_seconds"; add_sample many_cpu "$r_cpu"; add_sample many_mcpu "$r_master_cpu"
    if [ -n "$compare_build" ]; then
      progress "small files run $run of $files_repeats: the compare build's station and master"
      with_build compare
      use_master many_c
      station_many ""
      add_sample cmp_many_s "$r_seconds"; add_sample cmp_many_cpu "$r_cpu"; add_sample cmp_many_mcpu "$r_master_cpu"
      with_build this
      use_master many
    fi
    progress "small files run $run of $files_repeats: the station with AtomicDelivery=1"
    station_many $'AtomicDelivery=1\r\n'
    add_sample atomic_s "$r_seconds"
    progress "small files run $run of $files_repeats: tar over openssl s_client"
    tls_stream_many
    add_sample tar_s "$r_seconds"
    progress "small files run $run of $files_repeats: tar over openssl s_client, each file synced with its folder"
    tls_stream_many synced
    add_sample synced_s "$r_seconds"
  done
  stop_master many
  [ -z "$compare_build" ] || stop_master many_c
fi

# --- Upload ---------------------------------------------------------------------
# station_upload NAME SIZE [BITS]: the station uploads NAME from its send
# folder once flagged with NAME.ok, after the master sets MaxIPUpSpeed to BITS
# (100000000000, 100 Gbit/s: no limit); timed from the station's "开始上传文件"
# line to the complete file in the master's inbox. For the unlimited upload
# the master first sets 2000000000, the fastest a station that reads the
# value in 32 bits takes (an older compare build keeps that one and refuses
# the second).
unlimited_bits=100000000000
older_unlimited_bits=2000000000
station_upload() {
  local dir="$work/station" name=$1 size=$2 bits=${3:-$unlimited_bits} begin end answer
  start_station "$dir" $'SendType=2\r\nCompress=0\r\n'
  wait_line "$station_out" "收到主站应答，可以发送数据" 30 >/dev/null || die "the station did not sign on"
  if [ "$bits" = "$unlimited_bits" ]; then
    answer=$("$master_program" control "$master_control" upload-limit "$station_no" MaxIPUpSpeed \
      "$older_unlimited_bits") || die "upload-limit: $answer"
  fi
  answer=$("$master_program" control "$master_control" upload-limit "$station_no" MaxIPUpSpeed "$bits") ||
    die "upload-limit: $answer"
  ln "$data/$name" "$dir/send/$name" 2>/dev/null || cp "$data/$name" "$dir/send/$name"
  touch "$dir/send/$name.ok"
  begin=$(wait_line "$station_out" "开始上传文件$name" 60) || die "no upload began: $(tail -5 "$station_out")"
  end=$("$tool" wait-size "$master_root/stations/$station_no/inbox/$name" "$size" 900) ||
    die "the upload did not arrive: $(tail -5 "$station_out")"
  stop_station
  rm -rf "$dir" "$master_root/stations/$station_no/inbox/$name"
  r_seconds=$(seconds_between "$begin" "$end")
}

# s_client sends the file; s_server writes it out. s_client is stopped once
# every byte is there: closing by itself at the end of its input would reset
# the connection over the server's unread session tickets and lose data.
tls_stream_upload() {
  local file=$1 out="$work/s_server.out" server begin end
  take_address
  # s_server ends the connection at the end of its standard input: it gets a
  # pipe held open and silent.
  rm -f "$work/upload.fifo"
  mkfifo "$work/upload.fifo"
  openssl s_server -accept "$address:$port" -cert "$pki/server.pem" -key "$pki/server.key" -quiet \
    -naccept 1 >"$out" 2>/dev/null <"$work/upload.fifo" &
  server=$!
  started+=("$server")
  exec 8>"$work/upload.fifo"
  wait_listening "$address"
  begin=$EPOCHREALTIME
  openssl s_client -connect "$address:$port" -CAfile "$pki/ca.pem" -verify_return_error -quiet \
    <"$file" >/dev/null 2>&1 &
  local client=$!
  started+=("$client")
  end=$("$tool" wait-size "$out" "$(stat -c %s "$file")" 120) || die "s_server did not receive the file"
  # The master syncs an upload before it confirms it; the same durability
  # for s_server's copy makes the second baseline.
  sync "$out"
  r_synced_seconds=$(seconds_between "$begin" "$EPOCHREALTIME")
  stop_pid "$client"
  stop_pid "$server"
  exec 8>&-
  rm -f "$out"
  r_seconds=$(seconds_between "$begin" "$end")
}

if want upload; then
  progress "starting a master for uploads"
  start_master upload - --data-flags checksum
  if [ -n "$compare_build" ]; then
    with_build compare
    start_master upload_c - --data-flags checksum
    with_build this
  fi
  for run in $(seq "$upload_repeats"); do
    progress "upload run $run of $upload_repeats: the station, ${upload_mb} MB"
    use_master upload
    station_upload "$up_name" "$up_size"
    add_sample up_s "$r_seconds"
    progress "upload run $run of $upload_repeats: openssl s_client to openssl s_server"
    tls_stream_upload "$data/$up_name"
    add_sample up_stream_s "$r_seconds"
    add_sample up_synced_s "$r_synced_seconds"
    if [ -n "$compare_build" ]; then
      progress "upload run $run of $upload_repeats: the comparison build"
      with_build compare
      use_master upload_c
      station_upload "$up_name" "$up_size"
      add_sample cmp_up_s "$r_seconds"
      with_build this
    fi
  done
  stop_master upload
  [ -z "$compare_build" ] || stop_master upload_c
fi

# --- The delay line -----------------------------------------------------------------
# delay_up RTT_MS: two network namespaces, the station's (10.77.0.1) and the
# master's (10.77.0.2), joined by bench/delay_line with half the round trip
# each way; the functions above run their ends there until delay_down.
delay_up() {
  # A name of its own for each line: the kernel removes a namespace and its
  # devices after `ip netns del` returns, so a name is never reused at once.
  local rtt=$1 tag=$(($$ % 10000))r$1 dev
  station_ns="vbench-s$tag" master_ns="vbench-m$tag" master_fixed_address=10.77.0.2
  ip netns add "$station_ns"
  made_ns+=("$station_ns")
  ip netns add "$master_ns"
  made_ns+=("$master_ns")
  "$delay_line" --delay-ms "$(awk -v r="$rtt" 'BEGIN { print r / 2 }')" "vdl-s$tag" "vdl-m$tag" \
    >"$work/delay_line.out" 2>"$work/delay_line.err" &
  delay_pid=$!
  started+=("$delay_pid")
  for _ in $(seq 200); do
    grep -q ready "$work/delay_line.out" 2>/dev/null && break
    kill -0 "$delay_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q ready "$work/delay_line.out" ||
    die "delay_line did not start ($(kill -0 "$delay_pid" 2>/dev/null && echo "still running" || echo "ended")): $(cat "$work/delay_line.err")"
  # The devices move into their namespaces and are set up there; a long
  # transmit queue, so that the kernel never drops what the line would hold.
  ip link set "vdl-s$tag" netns "$station_ns"
  ip link set "vdl-m$tag" netns "$master_ns"
  ip -n "$station_ns" addr add 10.77.0.1 peer 10.77.0.2 dev "vdl-s$tag"
  ip -n "$master_ns" addr add 10.77.0.2 peer 10.77.0.1 dev "vdl-m$tag"
  for dev in "$station_ns vdl-s$tag" "$master_ns vdl-m$tag"; do
    set -- $dev  # word splitting wanted: namespace, device
    ip -n "$1" link set "$2" txqueuelen 10000 up
    ip -n "$1" link set lo up
  done
}
delay_down() {
  stop_pid "$delay_pid"
  ip netns del "$station_ns"
  ip netns del "$master_ns"
  made_ns=()
  station_ns="" master_ns="" master_fixed_address=""
}

if want delay; then
  for rtt in $delay_rtts; do
    progress "delay line: ${rtt} ms round trip"
    delay_up "$rtt"
    for run in $(seq "$delay_repeats"); do
      # s_server and the master take turns on the one address at the far end.
      progress "delay line ${rtt} ms, run $run of $delay_repeats: curl from s_server -WWW"
      www_download "$data/$delay_name"
      # Over a long line the handshakes take seconds: both sides are timed
      # from the file's first byte.
      add_sample "line${rtt}_curl_s" "$r_after_first"; add_sample "line${rtt}_rtt" "$r_connect"
      add_sample "line${rtt}_curl_whole" "$r_seconds"
      progress "delay line ${rtt} ms, run $run of $delay_repeats: the station (at most ${delay_limit} s)"
      start_master "line${rtt}_$run" "$data/$delay_name" --data-flags checksum
      station_download "$work/station" "$delay_name" "$delay_size" "" "$delay_limit"
      stop_master "line${rtt}_$run"
      # Bytes a second, so that a run cut short still counts.
      add_sample "line${rtt}_rate" "$(awk -v b="$r_bytes" -v s="$r_seconds" 'BEGIN { printf "%.0f\n", b / s }')"
      [ "$r_cut" = 0 ] || add_sample "line${rtt}_cut" "$r_bytes"
      if [ -n "$compare_build" ]; then
        progress "delay line ${rtt} ms, run $run of $delay_repeats: the comparison build"
        with_build compare
        start_master "line${rtt}_${run}_c" "$data/$delay_name" --data-flags checksum
        station_download "$work/station" "$delay_name" "$delay_size" "" "$delay_limit"
        stop_master "line${rtt}_${run}_c"
        with_build this
        add_sample "line${rtt}_cmp_rate" "$(awk -v b="$r_bytes" -v s="$r_seconds" 'BEGIN { printf "%.0f\n", b / s }')"
      fi
    done
    delay_down
    cat "$work/delay_line.err" >"$work/delay_line.$rtt.err"
  done
fi

# --- Pacing through the master -------------------------------------------------------
if want pacing; then
  progress "paced upload: ${paced_mb} MB at MaxIPUpSpeed ${paced_bits} bit/s"
  start_master paced - --data-flags checksum
  use_master paced
  station_upload "$paced_name" "$paced_size" "$paced_bits"
  paced_seconds=$r_seconds
  stop_master paced
fi

# --- Idle -----------------------------------------------------------------------
if want idle; then
  progress "idle: the station and openssl s_client connected and idle for ${idle_seconds} s, side by side"
  start_master idle - --data-flags checksum
  start_station "$work/station" ""
  wait_line "$station_out" "收到主站应答，可以发送数据" 30 >/dev/null || die "the station did not sign on"
  idle_station=$station_pid
  if [ -n "$compare_build" ]; then
    with_build compare
    start_master idle_c - --data-flags checksum
    start_station "$work/station_c" ""
    wait_line "$station_out" "收到主站应答，可以发送数据" 30 >/dev/null || die "the compared station did not sign on"
    idle_compare=$station_pid
    with_build this
  fi
  take_address
  # The same silent pipe for s_server's standard input.
  mkfifo "$work/idle.fifo"
  openssl s_server -accept "$address:$port" -cert "$pki/server.pem" -key "$pki/server.key" -quiet \
    -naccept 1 <"$work/idle.fifo" >/dev/null 2>&1 &
  idle_server=$!
  started+=("$idle_server")
  exec 7>"$work/idle.fifo"
  wait_listening "$address"
  openssl s_client -connect "$address:$port" -CAfile "$pki/ca.pem" -verify_return_error -quiet \
    </dev/null >/dev/null 2>&1 &
  idle_client=$!
  started+=("$idle_client")
  sleep 2  # sign-on and handshake settle
  station_cpu0=$(cpu_seconds "$idle_station")
  client_cpu0=$(cpu_seconds "$idle_client")
  [ -z "$compare_build" ] || compare_cpu0=$(cpu_seconds "$idle_compare")
  sleep "$idle_seconds"
  station_cpu1=$(cpu_seconds "$idle_station")
  client_cpu1=$(cpu_seconds "$idle_client")
  [ -z "$compare_build" ] || compare_cpu1=$(cpu_seconds "$idle_compare")
  idle_station_rss=$(memory_kb "$idle_station" VmRSS)
  idle_station_hwm=$(memory_kb "$idle_station" VmHWM)
  idle_client_rss=$(memory_kb "$idle_client" VmRSS)
  idle_client_hwm=$(memory_kb "$idle_client" VmHWM)
  idle_pkt=$(grep -c "received PKT_IDLE" "$work/idle/master.out" || true)
  stop_pid "$idle_station"
  [ -z "$compare_build" ] || stop_pid "$idle_compare"
  stop_pid "$idle_client"
  stop_pid "$idle_server"
  exec 7>&-
  stop_master idle
  [ -z "$compare_build" ] || stop_master idle_c
  idle_station_cpu=$(seconds_between "$station_cpu0" "$station_cpu1")
  idle_client_cpu=$(seconds_between "$client_cpu0" "$client_cpu1")
fi

# --- Micro-benchmarks -----------------------------------------------------------
pacing_table=0
if [ "$skip_micro" != 1 ] && { want micro || want pacing; }; then pacing_table=1; fi
if want micro; then
  progress "veltra_link_bench (codec beside zlib, about a minute)"
  "$link_bench" --benchmark_color=false \
    --benchmark_filter='zlib/|(en|de)code/compress\+checksum|(en|de)code/compress\+encrypt\+checksum|(en|de)code/checksum' \
    >"$work/link_bench.out" 2>&1 || die "veltra_link_bench failed: $(tail -5 "$work/link_bench.out")"
  # Its reporter colours the output whatever the flag says.
  sed -i 's/\x1b\[[0-9;]*m//g' "$work/link_bench.out"
fi
if [ "$pacing_table" = 1 ]; then
  progress "veltra_transfer_bench (directory merge, upload pacing)"
  "$transfer_bench" --benchmark_color=false >"$work/transfer_bench.out" 2>&1 ||
    die "veltra_transfer_bench failed: $(tail -5 "$work/transfer_bench.out")"
  sed -i 's/\x1b\[[0-9;]*m//g' "$work/transfer_bench.out"
fi

# The fastest of the repetitions of a codec case, in ns.
codec_ns() {
  awk -v name="$1/repeats:" '
    index($1, name) == 1 && $1 ~ /_min$/ {
      t = $2; u = $3
      if (u == "us") t *= 1000; else if (u == "ms") t *= 1000000
      printf "%.0f\n", t
    }' "$work/link_bench.out"
}
paired_ratio() { awk -v name="  $1 " 'index($0, name) == 1 { print $3 }' "$work/link_bench.out"; }

# --- The table ------------------------------------------------------------------
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }
rate_of() { mb_per_s "$1" "$(median_of "$2")"; }
ms_per_file() { awk -v s="$1" -v n="$files_count" 'BEGIN { printf "%.3f\n", s * 1000 / n }'; }

echo
echo "Groups: $only. Throughput in MiB/s (higher is better); medians of the runs: $repeats of each"
echo "download, $upload_repeats of each upload, $files_repeats of the small files, $delay_repeats of each delay-line download."
echo
row "measurement" "station" "baseline" "ratio"
row "---" "---:" "---:" "---:"
if want download; then
  plain_rate=$(rate_of "$big_size" plain_s)
  packed_rate=$(rate_of "$big_size" packed_s)
  narrow_rate=$(rate_of "$big_size" narrow_s)
  stream_rate=$(rate_of "$big_size" stream_s)
  www_rate=$(rate_of "$big_size" www_s)
  big_hwm=$(median_of big_hwm)
  small_hwm=$(median_of small_hwm)
  row "download ${download_mb} MB, checksum, vs openssl s_client" "$plain_rate" "$stream_rate" "$(ratio "$plain_rate" "$stream_rate")"
  row "download ${download_mb} MB, checksum, vs curl (s_server -WWW)" "$plain_rate" "$www_rate" "$(ratio "$plain_rate" "$www_rate")"
  row "download ${download_mb} MB, compress+checksum, vs openssl s_client" "$packed_rate" "$stream_rate" "$(ratio "$packed_rate" "$stream_rate")"
  row "download ${download_mb} MB, compress+checksum, vs curl (s_server -WWW)" "$packed_rate" "$www_rate" "$(ratio "$packed_rate" "$www_rate")"
  row "download ${download_mb} MB, checksum: RecvBufferSize=8192 vs the default" "$narrow_rate" "$plain_rate" "$(ratio "$narrow_rate" "$plain_rate")"
  row "download CPU s (user+sys), checksum, vs openssl s_client" "$(median_of plain_cpu)" "$(median_of stream_cpu)" "$(ratio "$(median_of plain_cpu)" "$(median_of stream_cpu)")"
  row "download CPU s (user+sys), compress+checksum, vs openssl s_client" "$(median_of packed_cpu)" "$(median_of stream_cpu)" "$(ratio "$(median_of packed_cpu)" "$(median_of stream_cpu)")"
  row "peak RSS kB (VmHWM) after ${download_mb} MB vs after ${small_mb} MB download" "$big_hwm" "$small_hwm" "$(ratio "$big_hwm" "$small_hwm")"
fi
if want small; then
  many_s=$(median_of many_s) atomic_s=$(median_of atomic_s) tar_s=$(median_of tar_s) synced_s=$(median_of synced_s)
  row "$files_count files of $file_kb KB, s, vs tar over openssl s_client (lower is better)" "$many_s" "$tar_s" "$(ratio "$many_s" "$tar_s")"
  row "$files_count files of $file_kb KB, ms a file, vs tar over openssl s_client" "$(ms_per_file "$many_s")" "$(ms_per_file "$tar_s")" "$(ratio "$many_s" "$tar_s")"
  row "$files_count files of $file_kb KB, ms a file, vs tar over openssl s_client with an fsync of each file and its folder" "$(ms_per_file "$many_s")" "$(ms_per_file "$synced_s")" "$(ratio "$many_s" "$synced_s")"
  row "$files_count files of $file_kb KB, s: AtomicDelivery=1 vs the default" "$atomic_s" "$many_s" "$(ratio "$atomic_s" "$many_s")"
  row "$files_count files of $file_kb KB, ms a file: AtomicDelivery=1 vs the default" "$(ms_per_file "$atomic_s")" "$(ms_per_file "$many_s")" "$(ratio "$atomic_s" "$many_s")"
fi
if want upload; then
  up_rate=$(rate_of "$up_size" up_s)
  up_stream_rate=$(rate_of "$up_size" up_stream_s)
  row "upload ${upload_mb} MB, unlimited rate, vs openssl s_client -> s_server" "$up_rate" "$up_stream_rate" "$(ratio "$up_rate" "$up_stream_rate")"
  up_synced_rate=$(rate_of "$up_size" up_synced_s)
  row "upload ${upload_mb} MB, unlimited rate, vs openssl s_client -> s_server with its file synced" "$up_rate" "$up_synced_rate" "$(ratio "$up_rate" "$up_synced_rate")"
fi
if want delay; then
  for rtt in $delay_rtts; do
    line_rate=$(awk -v b="$(median_of "line${rtt}_rate")" 'BEGIN { printf "%.3f\n", b / 1048576 }')
    curl_rate=$(rate_of "$delay_size" "line${rtt}_curl_s")
    cut=""
    [ -z "${samples[line${rtt}_cut]:-}" ] || cut=" (cut short after ${delay_limit} s)"
    row "delay line ${rtt} ms round trip, download ${delay_mb} MB${cut}, vs curl through the line" "$line_rate" "$curl_rate" "$(ratio "$line_rate" "$curl_rate")"
  done
fi
if want pacing; then
  # Rates of file data: each 4096-byte packet also carries 22 bytes of
  # header and chunk fields, which the master's setting counts.
  paced_rate=$(awk -v b="$paced_size" -v s="$paced_seconds" 'BEGIN { printf "%.0f\n", b * 8 / s }')
  row "upload through the master at MaxIPUpSpeed $paced_bits, file data bit/s vs set" "$paced_rate" "$paced_bits" "$(ratio "$paced_rate" "$paced_bits")"
fi
if want idle; then
  row "idle ${idle_seconds} s: CPU s (user+sys) vs idle openssl s_client" "$idle_station_cpu" "$idle_client_cpu" "$(ratio "$idle_station_cpu" "$idle_client_cpu")"
  row "idle: VmRSS kB vs idle openssl s_client" "$idle_station_rss" "$idle_client_rss" "$(ratio "$idle_station_rss" "$idle_client_rss")"
  row "idle: VmHWM kB vs idle openssl s_client" "$idle_station_hwm" "$idle_client_hwm" "$(ratio "$idle_station_hwm" "$idle_client_hwm")"
fi
if want micro; then
  for c in compress+checksum compress+encrypt+checksum; do
    e=$(codec_ns "encode/$c") z=$(codec_ns zlib/compress)
    row "codec encode $c (4080 B), ns vs zlib compress" "$e" "$z" "$(ratio "$e" "$z")"
    row "codec encode $c, paired with zlib compress" "" "" "$(paired_ratio "encode/$c")"
    d=$(codec_ns "decode/$c") z=$(codec_ns zlib/uncompress)
    row "codec decode $c (4080 B), ns vs zlib uncompress" "$d" "$z" "$(ratio "$d" "$z")"
    row "codec decode $c, paired with zlib uncompress" "" "" "$(paired_ratio "decode/$c")"
  done
  m10=$(awk '/ 10 000 entries:/ { print $4 }' "$work/transfer_bench.out")
  m100=$(awk '/ 100 000 entries:/ { print $4 }' "$work/transfer_bench.out")
  row "directory merge ms, 100 000 vs 10 000 entries (linear: 10)" "$m100" "$m10" "$(ratio "$m100" "$m10")"
fi
if [ "$pacing_table" = 1 ] && want pacing; then
  while read -r set achieved; do
    row "upload pacing bit/s, achieved vs set $set" "$achieved" "$set" "$(ratio "$achieved" "$set")"
  done < <(grep -o 'upload rate: set *[0-9]* bit/s, achieved *[0-9]*' "$work/transfer_bench.out" | awk '{ print $4, $7 }')
fi
if [ -n "$compare_build" ]; then
  if want download; then
    cmp_plain_rate=$(rate_of "$big_size" cmp_plain_s)
    cmp_packed_rate=$(rate_of "$big_size" cmp_packed_s)
    row "compare build: download checksum vs this build" "$cmp_plain_rate" "$plain_rate" "$(ratio "$cmp_plain_rate" "$plain_rate")"
    row "compare build: download compress+checksum vs this build" "$cmp_packed_rate" "$packed_rate" "$(ratio "$cmp_packed_rate" "$packed_rate")"
    row "compare build: master CPU s per compressed download vs this build" "$(median_of cmp_packed_mcpu)" "$(median_of packed_mcpu)" "$(ratio "$(median_of cmp_packed_mcpu)" "$(median_of packed_mcpu)")"
    row "compare build: station CPU s per download (checksum) vs this build" "$(median_of cmp_plain_cpu)" "$(median_of plain_cpu)" "$(ratio "$(median_of cmp_plain_cpu)" "$(median_of plain_cpu)")"
  fi
  if want small; then
    cmp_many_s=$(median_of cmp_many_s)
    row "compare build: $files_count files of $file_kb KB, ms a file, vs this build" "$(ms_per_file "$cmp_many_s")" "$(ms_per_file "$many_s")" "$(ratio "$cmp_many_s" "$many_s")"
    row "compare build: master CPU s per $files_count files vs this build" "$(median_of cmp_many_mcpu)" "$(median_of many_mcpu)" "$(ratio "$(median_of cmp_many_mcpu)" "$(median_of many_mcpu)")"
    row "compare build: station CPU s per $files_count files vs this build" "$(median_of cmp_many_cpu)" "$(median_of many_cpu)" "$(ratio "$(median_of cmp_many_cpu)" "$(median_of many_cpu)")"
  fi
  if want delay; then
    for rtt in $delay_rtts; do
      line_rate=$(awk -v b="$(median_of "line${rtt}_rate")" 'BEGIN { printf "%.3f\n", b / 1048576 }')
      cmp_line_rate=$(awk -v b="$(median_of "line${rtt}_cmp_rate")" 'BEGIN { printf "%.3f\n", b / 1048576 }')
      row "compare build: delay line ${rtt} ms download vs this build" "$cmp_line_rate" "$line_rate" "$(ratio "$cmp_line_rate" "$line_rate")"
    done
  fi
  if want upload; then
    cmp_up_rate=$(rate_of "$up_size" cmp_up_s)
    row "compare build: upload vs this build" "$cmp_up_rate" "$up_rate" "$(ratio "$cmp_up_rate" "$up_rate")"
  fi
  if want idle; then
    cmp_idle_cpu=$(seconds_between "$compare_cpu0" "$compare_cpu1")
    row "compare build: idle CPU s vs this build" "$cmp_idle_cpu" "$idle_station_cpu" "$(ratio "$cmp_idle_cpu" "$idle_station_cpu")"
  fi
fi
echo
echo "Notes:"
if want download; then
  echo "- master CPU s per ${download_mb} MB download: checksum $(median_of plain_mcpu), compress+checksum $(median_of packed_mcpu)"
  echo "- station CPU s per ${download_mb} MB download with RecvBufferSize=8192: $(median_of narrow_cpu)"
  echo "- curl CPU s per ${download_mb} MB: $(median_of www_cpu)"
  echo "- station download times, s: checksum${samples[plain_s]}; compress+checksum${samples[packed_s]}; RecvBufferSize=8192${samples[narrow_s]}"
  echo "- baseline download times, s: s_client${samples[stream_s]}; curl${samples[www_s]}"
fi
if want small; then
  echo "- small files, s: station${samples[many_s]}; AtomicDelivery=1${samples[atomic_s]}; tar over s_client${samples[tar_s]}; synced each file${samples[synced_s]}"
  [ -z "$compare_build" ] || echo "- small files, s: compare build's station${samples[cmp_many_s]}"
  echo "- small files: station CPU s$(printf ' %s' ${samples[many_cpu]}), master CPU s$(printf ' %s' ${samples[many_mcpu]}) per run"
fi
if want upload; then
  echo "- upload times, s: station${samples[up_s]}; s_client${samples[up_stream_s]}; s_client, file synced${samples[up_synced_s]}"
fi
if want delay; then
  for rtt in $delay_rtts; do
    echo "- delay line ${rtt} ms: curl's TCP connect (one round trip), s${samples[line${rtt}_rtt]}; curl from its first byte, s${samples[line${rtt}_curl_s]}; curl in all, s${samples[line${rtt}_curl_whole]}; station bytes/s${samples[line${rtt}_rate]}"
    [ -z "${samples[line${rtt}_cut]:-}" ] || echo "- delay line ${rtt} ms: the station's download was cut short after ${delay_limit} s with${samples[line${rtt}_cut]} bytes"
    echo "- delay line ${rtt} ms: $(tr '\n' ' ' <"$work/delay_line.$rtt.err")"
  done
fi
if want pacing; then
  echo "- paced upload: ${paced_mb} MB in ${paced_seconds} s"
fi
if want idle; then
  echo "- PKT_IDLE packets from the station during the idle run: $idle_pkt"
fi
echo "- station timed from its \"开始接收文件\"/\"开始上传文件\" line (after sign-on); baselines from the process start (handshake included)"
progress "done"
exit
}
