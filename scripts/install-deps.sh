#!/usr/bin/env bash
# Installs the Debian packages that building and testing the station need.
# Only missing packages are installed; the package lists are fetched first
# when they are missing or stale.
set -euo pipefail

# clang-14 checks the lock annotations; it builds against GCC 12's libstdc++
# (libstdc++-12-dev and libgcc-12-dev, which it depends on). The sanitizers'
# runtimes (libasan8, libubsan1, libtsan2) come with GCC's libgcc-12-dev;
# clang's own, which the fuzz targets use, with libclang-rt-14-dev, and
# libFuzzer with libfuzzer-14-dev.
packages=(
  build-essential cmake pkg-config clang-14
  libssl-dev openssl zlib1g-dev gzip
  libgtest-dev libgmock-dev libbenchmark-dev
  libp11-kit-dev p11-kit-modules libudev-dev softhsm2 opensc
  qt6-base-dev qt6-svg-dev fonts-noto-cjk xvfb xauth
  libsystemd-dev dpkg-dev
  file          # cpack's Debian generator reads the binaries' dependencies with it
  libpcsclite1  # opensc's PC/SC layer: without it p11-kit's proxy fails to load that module
  xdg-utils     # the window opens notice files with xdg-open
  x11-apps netpbm  # demo.sh --desktop under Xvfb: a picture of the screen (xwd), cropped to PNG
  libfuzzer-14-dev libclang-rt-14-dev
  iproute2 curl  # scripts/bench.sh: the delay line's namespaces, the download baselines
  lintian       # scripts/check-packages.sh checks the packages with it
  prometheus    # promtool, which checks the station's metrics in a test
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]}" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
if ! $sudo apt-get install -y --no-install-recommends "${missing[@]}"; then
  $sudo apt-get update
  $sudo apt-get install -y --no-install-recommends "${missing[@]}"
fi
