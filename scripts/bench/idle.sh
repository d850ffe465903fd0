# The idle group: CPU and memory of a connected, idle station beside an idle openssl s_client.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

bench_idle_run() {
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
  if [ -n "$compare_build" ]; then
    compare_cpu1=$(cpu_seconds "$idle_compare")
    compare_rss=$(memory_kb "$idle_compare" VmRSS)
  fi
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
}

bench_idle_rows() {
  row "idle ${idle_seconds} s: CPU s (user+sys) vs idle openssl s_client" "$idle_station_cpu" "$idle_client_cpu" "$(ratio "$idle_station_cpu" "$idle_client_cpu")"
  row "idle: VmRSS kB vs idle openssl s_client" "$idle_station_rss" "$idle_client_rss" "$(ratio "$idle_station_rss" "$idle_client_rss")"
  row "idle: VmHWM kB vs idle openssl s_client" "$idle_station_hwm" "$idle_client_hwm" "$(ratio "$idle_station_hwm" "$idle_client_hwm")"
}

bench_idle_compare() {
  cmp_idle_cpu=$(seconds_between "$compare_cpu0" "$compare_cpu1")
  row "compare build: idle CPU s vs this build" "$cmp_idle_cpu" "$idle_station_cpu" "$(ratio "$cmp_idle_cpu" "$idle_station_cpu")"
  row "compare build: idle VmRSS kB vs this build" "$compare_rss" "$idle_station_rss" "$(ratio "$compare_rss" "$idle_station_rss")"
}

bench_idle_notes() {
  echo "- PKT_IDLE packets from the station during the idle run: $idle_pkt"
}
