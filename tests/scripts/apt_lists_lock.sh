#!/usr/bin/env bash
# apt_get (scripts/deps.sh) against a package-list lock that another process holds, as a new
# machine's automatic update holds it: "apt_get update" waits until the lock is let go, then
# succeeds. apt runs against lists of the test's own (Dir::State::Lists) with no sources, so that
# nothing is fetched and the machine's own lists stay as they are; the lock is taken as apt takes
# it, with fcntl.
#
# It needs root (apt's caches) and python3 (to hold the lock); without either it leaves itself out.
set -uo pipefail
cd "$(dirname "$0")/../.." || exit 1
source scripts/deps.sh

skip() {
  echo "-- left out: $*"
  exit 0
}
[ "$(id -u)" -eq 0 ] || skip "it needs root, for apt's caches"
command -v python3 >/dev/null || skip "no python3 to hold the lock"

work="$(mktemp -d)"
holder=""
cleanup() {
  [ -z "$holder" ] || kill "$holder" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/lists/partial" "$work/parts"
options=(-o "Dir::State::Lists=$work/lists" -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$work/parts")

# The holder takes the lock, says so, and lets it go after a few seconds.
hold_seconds=4
python3 -c '
import fcntl, sys, time
lock = open(sys.argv[1], "w")
fcntl.lockf(lock, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[3]))
' "$work/lists/lock" "$work/held" "$hold_seconds" &
holder=$!
for _ in $(seq 100); do
  [ -e "$work/held" ] && break
  sleep 0.1
done
[ -e "$work/held" ] || { echo "!! the holder did not take the lock"; exit 1; }

# apt itself refuses at once while the lock is held: the case is real.
if LC_ALL=C apt-get -qq "${options[@]}" update >"$work/direct" 2>&1 ||
  ! grep -q "Could not get lock" "$work/direct"; then
  cat "$work/direct"
  echo "!! apt did not find the lists lock held"
  exit 1
fi

started=$SECONDS
if ! apt_get -qq "${options[@]}" update; then
  echo "!! apt_get update failed while the lists lock was held for $hold_seconds s"
  exit 1
fi
waited=$((SECONDS - started))
if [ $waited -lt $((hold_seconds - 2)) ]; then
  echo "!! apt_get update ended after $waited s, while the lock was held for $hold_seconds s"
  exit 1
fi
echo "-- apt_get update waited $waited s for the lists lock, then succeeded"
