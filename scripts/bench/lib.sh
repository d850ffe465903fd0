# Shared by scripts/bench.sh and its groups (scripts/bench/*.sh), sourced by
# bench.sh once the programs are built: the temporary folder and what runs in
# it, loopback addresses, waiting for log lines, figures from /proc, the
# certificates and test files, the master and the station, the downloads the
# groups time, the samples and the table's rows. Functions hand their results
# back in r_* variables, never from subshells, so that whatever they start is
# stopped by the clean-up.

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
# A CA, a server certificate for every address a bench master may take, and
# the stations' password, in the temporary folder.
make_pki() {
  pki="$work/pki"
  mkdir -p "$pki"
  progress "making a CA and a server certificate in the temporary folder"
  # The station checks that the certificate names the address it dials: it
  # names every address a bench master may take, on loopback and at the delay
  # line's far end.
  "$tool" pki "$pki" || die "the certificates could not be made"
  password_file="$pki/password"
  head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n' >"$password_file"
  chmod 600 "$password_file"
}

# The test files of the groups to run.
make_data() {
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
}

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

# The table's rows.
row() { printf '| %s | %s | %s | %s |\n' "$1" "$2" "$3" "$4"; }
rate_of() { mb_per_s "$1" "$(median_of "$2")"; }
ms_per_file() { awk -v s="$1" -v n="$files_count" 'BEGIN { printf "%.3f\n", s * 1000 / n }'; }
