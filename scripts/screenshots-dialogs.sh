#!/usr/bin/env bash
# Saves a picture of each desktop dialog, with sample data, into
# docs/screenshots/: at scale 1 and at 1.5 (names ending in -1.5x), on a
# 1280x800 Xvfb screen, where the configuration dialog is also saved on the
# whole screen (screen-configuration*.png) to show how it fits; without
# xvfb-run, on the offscreen platform, without the screen pictures. Builds the
# tool first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELTRA_BUILD_DIR:-build}
jobs=${VELTRA_JOBS:-4}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_BENCHMARKS=OFF
cmake --build "$build" -j"$jobs" --target veltra-dialog-screenshots
tool=$build/hosts/desktop/dialogs/veltra-dialog-screenshots
for scale in 1 1.5; do
  suffix=$([ "$scale" = 1 ] && echo "" || echo "-${scale}x")
  if command -v xvfb-run >/dev/null; then
    QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$scale xvfb-run -a -s "-screen 0 1280x800x24" "$tool" docs/screenshots "$suffix"
  else
    QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=$scale "$tool" docs/screenshots "$suffix"
  fi
done
