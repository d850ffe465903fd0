# The loop group: how quickly the station's loop thread answers (the thread
# that runs the window in veltra-station) while it receives and sends, beside
# the same station idle. Sourced by scripts/bench.sh; the helpers are
# scripts/bench/lib.sh's.
#
# `veltra-bench-tool probe` asks the control socket for the status (what
# `veltra-stationd ctl status` asks, answered on the loop thread) every
# ${loop_probe_ms} ms, from the station's sign-on to the end of the transfer,
# and the row gives the median, the 99th percentile and the worst answer.

loop_probe_ms=${BENCH_LOOP_PROBE_MS:-50}
loop_gzip_mb=${BENCH_LOOP_GZIP_MB:-400}
loop_plain_mb=${BENCH_LOOP_PLAIN_MB:-1536}
loop_upload_mb=${BENCH_LOOP_UPLOAD_MB:-256}
loop_idle_seconds=${BENCH_LOOP_IDLE_SECONDS:-20}
loop_repeats=${BENCH_LOOP_REPEATS:-1}

# The probe's answers of one run, into loop_<row>: "median p99 worst count".
probe_start() {
  rm -f "$work/probe.out"
  "$tool" probe "$1" "$loop_probe_ms" "$work/probe.out" &
  probe_pid=$!
  started+=("$probe_pid")
}
probe_stop() {  # ROW
  stop_pid "$probe_pid"
  add_sample "loop_$1" "$(sort -g "$work/probe.out" | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "n/a"; exit }
    m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2
    p = int(NR * 0.99 + 0.999999); if (p < 1) p = 1; if (p > NR) p = NR
    printf "%.1f/%.1f/%.1f/%d\n", m, v[p], v[NR], NR }')"
}

# loop_station ROW INI: a fresh station signed on to the current master,
# probed from its sign-on on.
loop_station() {
  start_station "$work/station" "$2"
  probe_start "$work/station/stationd.sock"
  wait_line "$station_out" "收到主站应答，可以发送数据" 60 >/dev/null || die "the station did not sign on"
}

loop_end() {  # ROW [keep]: the probe stops, then the station; its files go (or are kept, see small.sh)
  probe_stop "$1"
  stop_station
  if [ "${2:-}" = keep ]; then keep_run_files "$work/station"; else rm -rf "$work/station"; fi
}

# A download from the current master while the probe runs; its rate is noted.
loop_download() {  # ROW NAME SIZE
  local begin end
  loop_station "$1" ""
  begin=$(wait_line "$station_out" "开始接收文件 $2" 300) || die "no download began: $(tail -5 "$station_out")"
  end=$(wait_line "$station_out" "文件${2}接收完毕!" 900) || die "the download did not end: $(tail -5 "$station_out")"
  [ "$(stat -c %s "$work/station/recv/$2")" = "$3" ] || die "$2 arrived with the wrong size"
  add_sample "loop_$1_s" "$(seconds_between "$begin" "$end")"
  loop_end "$1"
}

# Every row once with the programs of with_build; PREFIX names the rows
# (cmp_ for the compare build's).
loop_rows_of_build() {  # PREFIX RUN
  local run=$2
  progress "loop run $run of $loop_repeats${1:+ (compare build)}: an idle station, ${loop_idle_seconds} s"
  use_master loop_idle
  loop_station "${1}idle" ""
  sleep "$loop_idle_seconds"
  loop_end "${1}idle"

  progress "loop run $run of $loop_repeats${1:+ (compare build)}: a ${loop_gzip_mb} MB gzip download"
  use_master loop_gz
  loop_download "${1}gzip" LOOPGZ.TXT $((loop_gzip_mb * mib))

  progress "loop run $run of $loop_repeats${1:+ (compare build)}: a ${loop_plain_mb} MB plain download"
  use_master loop_big
  loop_download "${1}plain" LOOPBIG.DAT $((loop_plain_mb * mib))

  progress "loop run $run of $loop_repeats${1:+ (compare build)}: $files_count small files"
  use_master loop_many
  loop_station "${1}many" ""
  wait_nth_line "$station_out" "接收完毕!" "$files_count" $((files_count * 2 + 60)) >/dev/null ||
    die "the station did not receive $files_count files"
  loop_end "${1}many" keep

  progress "loop run $run of $loop_repeats${1:+ (compare build)}: a ${loop_upload_mb} MB upload"
  use_master loop_up
  loop_station "${1}upload" $'SendType=2\r\nCompress=0\r\n'
  "$master_program" control "$master_control" upload-limit "$station_no" MaxIPUpSpeed "$unlimited_bits" >/dev/null ||
    die "upload-limit failed"
  ln "$data/LOOPUP.DAT" "$work/station/send/LOOPUP.DAT" 2>/dev/null || cp "$data/LOOPUP.DAT" "$work/station/send/"
  touch "$work/station/send/LOOPUP.DAT.ok"
  "$tool" wait-size "$master_root/stations/$station_no/inbox/LOOPUP.DAT" $((loop_upload_mb * mib)) 900 >/dev/null ||
    die "the upload did not arrive: $(tail -5 "$station_out")"
  rm -f "$master_root/stations/$station_no/inbox/LOOPUP.DAT"
  loop_end "${1}upload"
}

bench_loop_run() {
  progress "loop: making a ${loop_gzip_mb} MB text file (gzip transfer) and a ${loop_plain_mb} MB file"
  "$tool" text $((loop_gzip_mb * mib)) "$data/LOOPGZ.TXT"
  "$tool" mixed $((loop_plain_mb * mib)) "$data/LOOPBIG.DAT"
  "$tool" mixed $((loop_upload_mb * mib)) "$data/LOOPUP.DAT"
  if [ ! -d "$data/many" ]; then
    mkdir -p "$data/many"
    "$tool" many "$files_count" $((file_kb * 1024)) "$data/many"
  fi
  start_master loop_idle - --data-flags checksum
  start_master loop_gz "$data/LOOPGZ.TXT" --data-flags checksum
  printf 'LOOPGZ.TXT gzip\n' >"$work/loop_gz/stations/$station_no/outbox/.manifest"
  start_master loop_big "$data/LOOPBIG.DAT" --data-flags checksum
  start_master loop_many "$data/many" --data-flags checksum
  start_master loop_up - --data-flags checksum
  for run in $(seq "$loop_repeats"); do
    loop_rows_of_build "" "$run"
    if [ -n "$compare_build" ]; then
      with_build compare
      loop_rows_of_build cmp_ "$run"
      with_build this
    fi
  done
  for name in loop_idle loop_gz loop_big loop_many loop_up; do stop_master "$name"; done
  rm -f "$data/LOOPGZ.TXT" "$data/LOOPBIG.DAT" "$data/LOOPUP.DAT"
}

# The figure of one kind (1 median, 2 p99, 3 worst) of a row: the median over
# the runs.
loop_figure() {  # ROW INDEX
  local values=() v
  for v in ${samples[loop_$1]}; do values+=("$(cut -d/ -f"$2" <<<"$v")"); done
  median "${values[@]}"
}

bench_loop_rows() {
  local r what label
  for r in gzip plain many upload; do
    case $r in
      gzip) label="${loop_gzip_mb} MB gzip download" ;;
      plain) label="${loop_plain_mb} MB plain download" ;;
      many) label="$files_count small files" ;;
      upload) label="${loop_upload_mb} MB upload" ;;
    esac
    for what in 1:median 2:p99 3:worst; do
      row "loop answer ms, ${what#*:}, during a $label, vs an idle station" "$(loop_figure "$r" "${what%%:*}")" \
        "$(loop_figure idle "${what%%:*}")" "$(ratio "$(loop_figure "$r" "${what%%:*}")" "$(loop_figure idle "${what%%:*}")")"
    done
  done
}

bench_loop_compare() {
  local r what
  for r in idle gzip plain many upload; do
    for what in 1:median 3:worst; do
      row "compare build: loop answer ms, ${what#*:}, $r vs this build" "$(loop_figure "cmp_$r" "${what%%:*}")" \
        "$(loop_figure "$r" "${what%%:*}")" "$(ratio "$(loop_figure "cmp_$r" "${what%%:*}")" "$(loop_figure "$r" "${what%%:*}")")"
    done
  done
}

bench_loop_notes() {
  local r
  echo "- loop: the status asked every ${loop_probe_ms} ms; per run median/p99/worst/answers:$(for r in idle gzip plain many upload; do printf ' %s %s;' "$r" "${samples[loop_$r]}"; done)"
  [ -z "$compare_build" ] || echo "- loop, compare build: per run median/p99/worst/answers:$(for r in idle gzip plain many upload; do printf ' %s %s;' "$r" "${samples[loop_cmp_$r]:-}"; done)"
  echo "- loop: download times, s: ${loop_gzip_mb} MB gzip${samples[loop_gzip_s]}; ${loop_plain_mb} MB plain${samples[loop_plain_s]}"
  [ -z "$compare_build" ] || echo "- loop, compare build: download times, s: gzip${samples[loop_cmp_gzip_s]:-}; plain${samples[loop_cmp_plain_s]:-}"
}
