#!/usr/bin/env bash
# The README's first two commands on a bare Debian 12, as a new user would run
# them: bootstraps a Debian 12 root with debootstrap from this machine's own
# Debian mirror, clones this repository into it, runs the two commands there
# as root (each with its output in a log file), prints their closing lines and
# times, and removes the root again. Everything mounted for the chroot is
# unmounted on any exit. Root only; not part of CI (it downloads a system).
#
#   scripts/fresh-root.sh [--keep] [--dir DIR] [--rev REV]
#     --keep     leave the root (and its logs) in place at the end
#     --dir DIR  bootstrap into DIR, which must not exist (default: a new
#                folder under /var/tmp)
#     --rev REV  the commit to clone (default: HEAD; uncommitted changes are
#                not part of a clone)
#   FRESH_MIRROR=URL      a Debian mirror other than the machine's own
#   FRESH_VARIANT=NAME    a debootstrap variant (default: debootstrap's own,
#                         the required and important packages)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

keep=0 dir="" rev=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --keep) keep=1 ;;
    --dir) dir=${2:?--dir needs a folder}; shift ;;
    --rev) rev=${2:?--rev needs a commit}; shift ;;
    *) echo "usage: scripts/fresh-root.sh [--keep] [--dir DIR] [--rev REV]" >&2; exit 2 ;;
  esac
  shift
done
[ "$(id -u)" -eq 0 ] || { echo "fresh-root.sh: bootstrapping and chroot need root" >&2; exit 2; }
commit=$(git rev-parse --verify "$rev^{commit}")

# The README's first two commands, exactly as written in its first sh block
# (the comment after each is not part of it).
mapfile -t commands < <(awk '/^```sh$/ {inside = 1; next} /^```/ && inside {exit} inside' README.md |
  sed -e 's/[[:space:]]*#.*$//' -e '/^[[:space:]]*$/d' | head -n 2)
[ ${#commands[@]} -eq 2 ] || { echo "fresh-root.sh: the README's first sh block holds no two commands" >&2; exit 1; }

# The first bookworm mirror the machine's apt sources name (deb822 .sources
# files or one-line sources.list entries).
machine_mirror() {
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN {RS = ""} /(^|\n)Types:[^\n]*deb( |\n|$)/ && /(^|\n)Suites:[^\n]*bookworm( |\n|$)/ {
           if (match($0, /URIs:[ \t]*[^ \t\n]+/)) { u = substr($0, RSTART, RLENGTH); sub(/URIs:[ \t]*/, "", u); print u; exit } }' "$f"
  done
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk '$1 == "deb" && $3 == "bookworm" {print $2; exit} $1 == "deb" && $2 ~ /^\[/ && $4 == "bookworm" {print $3; exit}' "$f"
  done
}
mirror=${FRESH_MIRROR:-$(machine_mirror | head -n 1)}
[ -n "$mirror" ] || { echo "fresh-root.sh: no bookworm mirror in the apt sources; set FRESH_MIRROR" >&2; exit 1; }

if [ -z "$dir" ]; then
  dir=$(mktemp -d /var/tmp/veltra-fresh-root.XXXXXX)
  rmdir "$dir"
fi
[ -e "$dir" ] && { echo "fresh-root.sh: $dir exists already" >&2; exit 2; }
dir=$(realpath -m "$dir")
logs=$dir.logs
mkdir -p "$logs"

# Ends whatever still runs inside the root, then unmounts deepest first. The
# root is removed only when nothing is mounted below it any more.
mounted_below() { findmnt -rn -o TARGET | awk -v d="$dir/" 'index($0, d) == 1' | sort -r; }
kill_inside() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$dir" ] && kill -KILL "${p#/proc/}" 2>/dev/null || true
  done
}
cleanup() {
  local status=$?
  set +e
  kill_inside
  sleep 0.5
  local m
  for _ in 1 2 3; do
    for m in $(mounted_below); do umount "$m" 2>/dev/null || umount -l "$m"; done
    [ -z "$(mounted_below)" ] && break
    sleep 1
  done
  if [ -n "$(mounted_below)" ]; then
    echo "fresh-root.sh: still mounted below $dir, left in place:" >&2
    mounted_below >&2
  elif [ "$keep" -eq 1 ]; then
    echo "root kept: $dir (logs in $logs)"
  else
    rm -rf --one-file-system "$dir"
    echo "root removed (logs in $logs)"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

command -v debootstrap >/dev/null || {
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap >/dev/null ||
    { apt-get update >/dev/null && DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends debootstrap >/dev/null; }
}

elapsed() { printf '%d s' $((SECONDS - $1)); }
echo "bootstrapping Debian 12 into $dir from $mirror"
from=$SECONDS
variant=()
[ -n "${FRESH_VARIANT:-}" ] && variant=(--variant="$FRESH_VARIANT")
debootstrap "${variant[@]}" bookworm "$dir" "$mirror" >"$logs/debootstrap.log" 2>&1 ||
  { tail -n 20 "$logs/debootstrap.log" >&2; exit 1; }
echo "bootstrapped in $(elapsed $from)"

mount -t proc proc "$dir/proc"
mount --rbind /sys "$dir/sys"
mount --make-rslave "$dir/sys"
mount --rbind /dev "$dir/dev"
mount --make-rslave "$dir/dev"
mount -t tmpfs tmpfs "$dir/run"
cp /etc/resolv.conf "$dir/etc/resolv.conf"

git clone --quiet --no-checkout "$repo" "$dir/root/veltra"
git -C "$dir/root/veltra" checkout --quiet "$commit"
echo "cloned $commit into /root/veltra"

# A root login's environment, nothing of this shell's.
inside() {
  chroot "$dir" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/veltra && $1"
}

failed=0 n=0 results=()
for command in "${commands[@]}"; do
  n=$((n + 1))
  log=$logs/command-$n.log
  echo
  echo "running: $command   (log: $log)"
  from=$SECONDS
  status=0
  inside "$command" >"$log" 2>&1 </dev/null || status=$?
  results+=("$(printf '%-24s exit %3d  %6s' "$command" "$status" "$(elapsed $from)")")
  echo "--- closing lines of $command:"
  tail -n 25 "$log"
  [ "$status" -eq 0 ] || failed=1
done

echo
echo "fresh root, commit $commit:"
for r in "${results[@]}"; do echo "  $r"; done
exit $failed
