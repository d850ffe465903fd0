# The delay group: a download over bench/delay_line between two network namespaces.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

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


bench_delay_run() {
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
}

bench_delay_rows() {
  for rtt in $delay_rtts; do
    line_rate=$(awk -v b="$(median_of "line${rtt}_rate")" 'BEGIN { printf "%.3f\n", b / 1048576 }')
    curl_rate=$(rate_of "$delay_size" "line${rtt}_curl_s")
    cut=""
    [ -z "${samples[line${rtt}_cut]:-}" ] || cut=" (cut short after ${delay_limit} s)"
    row "delay line ${rtt} ms round trip, download ${delay_mb} MB${cut}, vs curl through the line" "$line_rate" "$curl_rate" "$(ratio "$line_rate" "$curl_rate")"
  done
}

bench_delay_compare() {
  for rtt in $delay_rtts; do
    line_rate=$(awk -v b="$(median_of "line${rtt}_rate")" 'BEGIN { printf "%.3f\n", b / 1048576 }')
    cmp_line_rate=$(awk -v b="$(median_of "line${rtt}_cmp_rate")" 'BEGIN { printf "%.3f\n", b / 1048576 }')
    row "compare build: delay line ${rtt} ms download vs this build" "$cmp_line_rate" "$line_rate" "$(ratio "$cmp_line_rate" "$line_rate")"
  done
}

bench_delay_notes() {
  for rtt in $delay_rtts; do
    echo "- delay line ${rtt} ms: curl's TCP connect (one round trip), s${samples[line${rtt}_rtt]}; curl from its first byte, s${samples[line${rtt}_curl_s]}; curl in all, s${samples[line${rtt}_curl_whole]}; station bytes/s${samples[line${rtt}_rate]}"
    [ -z "${samples[line${rtt}_cut]:-}" ] || echo "- delay line ${rtt} ms: the station's download was cut short after ${delay_limit} s with${samples[line${rtt}_cut]} bytes"
    echo "- delay line ${rtt} ms: $(tr '\n' ' ' <"$work/delay_line.$rtt.err")"
  done
}
