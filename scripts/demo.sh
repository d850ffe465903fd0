#!/usr/bin/env bash
# The built-in demo: builds the station and the reference master, lays out a
# master root and a station installation under ./demo (fresh each run), starts
# both on loopback and shows the station's log lines while files arrive and an
# upload is confirmed. Ends by itself once the exchange is done (or on Ctrl-C)
# and prints where everything is. With --desktop the station runs with its
# window (veltra-station) instead: on the display, where the demo ends when
# the window is closed, or under Xvfb when there is none, where a picture of
# the window is saved once the exchange is done (demo/window.png).
set -euo pipefail
desktop=0
[ "${1:-}" = "--desktop" ] && desktop=1
cd "$(dirname "$0")/.."
top=$(pwd)
. scripts/lib/throwaway-pki.sh

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=(veltra-stationd veltra-master)
[ "$desktop" -eq 1 ] && targets+=(veltra-station)
cmake --build build -j "${VELTRA_JOBS:-4}" --target "${targets[@]}"

demo="$top/demo"
rm -rf "$demo"
mkdir -p "$demo"
station_no=10001
address=${DEMO_ADDRESS:-127.0.0.66}

# --- A demo CA, the master's certificate and a system password, made fresh
# for this run only.
pki="$demo/pki"
make_throwaway_pki "$pki" "$address" 7 "Veltra Demo" "Veltra Demo CA" veltra-demo-master
password_file="$pki/password"

# --- The master's root: the station registered, an outbox of sample files.
master="$demo/master"
mkdir -p "$master"
build/tools/master/veltra-master add-station --root "$master" --station "$station_no" \
  --password-file "$password_file" --iterations 1000 >/dev/null
outbox="$master/stations/$station_no/outbox"
mkdir -p "$outbox"
printf '基金代码,净值\r\n000001,1.0234\r\n000002,2.1187\r\n' > "$outbox/NAV20261222.txt"
head -c 300000 /dev/urandom | od -An -tx1 > "$outbox/TRADES.dat"
printf '今日18:00系统维护，请提前完成上传。\r\n' > "$outbox/NOTICE.txt"
printf 'not wanted here\r\n' > "$outbox/REFUSED_REPORT.txt"
cat > "$outbox/.manifest" <<'MANIFEST'
# name      how it travels
TRADES.dat  gzip
NOTICE.txt  open
MANIFEST

# --- The station's installation: bin (with ca.cer), cfg, log, receive and send folders.
station="$demo/station"
mkdir -p "$station/bin" "$station/cfg" "$station/log" "$station/recv" "$station/send"
cp build/hosts/stationd/veltra-stationd "$station/bin/"
[ "$desktop" -eq 1 ] && cp build/hosts/desktop/veltra-station "$station/bin/"
cp "$pki/ca.pem" "$station/bin/ca.cer"
printf '[CONFIG]\r\nIPNu=%s\r\nIPaddr=%s\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\nProtocol=1\r\nUsrType=1\r\nSendType=2\r\nCompress=1\r\nDeleteOKFlag=1\r\nRefuseFileNum=1\r\nRefuseFileName=REFUSED\r\n' \
  "$station_no" "$address" > "$station/cfg/NOVAR.ini"
printf '申购申请,000001,10000.00\r\n' > "$station/send/APPLY20261222.txt"
touch "$station/send/APPLY20261222.txt.ok"

# --- Run both.
pids=()
# The station ends first, so that its farewell is not a lost connection.
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill -TERM "${pids[i]}" 2>/dev/null || true
    wait "${pids[i]}" 2>/dev/null || true
  done
  pids=()
}
trap stop_all EXIT INT TERM

build/tools/master/veltra-master --root "$master" --listen "$address" --cert "$pki/master.pem" \
  --key "$pki/master.key" --control "$demo/master.sock" --log-file "$demo/master.log" >/dev/null &
pids+=($!)
for _ in $(seq 50); do [ -S "$demo/master.sock" ] && break; sleep 0.1; done

# Done once every wanted file is in the receive folder and the upload is in the inbox.
inbox="$master/stations/$station_no/inbox"
done_yet() {
  [ -f "$station/recv/NAV20261222.txt" ] && [ -f "$station/recv/TRADES.dat" ] && \
  [ -f "$station/recv/NOTICE.txt" ] && [ -f "$inbox/APPLY20261222.TXT" ] && \
  [ ! -e "$station/send/APPLY20261222.txt.ok" ]
}
wait_until_done() {
  for _ in $(seq "${DEMO_SECONDS:-60}"); do
    done_yet && break
    sleep 1
  done
  sleep 1
}
summary() {
  echo
  if done_yet; then
    echo "The exchange is done: three files received (one refused), one file uploaded and confirmed."
  else
    echo "The exchange did not finish in time; see the logs."
  fi
  echo "Station installation: $station (log in $station/log, received files in $station/recv)"
  echo "Master root:          $master (outbox and inbox under stations/$station_no)"
  echo "Master log:           $demo/master.log"
}

window=(sh -c 'cd "$0" && exec ./veltra-station --password-file "$1" --no-set-clock --cert soft' "$station/bin" "$password_file")
if [ "$desktop" -eq 1 ] && [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The window on the display: the operator watches it and closes it
  # (退出系统) to end the demo.
  echo "The station's window opens on the display; close it (退出系统) to end the demo."
  "${window[@]}" || true
  stop_all
  trap - EXIT INT TERM
  summary
  exit 0
fi

picture="$demo/window.png"
if [ "$desktop" -eq 1 ]; then
  # No display: the window runs under Xvfb. Once the exchange is done, the
  # screen is saved (cropped to the window) before the window is ended.
  echo "No display: the window runs under Xvfb; a picture of it is saved at the end in $picture"
  snap="$demo/.take-picture"
  # shellcheck disable=SC2016 # expanded by the inner shell
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" sh -c '
    "$@" & window=$!
    while [ ! -e "$0" ] && kill -0 "$window" 2>/dev/null; do sleep 0.2; done
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmcrop -black 2>/dev/null | pnmtopng >"$0.png" 2>/dev/null
    kill -TERM "$window" 2>/dev/null
    wait "$window"' "$snap" "${window[@]}" &
else
  (cd "$station/bin" && exec ./veltra-stationd --password-file "$password_file" --no-set-clock) &
fi
pids+=($!)
wait_until_done
if [ "$desktop" -eq 1 ]; then
  touch "$snap"
  wait "${pids[-1]}" || true
  unset 'pids[-1]'
  if [ -s "$snap.png" ]; then mv "$snap.png" "$picture"; else rm -f "$snap.png"; picture=""; fi
  rm -f "$snap"
fi
stop_all
trap - EXIT INT TERM

summary
if [ "$desktop" -eq 1 ]; then
  if [ -n "$picture" ]; then echo "Picture of the window: $picture"; else echo "No picture of the window could be taken."; fi
fi
