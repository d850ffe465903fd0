# The upload group: the station's send folder -> the master's inbox, against openssl s_client.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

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


bench_upload_run() {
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
}

bench_upload_rows() {
  up_rate=$(rate_of "$up_size" up_s)
  up_stream_rate=$(rate_of "$up_size" up_stream_s)
  row "upload ${upload_mb} MB, unlimited rate, vs openssl s_client -> s_server" "$up_rate" "$up_stream_rate" "$(ratio "$up_rate" "$up_stream_rate")"
  up_synced_rate=$(rate_of "$up_size" up_synced_s)
  row "upload ${upload_mb} MB, unlimited rate, vs openssl s_client -> s_server with its file synced" "$up_rate" "$up_synced_rate" "$(ratio "$up_rate" "$up_synced_rate")"
}

bench_upload_compare() {
  cmp_up_rate=$(rate_of "$up_size" cmp_up_s)
  row "compare build: upload vs this build" "$cmp_up_rate" "$up_rate" "$(ratio "$cmp_up_rate" "$up_rate")"
}

bench_upload_notes() {
  echo "- upload times, s: station${samples[up_s]}; s_client${samples[up_stream_s]}; s_client, file synced${samples[up_synced_s]}"
}
