#!/usr/bin/env bash
# The station's benchmarks: every figure is measured side by side with a
# baseline in the same run, and printed as one table (measurement, station
# figure, baseline figure, ratio) on standard output; progress goes to
# standard error. Not a test: nothing here passes or fails on a figure.
#
#   download   veltra-master -> veltra-stationd's receive folder, against
#              openssl s_client reading the same bytes from openssl s_server,
#              and curl fetching them from openssl s_server -WWW; with the
#              master's data compression off and on, and once more with the
#              kernel's own socket receive buffer (an LD_PRELOAD experiment)
#   upload     the station's send folder -> the master's inbox at an unlimited
#              rate, against openssl s_client sending the file to s_server
#   memory     the station's peak resident memory after a large and a small
#              download
#   idle       CPU time and memory of a connected, idle station, beside an idle
#              openssl s_client over the same time
#   micro      veltra_link_bench (codec beside zlib) and veltra_transfer_bench
#              (directory merge, upload pacing)
#
# Everything runs on loopback (127.0.0.N:7011, N from 200 to 250) in a
# temporary folder that is removed at the end; certificates are made there.
# The station never sets the clock. Settings (environment):
#   BENCH_BUILD_DIR     build folder (build-bench)
#   BENCH_BUILD_TYPE    RelWithDebInfo (default) or Release
#   BENCH_DOWNLOAD_MB   the large download (256); BENCH_SMALL_MB the small one (16)
#   BENCH_UPLOAD_MB     the upload (64)
#   BENCH_REPEATS       runs of each download, the median is shown (5)
#   BENCH_UPLOAD_REPEATS  runs of each upload (3)
#   BENCH_IDLE_SECONDS  the idle measurement (60)
#   BENCH_SKIP_MICRO=1  leaves out the micro-benchmarks
#   BENCH_COMPARE_BUILD another build folder of the project (absolute path),
#                       e.g. of a local experiment: its station and master run
#                       beside this build's in the same run (downloads, upload,
#                       idle), and the table gains "compare build" rows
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
port=7011
station_no=4711
mib=1048576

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
rcvbuf_shim="$top/$build/bench/libveltra_bench_default_rcvbuf.so"
link_bench="$top/$build/link/veltra_link_bench"
transfer_bench="$top/$build/transfer/veltra_transfer_bench"
for f in "$stationd" "$master_exe" "$tool" "$rcvbuf_shim" "$link_bench" "$transfer_bench"; do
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
cleanup() {
  local pid
  for pid in "${started[@]}"; do stop_pid "$pid"; done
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
listening() {  # ADDRESS: true once something listens there on the port
  local a b c d
  IFS=. read -r a b c d <<<"$1"
  grep -q " $(printf '%02X%02X%02X%02X:%s' "$d" "$c" "$b" "$a" "$port_hex") 00000000:0000 0A " /proc/net/tcp
}
wait_listening() {
  for _ in $(seq 200); do listening "$1" && return 0; sleep 0.02; done
  die "nothing listens on $1:$port"
}

# Each line of the input, prefixed with the wall-clock time it was read.
stamp_lines() { while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done; }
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
# address a bench master may take.
{
  printf 'subjectAltName='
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
progress "making test files: ${download_mb} MB, ${small_mb} MB and ${upload_mb} MB (half text, half random)"
big_name=DOWNLOAD.DAT
small_name=SMALL.DAT
up_name=UPLOAD.DAT
big_size=$((download_mb * mib))
small_size=$((small_mb * mib))
up_size=$((upload_mb * mib))
"$tool" mixed "$big_size" "$data/$big_name"
"$tool" mixed "$small_size" "$data/$small_name"
"$tool" mixed "$up_size" "$data/$up_name"

# --- The master and the station --------------------------------------------
# start_master NAME FILE|- ARGS...: a master root NAME whose outbox offers
# FILE; it becomes the current master (below).
declare -A m_pid m_address
start_master() {
  local name=$1 offered=$2
  shift 2
  master_root="$work/$name"
  mkdir -p "$master_root"
  "$master_program" add-station --root "$master_root" --station "$station_no" --password-file "$password_file" \
    --iterations 1000 >/dev/null
  mkdir -p "$master_root/stations/$station_no/outbox"
  if [ "$offered" != - ]; then
    ln "$offered" "$master_root/stations/$station_no/outbox/" 2>/dev/null ||
      cp "$offered" "$master_root/stations/$station_no/outbox/"
  fi
  take_address
  master_address=$address
  master_control="$master_root/control.sock"
  "$master_program" --root "$master_root" --listen "$master_address:$port" --cert "$pki/server.pem" \
    --key "$pki/server.key" --control "$master_control" "$@" >"$master_root/master.out" 2>&1 &
  master_pid=$!
  started+=("$master_pid")
  for _ in $(seq 100); do [ -S "$master_control" ] && break; sleep 0.05; done
  [ -S "$master_control" ] || die "the master $name did not start: $(tail -3 "$master_root/master.out")"
  wait_listening "$master_address"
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

# start_station DIR INI_LINES [PRELOAD]: a fresh installation in DIR pointed
# at the master; sets station_pid and station_out.
start_station() {
  local dir=$1 ini=$2 preload=${3:-}
  rm -rf "$dir"
  mkdir -p "$dir/bin" "$dir/cfg" "$dir/log" "$dir/recv" "$dir/send"
  cp "$station_program" "$dir/bin/veltra-stationd"
  cp "$pki/ca.pem" "$dir/bin/ca.cer"
  printf '[CONFIG]\r\nIPNu=%s\r\nIPaddr=%s\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\n%s' \
    "$station_no" "$master_address" "$ini" >"$dir/cfg/NOVAR.ini"
  station_out="$dir/stdout"
  if [ -n "$preload" ]; then
    (cd "$dir/bin" && exec env LD_PRELOAD="$preload" ./veltra-stationd --password-file "$password_file" \
      --no-set-clock) > >(stamp_lines >"$station_out") 2>&1 &
  else
    (cd "$dir/bin" && exec ./veltra-stationd --password-file "$password_file" --no-set-clock) \
      > >(stamp_lines >"$station_out") 2>&1 &
  fi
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

# station_download DIR NAME SIZE [PRELOAD]: the station fetches NAME from the
# running master: seconds, station CPU, master CPU, VmHWM.
station_download() {
  local dir=$1 name=$2 size=$3 preload=${4:-} begin end master_before
  master_before=$(cpu_seconds "$master_pid")
  start_station "$dir" "" "$preload"
  begin=$(wait_line "$station_out" "开始接收文件 $name" 60) || die "no download began: $(tail -5 "$station_out")"
  end=$(wait_line "$station_out" "文件${name}接收完毕!" 600) || die "the download did not end: $(tail -5 "$station_out")"
  r_cpu=$(cpu_seconds "$station_pid")
  r_hwm=$(memory_kb "$station_pid" VmHWM)
  r_master_cpu=$(seconds_between "$master_before" "$(cpu_seconds "$master_pid")")
  r_seconds=$(seconds_between "$begin" "$end")
  [ "$(stat -c %s "$dir/recv/$name")" = "$size" ] || die "$name arrived with the wrong size"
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

# curl fetches the file from s_server -WWW: seconds and CPU of curl.
www_download() {
  local file=$1 out="$work/curl.out" timing="$work/curl.time" server
  take_address
  (cd "$(dirname "$file")" && exec openssl s_server -WWW -accept "$address:$port" -cert "$pki/server.pem" \
    -key "$pki/server.key" -quiet -naccept 1 >/dev/null 2>&1) &
  server=$!
  started+=("$server")
  wait_listening "$address"
  local TIMEFORMAT='%R %U %S'
  { time curl -sS --fail --max-time 120 --cacert "$pki/ca.pem" --resolve "bench-master:$port:$address" \
      -o "$out" "https://bench-master:$port/$(basename "$file")"; } 2>"$timing" || die "curl failed"
  stop_pid "$server"
  [ "$(stat -c %s "$out")" = "$(stat -c %s "$file")" ] || die "curl received the wrong size"
  rm -f "$out"
  read -r r_seconds r_cpu < <(awk '{ printf "%.4f %.2f\n", $1, $2 + $3 }' "$timing")
}

declare -A samples  # name -> blank-separated values, one per run
add_sample() { samples[$1]="${samples[$1]:-} $2"; }
median_of() { median ${samples[$1]}; }  # word splitting wanted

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

  progress "download run $run of $repeats: the station with the kernel's receive buffer (experiment)"
  use_master plain
  station_download "$work/station" "$big_name" "$big_size" "$rcvbuf_shim"
  add_sample wide_s "$r_seconds"; add_sample wide_cpu "$r_cpu"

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

# --- Upload ---------------------------------------------------------------------
# The station uploads NAME from its send folder once flagged with NAME.ok,
# after the master lifts the rate; timed from the station's "开始上传文件"
# line to the complete file in the master's inbox.
station_upload() {
  local dir="$work/station" name=$1 size=$2 begin end answer
  start_station "$dir" $'SendType=2\r\nCompress=0\r\n'
  wait_line "$station_out" "收到主站应答，可以发送数据" 30 >/dev/null || die "the station did not sign on"
  answer=$("$master_program" control "$master_control" upload-limit "$station_no" MaxIPUpSpeed 2000000000) ||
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
  stop_pid "$client"
  stop_pid "$server"
  exec 8>&-
  rm -f "$out"
  r_seconds=$(seconds_between "$begin" "$end")
}

progress "starting a master for uploads"
start_master upload - --data-flags checksum
if [ -n "$compare_build" ]; then
  with_build compare
  start_master upload_c - --data-flags checksum
  with_build this
fi
for run in $(seq "$upload_repeats"); do
  progress "upload run $run of $upload_repeats: the station, ${upload_mb} MB (about $((upload_mb / 4 + 12)) s)"
  use_master upload
  station_upload "$up_name" "$up_size"
  add_sample up_s "$r_seconds"
  progress "upload run $run of $upload_repeats: openssl s_client to openssl s_server"
  tls_stream_upload "$data/$up_name"
  add_sample up_stream_s "$r_seconds"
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

# --- Idle -----------------------------------------------------------------------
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

# --- Micro-benchmarks -----------------------------------------------------------
if [ "$skip_micro" != 1 ]; then
  progress "veltra_link_bench (codec beside zlib, about a minute)"
  "$link_bench" --benchmark_color=false \
    --benchmark_filter='zlib/|(en|de)code/compress\+checksum|(en|de)code/compress\+encrypt\+checksum|(en|de)code/checksum' \
    >"$work/link_bench.out" 2>&1 || die "veltra_link_bench failed: $(tail -5 "$work/link_bench.out")"
  progress "veltra_transfer_bench (directory merge, upload pacing; about 30 s)"
  "$transfer_bench" --benchmark_color=false >"$work/transfer_bench.out" 2>&1 ||
    die "veltra_transfer_bench failed: $(tail -5 "$work/transfer_bench.out")"
  # Their reporters colour the output whatever the flag says.
  sed -i 's/\x1b\[[0-9;]*m//g' "$work/link_bench.out" "$work/transfer_bench.out"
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

plain_rate=$(rate_of "$big_size" plain_s)
packed_rate=$(rate_of "$big_size" packed_s)
wide_rate=$(rate_of "$big_size" wide_s)
stream_rate=$(rate_of "$big_size" stream_s)
www_rate=$(rate_of "$big_size" www_s)
up_rate=$(rate_of "$up_size" up_s)
up_stream_rate=$(rate_of "$up_size" up_stream_s)
big_hwm=$(median_of big_hwm)
small_hwm=$(median_of small_hwm)

echo
echo "Medians of $repeats downloads and $upload_repeats uploads; throughput in MiB/s (higher is better)."
echo
row "measurement" "station" "baseline" "ratio"
row "---" "---:" "---:" "---:"
row "download ${download_mb} MB, checksum, vs openssl s_client" "$plain_rate" "$stream_rate" "$(ratio "$plain_rate" "$stream_rate")"
row "download ${download_mb} MB, checksum, vs curl (s_server -WWW)" "$plain_rate" "$www_rate" "$(ratio "$plain_rate" "$www_rate")"
row "download ${download_mb} MB, compress+checksum, vs openssl s_client" "$packed_rate" "$stream_rate" "$(ratio "$packed_rate" "$stream_rate")"
row "download ${download_mb} MB, compress+checksum, vs curl (s_server -WWW)" "$packed_rate" "$www_rate" "$(ratio "$packed_rate" "$www_rate")"
row "download ${download_mb} MB, checksum: kernel's SO_RCVBUF (experiment) vs 8192" "$wide_rate" "$plain_rate" "$(ratio "$wide_rate" "$plain_rate")"
row "download CPU s (user+sys), checksum, vs openssl s_client" "$(median_of plain_cpu)" "$(median_of stream_cpu)" "$(ratio "$(median_of plain_cpu)" "$(median_of stream_cpu)")"
row "download CPU s (user+sys), compress+checksum, vs openssl s_client" "$(median_of packed_cpu)" "$(median_of stream_cpu)" "$(ratio "$(median_of packed_cpu)" "$(median_of stream_cpu)")"
row "upload ${upload_mb} MB, unlimited rate, vs openssl s_client -> s_server" "$up_rate" "$up_stream_rate" "$(ratio "$up_rate" "$up_stream_rate")"
row "peak RSS kB (VmHWM) after ${download_mb} MB vs after ${small_mb} MB download" "$big_hwm" "$small_hwm" "$(ratio "$big_hwm" "$small_hwm")"
row "idle ${idle_seconds} s: CPU s (user+sys) vs idle openssl s_client" "$idle_station_cpu" "$idle_client_cpu" "$(ratio "$idle_station_cpu" "$idle_client_cpu")"
row "idle: VmRSS kB vs idle openssl s_client" "$idle_station_rss" "$idle_client_rss" "$(ratio "$idle_station_rss" "$idle_client_rss")"
row "idle: VmHWM kB vs idle openssl s_client" "$idle_station_hwm" "$idle_client_hwm" "$(ratio "$idle_station_hwm" "$idle_client_hwm")"
if [ "$skip_micro" != 1 ]; then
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
  while read -r set achieved; do
    row "upload pacing bit/s, achieved vs set $set" "$achieved" "$set" "$(ratio "$achieved" "$set")"
  done < <(grep -o 'upload rate: set *[0-9]* bit/s, achieved *[0-9]*' "$work/transfer_bench.out" | awk '{ print $4, $7 }')
fi
if [ -n "$compare_build" ]; then
  cmp_plain_rate=$(rate_of "$big_size" cmp_plain_s)
  cmp_packed_rate=$(rate_of "$big_size" cmp_packed_s)
  cmp_up_rate=$(rate_of "$up_size" cmp_up_s)
  cmp_idle_cpu=$(seconds_between "$compare_cpu0" "$compare_cpu1")
  row "compare build: download checksum vs this build" "$cmp_plain_rate" "$plain_rate" "$(ratio "$cmp_plain_rate" "$plain_rate")"
  row "compare build: download compress+checksum vs this build" "$cmp_packed_rate" "$packed_rate" "$(ratio "$cmp_packed_rate" "$packed_rate")"
  row "compare build: master CPU s per compressed download vs this build" "$(median_of cmp_packed_mcpu)" "$(median_of packed_mcpu)" "$(ratio "$(median_of cmp_packed_mcpu)" "$(median_of packed_mcpu)")"
  row "compare build: station CPU s per download (checksum) vs this build" "$(median_of cmp_plain_cpu)" "$(median_of plain_cpu)" "$(ratio "$(median_of cmp_plain_cpu)" "$(median_of plain_cpu)")"
  row "compare build: upload vs this build" "$cmp_up_rate" "$up_rate" "$(ratio "$cmp_up_rate" "$up_rate")"
  row "compare build: idle CPU s vs this build" "$cmp_idle_cpu" "$idle_station_cpu" "$(ratio "$cmp_idle_cpu" "$idle_station_cpu")"
fi
echo
echo "Notes:"
echo "- master CPU s per ${download_mb} MB download: checksum $(median_of plain_mcpu), compress+checksum $(median_of packed_mcpu)"
echo "- station CPU s per ${download_mb} MB download with the kernel's receive buffer: $(median_of wide_cpu)"
echo "- curl CPU s per ${download_mb} MB: $(median_of www_cpu)"
echo "- station download times, s: checksum${samples[plain_s]}; compress+checksum${samples[packed_s]}; kernel buffer${samples[wide_s]}"
echo "- baseline download times, s: s_client${samples[stream_s]}; curl${samples[www_s]}"
echo "- upload times, s: station${samples[up_s]}; s_client${samples[up_stream_s]}"
echo "- PKT_IDLE packets from the station during the idle run: $idle_pkt"
echo "- station timed from its \"开始接收文件\"/\"开始上传文件\" line (after sign-on); baselines from the process start (handshake included)"
progress "done"
