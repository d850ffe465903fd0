#!/usr/bin/env bash
# The long soak: veltra-stationd and veltra-master exchange a thousand files
# each way over loopback TLS while the run breaks everything it can, then
# checks that every file is where it belongs, byte for byte, once.
#
#   - Files: SOAK_FILES for download (the master's outbox) and as many for
#     upload (the station's send folder), from a few bytes to SOAK_MAX_MB
#     (mostly small, a tail of large; two empty ones each way), about a third
#     with Chinese names. A fifth of the downloads travel gzip (the outbox
#     manifest); uploads go gzip or plain as the station's Compress setting
#     says, drawn again at every station start. Most uploads are flagged with
#     NAME.ok, the rest picked with `veltra-stationd ctl upload`, as an
#     operator does. Files are released in waves through the fault phase.
#   - Faults at random times: SOAK_DISCONNECTS disconnects (the master's
#     `drop`, `drop-after` in the middle of a transfer, and the TCP connection
#     killed with `ss -K`), master restarts (SIGTERM and SIGKILL, each start
#     with other data flags: checksum, compression, the packet cipher, and
#     sometimes a paced rate), SIGKILL restarts of the station, and the
#     receive folder, on a small tmpfs of its own, filled up by a filler file
#     and freed again later (SOAK_FULL_EPISODES times).
#   - At the end: every download in the receive folder and every upload in the
#     master's inbox (under its upper-case name), sha256 equal, none missing,
#     nothing extra (no second copies, no gzip or partial leftovers, an empty
#     inbox/.partial), and a summary of the logs: disconnects seen, resumes,
#     disk-full reports, restarts. Exit status 0 only if all holds.
#
# Needs root (the tmpfs mount; it is unmounted on every exit), python3 and
# openssl. Not part of CI: the full run takes about half an hour. Run it as
#   nice -n 10 ./scripts/soak.sh
#   SOAK_FILES=50 SOAK_DISCONNECTS=5 ./scripts/soak.sh      # the short mode, a few minutes
# Settings (environment):
#   SOAK_FILES (1000)  SOAK_DISCONNECTS (50)  SOAK_MAX_MB (40)
#   SOAK_SEED (random; printed, and the same seed gives the same files and
#     the same schedule of faults)
#   SOAK_MASTER_RESTARTS (6, or 2 in the short mode)  SOAK_STATION_KILLS (6, or 2)
#   SOAK_FULL_EPISODES (2, or 1)  SOAK_FULL_SECONDS (90, how long the disk stays full)
#   SOAK_FAULT_SECONDS (the fault phase; 1500, or 150 in the short mode)
#   SOAK_SETTLE_SECONDS (900: how long the end may take to come together)
#   SOAK_BUILD_DIR (build-soak, or build-soak-sanitize)  SOAK_JOBS (3)  SOAK_KEEP=1 keeps the folder
#   SOAK_SANITIZE=1 builds the station and the master with ASan/UBSan (-DVELTRA_SANITIZE=ON):
#     any report of either sanitizer fails the run, and the reports are printed
#   SOAK_CMAKE_OPTIONS (more cmake options for the build, words separated by blanks)
#   SOAK_ATOMIC=1 runs the station with AtomicDelivery=1 (0)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
. scripts/lib/throwaway-pki.sh

files=${SOAK_FILES:-1000}
disconnects=${SOAK_DISCONNECTS:-50}
max_mb=${SOAK_MAX_MB:-40}
seed=${SOAK_SEED:-$(((RANDOM << 15 | RANDOM) % 1000000))}
short=0
[ "$files" -lt 500 ] && short=1
master_restarts=${SOAK_MASTER_RESTARTS:-$((short ? 2 : 6))}
station_kills=${SOAK_STATION_KILLS:-$((short ? 2 : 6))}
full_episodes=${SOAK_FULL_EPISODES:-$((short ? 1 : 2))}
full_seconds=${SOAK_FULL_SECONDS:-$((short ? 30 : 90))}
fault_seconds=${SOAK_FAULT_SECONDS:-$((short ? 150 : 1500))}
settle_seconds=${SOAK_SETTLE_SECONDS:-900}
sanitize=${SOAK_SANITIZE:-0}
build=${SOAK_BUILD_DIR:-$([ "$sanitize" = 1 ] && echo build-soak-sanitize || echo build-soak)}
read -r -a cmake_options <<<"${SOAK_CMAKE_OPTIONS:-}"
[ "$sanitize" = 1 ] && cmake_options+=(-DVELTRA_SANITIZE=ON)
jobs=${SOAK_JOBS:-3}
keep=${SOAK_KEEP:-0}
atomic=${SOAK_ATOMIC:-0}
station_no=4711
port=7011
up_speed=24000000  # bit/s, set by the master after every sign-on

say() { printf '[soak %s] %s\n' "$(date +%H:%M:%S)" "$*"; }
die() {
  printf '[soak] error: %s\n' "$*" >&2
  exit 1
}
[ "$(id -u)" = 0 ] || die "the soak needs root for the receive folder's tmpfs"
command -v python3 >/dev/null || die "python3 is needed"
command -v openssl >/dev/null || die "openssl is needed"
RANDOM=$seed
say "seed $seed (SOAK_SEED=$seed reproduces the files and the schedule)"
say "$files files each way up to $max_mb MB, $disconnects disconnects, $master_restarts master restarts," \
  "$station_kills station kills, $full_episodes disk-full episodes, fault phase ${fault_seconds} s"
started_at=$SECONDS

# --- Build ----------------------------------------------------------------------
say "building (RelWithDebInfo${cmake_options[*]:+, ${cmake_options[*]}}) in $build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_BENCHMARKS=OFF "${cmake_options[@]}" >/dev/null
cmake --build "$build" -j "$jobs" --target veltra-stationd veltra-master >/dev/null
stationd_exe="$top/$build/hosts/stationd/veltra-stationd"
master_exe="$top/$build/tools/master/veltra-master"
helper="$top/scripts/soak_files.py"

# --- The folder and its clean-up --------------------------------------------------
work=$(mktemp -d "${TMPDIR:-/tmp}/veltra-soak.XXXXXX")
station="$work/station"
rfs="$work/station/rfs"        # the receive folder's own small file system
recv="$rfs/recv"
send="$station/send"
mroot="$work/master"
outbox="$mroot/stations/$station_no/outbox"
inbox="$mroot/stations/$station_no/inbox"
stage="$mroot/stage"          # downloads waiting for their wave, on the outbox's file system
msock="$work/master.sock"
mlog="$work/master.log"
slog="$work/station.out"
master_pid="" station_pid=""
# Each process of a sanitized build writes its reports to a file of its own
# here (the master's output goes nowhere else); an empty folder is a clean run.
reports="$work/sanitizer-reports"
mkdir -p "$reports"
export ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

stop_pid() {  # PID [SIGNAL]: ends it and waits; SIGTERM gets 10 s before SIGKILL
  local pid=$1 signal=${2:-TERM}
  [ -n "$pid" ] || return 0
  kill -"$signal" "$pid" 2>/dev/null || return 0
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null || true
  { wait "$pid"; } 2>/dev/null || true  # without the shell's "Killed" line
}
cleanup() {
  local status=$?
  stop_pid "$station_pid"
  stop_pid "$master_pid"
  if [ "$keep" = 1 ] && [ -d "$recv" ]; then cp -a "$recv" "$work/recv-kept" 2>/dev/null || true; fi
  if mountpoint -q "$rfs" 2>/dev/null; then umount "$rfs" 2>/dev/null || umount -l "$rfs" || true; fi
  if [ "$keep" = 1 ]; then
    say "kept: $work"
  else
    rm -rf "$work"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A loopback address with nothing on the port: 127.0.0.150..199.
address=""
for n in $(seq 150 199); do
  if ! grep -q " $(printf '%02X0000%02X:%04X' "$n" 127 "$port") " /proc/net/tcp; then
    address="127.0.0.$n"
    break
  fi
done
[ -n "$address" ] || die "no free address 127.0.0.150-199:$port"

# --- Certificates, password, files ---------------------------------------------------
pki="$work/pki"
make_throwaway_pki "$pki" "$address" 2 "Veltra Soak" "Veltra Soak CA" soak-master
password_file="$pki/password"

mkdir -p "$mroot" "$outbox" "$stage" "$station/bin" "$station/cfg" "$station/log" "$send" "$rfs"
"$master_exe" add-station --root "$mroot" --station "$station_no" --password-file "$password_file" \
  --iterations 1000 >/dev/null
say "making the files"
python3 "$helper" make "$seed" "$files" "$max_mb" "$stage" "$send" "$work" | while read -r line; do say "$line"; done
cp "$work/manifest" "$outbox/.manifest"
down_bytes=$(awk -F'\t' '{ s += $2 } END { print s + 0 }' "$work/down.list")
up_bytes=$(awk -F'\t' '{ s += $2 } END { print s + 0 }' "$work/up.list")
largest=$(awk -F'\t' '$2 > m { m = $2 } END { print m + 0 }' "$work/down.list")

# The receive folder's file system: room for every download and a gzip copy
# of the largest beside it, and little more, so that a filler fills it.
rfs_bytes=$(((down_bytes + 2 * largest) * 11 / 10 + 16 * 1048576))
mount -t tmpfs -o "size=$rfs_bytes,mode=0755" soak-recv "$rfs"
mkdir -p "$recv"
say "receive folder on a tmpfs of $((rfs_bytes / 1048576)) MB"

cp "$stationd_exe" "$station/bin/veltra-stationd"
cp "$pki/ca.pem" "$station/bin/ca.cer"

# --- The master and the station ----------------------------------------------------------
data_flag_sets=(checksum compress,checksum encrypt,checksum compress,encrypt,checksum)
master_starts=0
start_master() {
  local flags=${data_flag_sets[RANDOM % 4]} rate=()
  # One start in four paces the data, so that transfers last long enough to be cut.
  [ $((RANDOM % 4)) = 0 ] && rate=(--rate $((2 + RANDOM % 6))000000)
  "$master_exe" --root "$mroot" --listen "$address:$port" --cert "$pki/master.pem" --key "$pki/master.key" \
    --control "$msock" --log-file "$mlog" --idle-seconds 5 --data-flags "$flags" "${rate[@]}" >/dev/null 2>&1 &
  master_pid=$!
  master_starts=$((master_starts + 1))
  for _ in $(seq 200); do
    "$master_exe" control "$msock" list >/dev/null 2>&1 && break
    sleep 0.05
  done
  say "master started (pid $master_pid, data flags $flags${rate[*]:+, ${rate[*]}})"
}
station_starts=0
start_station() {
  local compress=$((RANDOM % 2))
  printf '[CONFIG]\r\nIPNu=%s\r\nIPaddr=%s\r\nProtocol=1\r\nUsrType=1\r\nRecvFilePath=../rfs/recv/\r\nSendFilePath=../send/\r\nSendType=2\r\nCompress=%s\r\nDeleteOKFlag=1\r\nAtomicDelivery=%s\r\n' \
    "$station_no" "$address" "$compress" "$atomic" >"$station/cfg/NOVAR.ini"
  (cd "$station/bin" && exec ./veltra-stationd --password-file "$password_file" --no-set-clock) >>"$slog" 2>&1 &
  station_pid=$!
  station_starts=$((station_starts + 1))
  say "station started (pid $station_pid, Compress=$compress)"
}
mcontrol() { "$master_exe" control "$msock" "$@" 2>/dev/null; }

# --- The schedule ----------------------------------------------------------------------------
# One event a line: the second it is due, its kind. Waves release files during
# the first four fifths of the fault phase; faults fall anywhere in it.
schedule="$work/schedule"
waves=$((short ? 10 : 40))
release_end=$((fault_seconds * 4 / 5))
at() { echo $((5 + RANDOM * (fault_seconds - 5) / 32768)); }
{
  for w in $(seq 0 $((waves - 1))); do echo "$((w * release_end / waves)) wave"; done
  for _ in $(seq "$disconnects"); do
    case $((RANDOM % 3)) in
      0) echo "$(at) drop" ;;
      1) echo "$(at) drop-after" ;;
      2) echo "$(at) kill-tcp" ;;
    esac
  done
  for i in $(seq "$master_restarts"); do echo "$(at) master-$([ $((i % 2)) = 0 ] && echo KILL || echo TERM)"; done
  for _ in $(seq "$station_kills"); do echo "$(at) station-kill"; done
  for i in $(seq "$full_episodes"); do
    start=$((fault_seconds * (2 * i - 1) / (2 * full_episodes + 1) + RANDOM % 20))
    echo "$start full-begin"
    echo "$((start + full_seconds)) full-end"
  done
} | sort -n -k1,1 >"$schedule"

# --- Events ---------------------------------------------------------------------------------------
declare -A count
bump() { count[$1]=$((${count[$1]:-0} + 1)); }
down_released=0 up_released=0
ctl_names=()  # uploads the operator picked, picked again until they are in
release_wave() {
  local per=$(((files + waves - 1) / waves)) name size digest how
  while IFS=$'\t' read -r name size digest how; do
    mv "$stage/$name" "$outbox/$name"
  done < <(sed -n "$((down_released + 1)),$((down_released + per))p" "$work/down.list")
  down_released=$((down_released + per))
  local picked=()
  while IFS=$'\t' read -r name size digest how; do
    if [ "$how" = ok ]; then
      touch "$send/$name.ok"
    else
      picked+=("$name")
      ctl_names+=("$name")
    fi
  done < <(sed -n "$((up_released + 1)),$((up_released + per))p" "$work/up.list")
  up_released=$((up_released + per))
  [ ${#picked[@]} = 0 ] || pick_uploads "${picked[@]}"
}
pick_uploads() {  # NAME...: the operator's upload selection, 50 at most at a time
  local names=("$@") i
  for ((i = 0; i < ${#names[@]}; i += 50)); do
    "$station/bin/veltra-stationd" ctl upload "${names[@]:i:50}" >/dev/null 2>&1 || true
  done
}
# The picked uploads not yet in the inbox are picked again now and then, as an
# operator does who sees them missing (after a station restart, say).
repick_uploads() {
  local name upper missing=()
  for name in "${ctl_names[@]}"; do
    upper=$(printf '%s' "$name" | LC_ALL=C tr a-z A-Z)
    [ -e "$inbox/$upper" ] || missing+=("$name")
  done
  [ ${#missing[@]} = 0 ] || pick_uploads "${missing[@]}"
}
# Says what the function TEXT prints once a minute (NOW in seconds, on the
# caller's clock).
say_when_due() {
  [ $(($1 - last_progress)) -ge 60 ] || return 0
  say "$($2)"
  last_progress=$1
}
fault_progress() {
  echo "at ${elapsed} s: $(find "$recv" -maxdepth 1 -type f | wc -l) files in the receive folder," \
    "$(find "$inbox" -maxdepth 1 -type f 2>/dev/null | wc -l) in the inbox; $(disconnects_made) disconnects so far"
}
settling_progress() {
  echo "settling: $(find "$recv" -maxdepth 1 -type f | wc -l) of $files received," \
    "$(find "$inbox" -maxdepth 1 -type f | wc -l) of $files uploaded"
}
# Once a minute of the fault phase (its second ELAPSED, the argument).
repick_when_due() {
  [ $(($1 - last_repick)) -ge 60 ] || return 0
  repick_uploads
  last_repick=$1
}
# A fault that needs the station connected is tried again a few seconds later
# (a random wait, so that faults held up by an outage do not all strike the
# moment the station is back).
retry_later() { echo "$((elapsed + 3 + RANDOM % 15)) $1" >>"$schedule.later"; }
disk_full=0
fill_disk() {  # tops the filler up to the whole free space of the receive file system
  local avail
  avail=$(df --output=avail -B1 "$rfs" | tail -1 | tr -d ' ')
  [ "$avail" -gt 0 ] && head -c "$avail" /dev/zero >>"$rfs/filler" 2>/dev/null || true
}
run_event() {
  case $1 in
    wave) release_wave ;;
    drop)
      if mcontrol drop "$station_no" >/dev/null; then bump drop; else retry_later drop; fi ;;
    drop-after)
      if mcontrol drop-after "$station_no" $((100 + RANDOM * 16)) >/dev/null; then bump drop-after-armed
      else retry_later drop-after; fi ;;
    kill-tcp)
      if [ "$(ss -K -t -n dst "$address" dport = :$port 2>/dev/null | grep -c ESTAB)" -gt 0 ]; then
        bump kill-tcp
      else
        retry_later kill-tcp
      fi ;;
    master-TERM | master-KILL)
      stop_pid "$master_pid" "${1#master-}"
      bump "$1"
      sleep $((1 + RANDOM % 8))
      start_master ;;
    station-kill)
      stop_pid "$station_pid" KILL
      bump station-kill
      sleep $((RANDOM % 4))
      start_station
      ;;
    full-begin)
      disk_full=1
      bump full
      fill_disk
      say "receive folder full: $(df -h --output=avail "$rfs" | tail -1 | tr -d ' ') free" ;;
    full-end)
      disk_full=0
      rm -f "$rfs/filler"
      say "receive folder freed: $(df -h --output=avail "$rfs" | tail -1 | tr -d ' ') free" ;;
  esac
}

drops_fired() { grep -c 'drop budget of file data is spent' "$mlog" 2>/dev/null || true; }
disconnects_made() { echo $((${count[drop]:-0} + ${count[kill-tcp]:-0} + $(drops_fired))); }

# After every sign-on the master lifts the station's upload rate (it starts
# at 64 kbit/s).
signons_seen=0
lift_upload_rate() {
  local signons
  signons=$(grep -c '] signed on:' "$mlog" 2>/dev/null || true)
  [ "${signons:-0}" != "$signons_seen" ] || return 0
  if mcontrol upload-limit "$station_no" MaxIPUpSpeed "$up_speed" >/dev/null; then
    signons_seen=$signons
  fi
}

# --- The run ---------------------------------------------------------------------------------
start_master
start_station
phase_start=$SECONDS
elapsed=0
last_progress=0
last_repick=0
say "fault phase: $(wc -l <"$schedule") events"
while true; do
  elapsed=$((SECONDS - phase_start))
  if [ -s "$schedule.later" ]; then
    cat "$schedule.later" >>"$schedule"
    : >"$schedule.later"
    sort -n -k1,1 -o "$schedule" "$schedule"
  fi
  while read -r -u 3 due kind && [ "$due" -le "$elapsed" ]; do
    sed -i 1d "$schedule"
    run_event "$kind" </dev/null
  done 3<"$schedule"
  if [ ! -s "$schedule" ] && [ ! -s "$schedule.later" ]; then
    # A drop-after that never fired (its connection ended first) is made up
    # for with plain drops, so that the run makes all its disconnects.
    [ "$(disconnects_made)" -ge "$disconnects" ] && break
    echo "$((elapsed + 5)) drop" >>"$schedule.later"
  fi
  lift_upload_rate
  [ "$disk_full" = 1 ] && fill_disk
  repick_when_due "$elapsed"
  say_when_due "$elapsed" fault_progress
  sleep 0.5
done
say "fault phase over after $((SECONDS - phase_start)) s; waiting for the files to come together"

# The entries below a folder; 0 when there is no such folder (a run whose
# station never compressed has no gz/), which must not end the script.
count_entries() { { find "$1" -mindepth 1 2>/dev/null || true; } | wc -l; }

# --- Settling: every file in, then both ends stopped ----------------------------------------------
settled=0
settle_start=$SECONDS
last_progress=$SECONDS
while [ $((SECONDS - settle_start)) -lt "$settle_seconds" ]; do
  lift_upload_rate
  repick_when_due $((SECONDS - phase_start))
  if python3 "$helper" check "$work/down.list" "$recv" --quick >/dev/null &&
    python3 "$helper" check "$work/up.list" "$inbox" --upper --quick --ignore .partial >/dev/null; then
    settled=1
    break
  fi
  say_when_due $SECONDS settling_progress
  sleep 2
done
sleep 3  # the last confirmations
# Copies the running station still keeps: those of uploads whose confirmation
# it has not heard; its exit keeps them for the next run, which applies for
# their files anew. Once every upload is in the inbox there should be none.
gz_before_exit=$(count_entries "$send/gz")
say "stopping the station and the master"
stop_pid "$station_pid"
station_pid=""
stop_pid "$master_pid"
master_pid=""
wall=$((SECONDS - started_at))

# --- Checks ------------------------------------------------------------------------------------------
failed=0
say "checking the receive folder"
python3 "$helper" check "$work/down.list" "$recv" | sed 's/^/  download: /' || true
python3 "$helper" check "$work/down.list" "$recv" >/dev/null || failed=1
say "checking the master's inbox"
python3 "$helper" check "$work/up.list" "$inbox" --upper --ignore .partial | sed 's/^/  upload: /' || true
python3 "$helper" check "$work/up.list" "$inbox" --upper --ignore .partial >/dev/null || failed=1
partials=$(count_entries "$inbox/.partial")
if [ "$partials" -gt 0 ]; then
  say "  upload: inbox/.partial still holds $partials entries:"
  find "$inbox/.partial" -mindepth 1 | head -10 | sed 's/^/    /'
  failed=1
fi
gz_left=$(count_entries "$send/gz")
if [ "$gz_left" -gt 0 ]; then
  say "  upload: send/gz still holds $gz_left gzip copies"
  failed=1
fi
sanitizer_reports=$(count_entries "$reports")
if [ "$sanitizer_reports" -gt 0 ]; then
  say "  sanitizers: $sanitizer_reports reports"
  for report in "$reports"/*; do
    sed 's/^/    /' "$report" | head -60
  done
  failed=1
fi
# A flag outlives its upload when the station never heard the confirmation
# (the master already held the file when it was applied for again): noted,
# not a fault of the files.
flags_left=$(find "$send" -maxdepth 1 -name '*.ok' | wc -l)
[ "$settled" = 1 ] || {
  say "the files did not come together within ${settle_seconds} s"
  failed=1
}

# --- Summary from the logs ---------------------------------------------------------------------
station_log="$work/station-log.utf8"
cat "$station/log"/*.log | iconv -f GB18030 -t UTF-8 | tr -d '\r' >"$station_log"
lines() { grep -c -E -- "$1" "$2" || true; }
# The sum of the numbers a sed expression picks out of the lines of a file.
numbers() { sed -nE "$1" "$2" | awk '{ s += $1 } END { print s + 0 }'; }
echo
echo "Soak result: $([ "$failed" = 0 ] && echo PASSED || echo FAILED) (seed $seed, wall time $((wall / 60)) min $((wall % 60)) s)"
echo "Files: $files each way; download $down_bytes bytes, upload $up_bytes bytes"
echo "  downloads gzip: $(lines $'\tgzip' "$work/down.list"), uploads picked with ctl: $(lines $'\tctl$' "$work/up.list")"
echo "Faults injected:"
echo "  disconnects: $(disconnects_made) (master drop ${count[drop]:-0}, drop-after fired $(drops_fired) of" \
  "${count[drop-after-armed]:-0} armed, TCP connection killed ${count[kill-tcp]:-0})"
echo "  master restarts: SIGTERM ${count[master-TERM]:-0}, SIGKILL ${count[master-KILL]:-0} ($master_starts starts)"
echo "  station SIGKILL restarts: ${count[station-kill]:-0} ($station_starts starts)"
echo "  receive folder full: ${count[full]:-0} episodes of ${full_seconds} s"
echo "Station log:"
echo "  sign-ons answered: $(lines '收到主站应答，可以发送数据' "$station_log")"
echo "  connections lost: $(lines '连接断开' "$station_log") (of them at the station's own exit: $(lines '程序退出' "$station_log")), connect failures: $(lines '与服务器连接失败' "$station_log")"
echo "  files received: $(lines '接收完毕!' "$station_log"), receive time-outs: $(lines '接收超时' "$station_log")"
echo "  disk-full reports: write $(lines '写文件 .* 失败!' "$station_log"), sync $(lines '写盘失败' "$station_log"), unpack $(lines '解压失败' "$station_log")"
echo "  uploads begun: $(lines '开始上传文件' "$station_log"), upload applications: $(lines '上传申请' "$station_log"), missing or changed: $(lines '不存在或被修改|已经被修改|不存在，请重新上传' "$station_log")"
echo "  gzip copies removed by a start: $(numbers 's/.*删除了上次运行留下的([0-9]+)个.*/\1/p' "$station_log"), kept by a start: $(numbers 's/.*上次运行留下([0-9]+)个未经主站确认.*/\1/p' "$station_log"), uploads applied for anew: $(lines '未经主站确认的文件.*已重新申请上传' "$station_log")"
echo "Master log:"
echo "  sign-ons: $(lines '] signed on:' "$mlog"), downloads begun $(lines '] sending .* from offset' "$mlog"), resumed $(lines '] sending .* from offset [1-9]' "$mlog")"
echo "  confirmations: $(lines 'the station confirms' "$mlog"), uploads complete: $(lines 'upload of .* complete' "$mlog"), resumed: $(lines 'resuming the partial upload' "$mlog"), rejected: $(lines 'upload of .* rejected' "$mlog")"
echo "Left behind: $gz_left gzip copies in send/gz ($gz_before_exit before the station's exit), $flags_left .ok flags in the send folder, $partials partial uploads"
[ "$sanitize" = 1 ] && echo "Sanitizers (ASan/UBSan): $sanitizer_reports reports"
[ "$failed" = 0 ]
