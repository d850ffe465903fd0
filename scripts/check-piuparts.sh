#!/usr/bin/env bash
# Runs piuparts on each of the Debian packages: in a fresh Debian 12 chroot it
# installs the package and purges it, then installs the previous build from a
# local repository, upgrades it to this build and purges it, and reports what
# was left behind or broken. For veltra-stationd an instance (its folder, its
# password in /etc/veltra and a drop-in) is laid out after the first install;
# it must come through the upgrade and the purge unchanged, and is removed
# only then. Root only; not part of CI (it bootstraps a system).
#
#   scripts/check-piuparts.sh [BUILD_DIR] [--previous DIR]
#     BUILD_DIR       a Release build, built (default: build-release); its packages
#                     are made again with cpack
#     --previous DIR  the .debs of the previous build to upgrade from (default:
#                     this build packed again as version VERSION~previous)
#   PIUPARTS_MIRROR=URL  a Debian mirror other than the machine's own
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

build=build-release previous=""
while [ $# -gt 0 ]; do
  case $1 in
    --previous) previous=$(realpath "${2:?--previous needs a folder}"); shift ;;
    -*) echo "usage: scripts/check-piuparts.sh [BUILD_DIR] [--previous DIR]" >&2; exit 2 ;;
    *) build=$1 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "check-piuparts.sh: piuparts needs root" >&2; exit 2; }
[ -f "$build/CPackConfig.cmake" ] || { echo "check-piuparts.sh: $build is no configured build" >&2; exit 2; }
build=$(realpath "$build")

for tool in piuparts dpkg-scanpackages; do
  command -v "$tool" >/dev/null && continue
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends piuparts dpkg-dev >/dev/null ||
    { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends piuparts dpkg-dev >/dev/null; }
done

# The machine's own bookworm mirror, as apt has it configured.
mirror=${PIUPARTS_MIRROR:-$(apt-get indextargets --format '$(REPO_URI) $(CODENAME)' 2>/dev/null |
  awk '$2 == "bookworm" {print $1; exit}')}
[ -n "$mirror" ] || { echo "check-piuparts.sh: no bookworm mirror in the apt sources; set PIUPARTS_MIRROR" >&2; exit 1; }

work=$(mktemp -d /var/tmp/veltra-piuparts.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/current" "$work/repo" "$work/scripts" "$work/logs"

pack() {
  (cd "$build" && cpack -G DEB "$@" >"$work/logs/cpack.log" 2>&1) ||
    { tail -n 20 "$work/logs/cpack.log" >&2; echo "check-piuparts.sh: cpack failed (is $build built?)" >&2; exit 1; }
}
pack -B "$work/current"
version=$(dpkg-deb -f "$work"/current/veltra-stationd_*.deb Version)
if [ -z "$previous" ]; then
  previous=$work/previous
  pack -B "$previous" -D CPACK_PACKAGE_VERSION="$version~previous"
fi
cp "$previous"/veltra-*.deb "$work/repo/"
(cd "$work/repo" && dpkg-scanpackages --multiversion . >Packages 2>/dev/null)
echo "this build: $version; upgraded from: $(dpkg-deb -f "$work"/repo/veltra-stationd_*.deb Version)"

# Every Debian 12 system the station runs on has systemd: it is part of the
# chroot before the packages come, not a dependency they bring and take away
# (whose purge leaves the folders its own tmpfiles made).
cat >"$work/scripts/post_setup_systemd" <<'EOF'
#!/bin/sh
set -e
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends systemd >/dev/null
EOF
# The instance of the operator: laid out after the first install, checked
# after the upgrade and after the purge, removed once the purge has left it.
cat >"$work/scripts/post_install_veltra_instance" <<'EOF'
#!/bin/sh
set -e
case " $PIUPARTS_OBJECTS " in *veltra-stationd*) ;; *) exit 0 ;; esac
instance=/var/lib/veltra/piuparts
if [ ! -e /etc/veltra/piuparts.password ]; then
  mkdir -p "$instance/bin" "$instance/cfg" "$instance/log" "$instance/recv" "$instance/send"
  printf 'IPNu=4711\r\nIPaddr=127.0.0.1\r\n' >"$instance/cfg/NOVAR.ini"
  echo received >"$instance/recv/report.txt"
  chown -R veltra:veltra "$instance"
  mkdir -p /etc/veltra /etc/systemd/system/veltra-stationd@piuparts.service.d
  (umask 077 && echo secret >/etc/veltra/piuparts.password)
  cp /usr/share/doc/veltra-stationd/examples/clock.conf /etc/systemd/system/veltra-stationd@piuparts.service.d/
  find "$instance" /etc/veltra /etc/systemd/system/veltra-stationd@piuparts.service.d -type f -exec md5sum {} + \
    | sort >/var/tmp/veltra-instance.md5
  echo "veltra: instance laid out ($PIUPARTS_TEST, $PIUPARTS_PHASE)"
else
  md5sum --quiet -c /var/tmp/veltra-instance.md5
  echo "veltra: instance unchanged after $PIUPARTS_PHASE"
fi
EOF
cat >"$work/scripts/post_purge_veltra_instance" <<'EOF'
#!/bin/sh
set -e
case " $PIUPARTS_OBJECTS " in *veltra-stationd*) ;; *) exit 0 ;; esac
md5sum --quiet -c /var/tmp/veltra-instance.md5
echo "veltra: instance, password and drop-in kept by the purge"
rm -rf /var/lib/veltra /etc/veltra /etc/systemd/system/veltra-stationd@piuparts.service.d /var/tmp/veltra-instance.md5
EOF
chmod 755 "$work/scripts/"*

common=(-d bookworm -m "$mirror" --scriptsdir "$work/scripts" --bindmount "$work/repo"
        --extra-repo "deb [trusted=yes] file://$work/repo ./")
failed=0 results=()
base=$work/base.tgz
for deb in "$work"/current/veltra-stationd_*.deb "$work"/current/veltra-master_*.deb \
           "$work"/current/veltra-station_*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  log=$work/logs/$name.log
  chroot_args=(--save "$base")
  [ -f "$base" ] && chroot_args=(--basetgz "$base")
  from=$SECONDS
  status=0
  piuparts "${common[@]}" "${chroot_args[@]}" "$deb" >"$log" 2>&1 || status=$?
  grep -E "veltra: |^[0-9]+m[0-9.]+s [A-Z]+: (PASS|FAIL)" "$log" | sed 's/^[0-9]*m[0-9.]*s //' |
    awk '!seen[$0]++' | sed 's/^/  /' || true
  results+=("$(printf '%-18s %s  %4d s' "$name" "$([ $status -eq 0 ] && echo pass || echo FAIL)" $((SECONDS - from)))")
  if [ $status -ne 0 ]; then
    failed=1
    cp "$log" "$repo/piuparts-$name.log"
    echo "  (the whole log: piuparts-$name.log)"
  fi
done

echo
echo "piuparts, $version:"
for r in "${results[@]}"; do echo "  $r"; done
exit $failed
