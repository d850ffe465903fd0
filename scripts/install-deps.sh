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
  libpcsclite1  # opensc's PC/SC layer: without it OpenSC fails to start inside p11-kit's proxy
  xdg-utils     # the window opens notice files with xdg-open
  x11-apps netpbm  # demo.sh --desktop under Xvfb: a picture of the screen (xwd), cropped to PNG
  libfuzzer-14-dev libclang-rt-14-dev
  iproute2 curl  # scripts/bench.sh: the delay line's namespaces, the download baselines
  lintian       # scripts/check-packages.sh checks the packages with it
  desktop-file-utils appstream  # and the window's menu entry and AppStream metadata
  qt6-translations-l10n  # Qt's own texts (menus, the folder picker) in Chinese
  jq            # a test reads the JSON answers of ctl --json with it
  dbus-daemon   # the window's notification tests run a session bus of their own
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# promtool checks the station's metrics in a test. It ships only in the
# prometheus package, whose installation also starts a Prometheus server, so
# only the tool is taken out of the package, into /usr/local/bin.
promtool=/usr/local/bin/promtool
need_promtool=0
command -v promtool >/dev/null || need_promtool=1
[ ${#missing[@]} -eq 0 ] && [ "$need_promtool" -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "need root (or sudo) to install: ${missing[*]} promtool" >&2; exit 1; }
  sudo=sudo
fi
export DEBIAN_FRONTEND=noninteractive
lists_fetched=0
apt_get() {
  $sudo apt-get "$@" && return 0
  [ "$lists_fetched" -eq 0 ] || return 1
  lists_fetched=1
  $sudo apt-get update && $sudo apt-get "$@"
}
[ ${#missing[@]} -eq 0 ] || apt_get install -y --no-install-recommends "${missing[@]}"
if [ "$need_promtool" -eq 1 ]; then
  work=$(mktemp -d)
  chmod 755 "$work"  # apt fetches as its own user
  trap 'rm -rf "$work"' EXIT
  (cd "$work" && apt_get -o APT::Sandbox::User=root download prometheus >/dev/null)
  dpkg-deb --fsys-tarfile "$work"/prometheus_*.deb | tar -xO ./usr/bin/promtool >"$work/promtool"
  $sudo install -m 755 "$work/promtool" "$promtool"
fi
