#!/usr/bin/env bash
# Pictures of the desktop station for the documentation: runs the window under
# Xvfb (a 1280x800 screen) against veltra-master on loopback and saves PNGs
# into docs/screenshots/ (the main window before the master answers and once a
# file has arrived and one has been sent, the password dialog and the About
# box), at scale 1 and at 1.5 (names ending in -1.5x); then the other dialogs
# (scripts/screenshots-dialogs.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
. scripts/lib/throwaway-pki.sh

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "${VELTRA_JOBS:-4}" --target veltra-station-screenshots veltra-master veltra-dialog-screenshots

work=$(mktemp -d)
trap 'kill -TERM ${master_pid:-} 2>/dev/null || true; rm -rf "$work"' EXIT
out="$top/docs/screenshots"
mkdir -p "$out"
station_no=10001
address=${SCREENSHOT_ADDRESS:-127.0.0.67}

# A throw-away CA, master certificate and password, for this run only.
pki="$work/pki"
make_throwaway_pki "$pki" "$address" 1 "Veltra Demo" "Veltra Demo CA" veltra-demo-master

master="$work/master"

# One run of the window at the scale, against a fresh master and installation.
shoot() {
  local scale=$1 suffix=$2
  rm -rf "$master" "$work/station" "$work/master.sock"
  mkdir -p "$master"
  build/tools/master/veltra-master add-station --root "$master" --station "$station_no" \
    --password-file "$pki/password" --iterations 1000 >/dev/null
  mkdir -p "$master/stations/$station_no/outbox"
  printf '基金代码,净值\r\n000001,1.0234\r\n' > "$master/stations/$station_no/outbox/NAV20261222.txt"

  station="$work/station"
  mkdir -p "$station/bin" "$station/cfg" "$station/log" "$station/recv" "$station/send"
  cp build/hosts/desktop/veltra-station-screenshots "$station/bin/"
  cp "$pki/ca.pem" "$station/bin/ca.cer"
  printf '[CONFIG]\r\nIPNu=%s\r\nIPaddr=%s\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\nProtocol=1\r\nUsrType=1\r\nSendType=2\r\nCompress=1\r\n' \
    "$station_no" "$address" > "$station/cfg/NOVAR.ini"
  printf '申购申请,000001,10000.00\r\n' > "$station/send/APPLY20261222.txt"
  touch "$station/send/APPLY20261222.txt.ok"

  rm -f "$out/.offline-saved"
  window=(sh -c 'cd "$0" && exec ./veltra-station-screenshots "$1" "$2" "$3"' "$station/bin" "$pki/password" "$out" "$suffix")
  if command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 1280x800x24" "${window[@]}" >"$work/station.out" 2>&1 &
  else
    QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale "${window[@]}" >"$work/station.out" 2>&1 &
  fi
  window_pid=$!

  # The master starts once the picture without it is saved.
  for _ in $(seq 100); do [ -e "$out/.offline-saved" ] && break; sleep 0.1; done
  build/tools/master/veltra-master --root "$master" --listen "$address" --cert "$pki/master.pem" \
    --key "$pki/master.key" --control "$work/master.sock" --log-file "$work/master.log" >/dev/null &
  master_pid=$!

  status=0
  wait "$window_pid" || status=$?
  kill -TERM "$master_pid" 2>/dev/null || true
  wait "$master_pid" 2>/dev/null || true
  rm -f "$out/.offline-saved"
  grep -E '^(saved|cannot)' "$work/station.out" || true
  [ "$status" -eq 0 ] || { cat "$work/station.out" >&2; exit "$status"; }
}

shoot 1 ""
shoot 1.5 "-1.5x"
VELTRA_BUILD_DIR=build ./scripts/screenshots-dialogs.sh
