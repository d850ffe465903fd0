# The small-files group: many small files against tar over openssl s_client.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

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


bench_small_run() {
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
}

bench_small_rows() {
  many_s=$(median_of many_s) atomic_s=$(median_of atomic_s) tar_s=$(median_of tar_s) synced_s=$(median_of synced_s)
  row "$files_count files of $file_kb KB, s, vs tar over openssl s_client (lower is better)" "$many_s" "$tar_s" "$(ratio "$many_s" "$tar_s")"
  row "$files_count files of $file_kb KB, ms a file, vs tar over openssl s_client" "$(ms_per_file "$many_s")" "$(ms_per_file "$tar_s")" "$(ratio "$many_s" "$tar_s")"
  row "$files_count files of $file_kb KB, ms a file, vs tar over openssl s_client with an fsync of each file and its folder" "$(ms_per_file "$many_s")" "$(ms_per_file "$synced_s")" "$(ratio "$many_s" "$synced_s")"
  row "$files_count files of $file_kb KB, s: AtomicDelivery=1 vs the default" "$atomic_s" "$many_s" "$(ratio "$atomic_s" "$many_s")"
  row "$files_count files of $file_kb KB, ms a file: AtomicDelivery=1 vs the default" "$(ms_per_file "$atomic_s")" "$(ms_per_file "$many_s")" "$(ratio "$atomic_s" "$many_s")"
}

bench_small_compare() {
  cmp_many_s=$(median_of cmp_many_s)
  row "compare build: $files_count files of $file_kb KB, ms a file, vs this build" "$(ms_per_file "$cmp_many_s")" "$(ms_per_file "$many_s")" "$(ratio "$cmp_many_s" "$many_s")"
  row "compare build: master CPU s per $files_count files vs this build" "$(median_of cmp_many_mcpu)" "$(median_of many_mcpu)" "$(ratio "$(median_of cmp_many_mcpu)" "$(median_of many_mcpu)")"
  row "compare build: station CPU s per $files_count files vs this build" "$(median_of cmp_many_cpu)" "$(median_of many_cpu)" "$(ratio "$(median_of cmp_many_cpu)" "$(median_of many_cpu)")"
}

bench_small_notes() {
  echo "- small files, s: station${samples[many_s]}; AtomicDelivery=1${samples[atomic_s]}; tar over s_client${samples[tar_s]}; synced each file${samples[synced_s]}"
  [ -z "$compare_build" ] || echo "- small files, s: compare build's station${samples[cmp_many_s]}"
  echo "- small files: station CPU s$(printf ' %s' ${samples[many_cpu]}), master CPU s$(printf ' %s' ${samples[many_mcpu]}) per run"
}
