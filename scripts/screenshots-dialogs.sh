#!/usr/bin/env bash
# Saves a picture of each desktop dialog, with sample data, into
# docs/screenshots/ (offscreen: no display needed). Builds the tool first.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELTRA_BUILD_DIR:-build}
jobs=${VELTRA_JOBS:-4}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRA_BENCHMARKS=OFF
cmake --build "$build" -j"$jobs" --target veltra-dialog-screenshots
QT_QPA_PLATFORM=offscreen "$build/hosts/desktop/dialogs/veltra-dialog-screenshots" docs/screenshots
