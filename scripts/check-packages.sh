#!/usr/bin/env bash
# Builds the Debian packages from a Release build directory and checks their
# contents, dependencies and version, runs lintian on them (any error fails;
# the warnings that stay are listed in packaging/README); with
# systemd-analyze, verifies the unit too.
set -euo pipefail
dir=${1:?usage: check-packages.sh BUILD_DIR}
cd "$dir"
rm -f ./*.deb
cpack -G DEB >/dev/null
fail() { echo "package check: $*" >&2; exit 1; }
expect_file() { dpkg-deb -c "$1" | awk '{print $6}' | grep -qx "./$2" || fail "$1 lacks $2"; }
expect_dep() { dpkg-deb -f "$1" Depends | grep -q "$2" || fail "$1 does not depend on $2"; }
station=$(ls veltra-stationd_*.deb) master=$(ls veltra-master_*.deb)
for f in usr/bin/veltra-stationd usr/lib/systemd/system/veltra-stationd@.service usr/lib/sysusers.d/veltra.conf \
         usr/share/man/man8/veltra-stationd.8.gz usr/share/man/man5/NOVAR.ini.5.gz \
         usr/share/doc/veltra-stationd/copyright usr/share/doc/veltra-stationd/changelog.gz \
         usr/share/doc/veltra-stationd/examples/token.conf usr/share/doc/veltra-stationd/examples/clock.conf \
         usr/share/doc/veltra-stationd/examples/metrics.conf; do expect_file "$station" "$f"; done
for f in usr/bin/veltra-master usr/share/man/man8/veltra-master.8.gz \
         usr/share/doc/veltra-master/copyright usr/share/doc/veltra-master/changelog.gz; do expect_file "$master" "$f"; done
# The packages carry the project's release, the one the changelog names.
version=$(sed -n '1s/^veltra (\([^)]*\)).*/\1/p' "$OLDPWD/packaging/changelog")
for p in "$station" "$master"; do
  [ "$(dpkg-deb -f "$p" Version)" = "$version" ] || fail "$p is not version $version"
done
command -v lintian >/dev/null || fail "lintian is missing (scripts/install-deps.sh installs it)"
# lintian warns when it runs as root; that is all its standard error says.
findings=$(lintian --fail-on error "$station" "$master" 2>/dev/null) || { echo "$findings" >&2; fail "lintian reports errors"; }
[ -z "$findings" ] || echo "$findings"
echo "lintian: no errors"
for d in libssl3 libsystemd0 libc6; do expect_dep "$station" "$d"; done
expect_dep "$master" libssl3
dpkg-deb -c "$master" | grep -q veltra-stationd && fail "$master holds the station"
if command -v systemd-analyze >/dev/null; then
  unit=$(mktemp -d)
  cp "$OLDPWD/packaging/veltra-stationd@.service" "$unit/"
  # The program is not installed here; every other complaint fails the check.
  verify() {
    if SYSTEMD_UNIT_PATH="$unit:" systemd-analyze verify --man=no veltra-stationd@check.service 2>&1 |
        grep -v "is not executable"; then
      fail "systemd-analyze verify complains ($1)"
    fi
    echo "unit, $1: $(SYSTEMD_UNIT_PATH="$unit:" systemd-analyze security --offline=yes veltra-stationd@check.service |
      tail -1 | sed 's/.*check.service: //')"
  }
  verify "as shipped"
  # With the example drop-ins: a token station, then one that keeps the clock.
  mkdir "$unit/veltra-stationd@check.service.d"
  cp "$OLDPWD/packaging/examples/token.conf" "$unit/veltra-stationd@check.service.d/"
  verify "with token.conf"
  cp "$OLDPWD/packaging/examples/clock.conf" "$unit/veltra-stationd@check.service.d/"
  verify "with token.conf and clock.conf"
  cp "$OLDPWD/packaging/examples/metrics.conf" "$unit/veltra-stationd@check.service.d/"
  verify "with token.conf, clock.conf and metrics.conf"
  rm -rf "$unit"
fi
echo "packages checked: $station $master"
