#!/usr/bin/env bash
# Builds the station and runs it on a demo installation under ./demo:
# ROOT/bin (the executable, the working directory), ROOT/cfg/NOVAR.ini,
# ROOT/log and the receive and send folders. The station runs for a few
# seconds (or until Ctrl-C) and is then stopped the way a service is.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)

./scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target veltra-stationd

root="$top/demo/station"
mkdir -p "$root/bin" "$root/cfg" "$root/log" "$root/recv" "$root/send"
cp build/hosts/stationd/veltra-stationd "$root/bin/"
if [ ! -f "$root/cfg/NOVAR.ini" ]; then
  printf '[CONFIG]\r\nIPNu=10001\r\nIPaddr=127.0.0.1\r\nX25addr=127.0.0.2\r\nRecvFilePath=../recv/\r\nSendFilePath=../send/\r\nProtocol=2\r\nUsrType=1\r\n' \
    > "$root/cfg/NOVAR.ini"
fi
# A throw-away password for the demo only, made fresh for each run.
password_file=$(mktemp)
trap 'rm -f "$password_file"' EXIT
head -c 8 /dev/urandom | od -An -tx1 | tr -d ' \n' > "$password_file"

cd "$root/bin"
./veltra-stationd --password-file "$password_file" --no-set-clock &
pid=$!
trap 'kill -TERM $pid 2>/dev/null; wait $pid; rm -f "$password_file"' INT
sleep "${DEMO_SECONDS:-5}"
kill -TERM $pid 2>/dev/null || true
wait $pid || true

echo
echo "Demo installation: $root"
echo "Log files:         $root/log"
