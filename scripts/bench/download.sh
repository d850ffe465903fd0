# The download group: veltra-master -> veltra-stationd against openssl s_client and curl.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

bench_download_run() {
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
}

bench_download_rows() {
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
}

bench_download_compare() {
  cmp_plain_rate=$(rate_of "$big_size" cmp_plain_s)
  cmp_packed_rate=$(rate_of "$big_size" cmp_packed_s)
  row "compare build: download checksum vs this build" "$cmp_plain_rate" "$plain_rate" "$(ratio "$cmp_plain_rate" "$plain_rate")"
  row "compare build: download compress+checksum vs this build" "$cmp_packed_rate" "$packed_rate" "$(ratio "$cmp_packed_rate" "$packed_rate")"
  row "compare build: master CPU s per compressed download vs this build" "$(median_of cmp_packed_mcpu)" "$(median_of packed_mcpu)" "$(ratio "$(median_of cmp_packed_mcpu)" "$(median_of packed_mcpu)")"
  row "compare build: station CPU s per download (checksum) vs this build" "$(median_of cmp_plain_cpu)" "$(median_of plain_cpu)" "$(ratio "$(median_of cmp_plain_cpu)" "$(median_of plain_cpu)")"
}

bench_download_notes() {
  echo "- master CPU s per ${download_mb} MB download: checksum $(median_of plain_mcpu), compress+checksum $(median_of packed_mcpu)"
  echo "- station CPU s per ${download_mb} MB download with RecvBufferSize=8192: $(median_of narrow_cpu)"
  echo "- curl CPU s per ${download_mb} MB: $(median_of www_cpu)"
  echo "- station download times, s: checksum${samples[plain_s]}; compress+checksum${samples[packed_s]}; RecvBufferSize=8192${samples[narrow_s]}"
  echo "- baseline download times, s: s_client${samples[stream_s]}; curl${samples[www_s]}"
}
