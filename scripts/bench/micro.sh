# The micro group: veltra_link_bench (codec beside zlib) and veltra_transfer_bench.
# Sourced by scripts/bench.sh; the helpers are scripts/bench/lib.sh's.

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

bench_micro_run() {
  pacing_table=0
  if [ "$skip_micro" != 1 ] && { want micro || want pacing; }; then pacing_table=1; fi
  if want micro; then
    progress "veltra_link_bench (codec beside zlib, about a minute)"
    "$link_bench" --benchmark_color=false \
      --benchmark_filter='zlib/|(en|de)code/compress\+checksum|(en|de)code/compress\+encrypt\+checksum|(en|de)code/checksum' \
      >"$work/link_bench.out" 2>&1 || die "veltra_link_bench failed: $(tail -5 "$work/link_bench.out")"
    # Its reporter colours the output whatever the flag says.
    sed -i 's/\x1b\[[0-9;]*m//g' "$work/link_bench.out"
  fi
  if [ "$pacing_table" = 1 ]; then
    progress "veltra_transfer_bench (directory merge, upload pacing)"
    "$transfer_bench" --benchmark_color=false >"$work/transfer_bench.out" 2>&1 ||
      die "veltra_transfer_bench failed: $(tail -5 "$work/transfer_bench.out")"
    sed -i 's/\x1b\[[0-9;]*m//g' "$work/transfer_bench.out"
  fi
}

bench_micro_rows() {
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
}
