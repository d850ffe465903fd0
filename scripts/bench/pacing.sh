# The pacing group: one upload through the master at a set MaxIPUpSpeed (station_upload is
# the upload group's), and veltra_transfer_bench's pacing table.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

bench_pacing_run() {
  progress "paced upload: ${paced_mb} MB at MaxIPUpSpeed ${paced_bits} bit/s"
  start_master paced - --data-flags checksum
  use_master paced
  station_upload "$paced_name" "$paced_size" "$paced_bits"
  paced_seconds=$r_seconds
  stop_master paced
}

bench_pacing_rows() {
  # Rates of file data: each 4096-byte packet also carries 22 bytes of
  # header and chunk fields, which the master's setting counts.
  paced_rate=$(awk -v b="$paced_size" -v s="$paced_seconds" 'BEGIN { printf "%.0f\n", b * 8 / s }')
  row "upload through the master at MaxIPUpSpeed $paced_bits, file data bit/s vs set" "$paced_rate" "$paced_bits" "$(ratio "$paced_rate" "$paced_bits")"
}

# The pacing table of veltra_transfer_bench, when the micro group ran it;
# it follows the micro-benchmarks' rows.
bench_pacing_table() {
  [ "$pacing_table" = 1 ] || return 0
  while read -r set achieved; do
    row "upload pacing bit/s, achieved vs set $set" "$achieved" "$set" "$(ratio "$achieved" "$set")"
  done < <(grep -o 'upload rate: set *[0-9]* bit/s, achieved *[0-9]*' "$work/transfer_bench.out" | awk '{ print $4, $7 }')
}

bench_pacing_notes() {
  echo "- paced upload: ${paced_mb} MB in ${paced_seconds} s"
}
