#!/usr/bin/env bash
# Builds tidyhand with its companions and runs it with the arguments given, e.g.
#   ./scripts/run.sh --optimize --clean
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# zenity draws the question box on the desktop.
install_missing "${BUILD_PACKAGES[@]}" zenity

echo "Building tidyhand and its companions into build/bin/ ..."
# Only what the run needs is built, and so only what building it needs is installed: the tests are
# left out of a new build folder, and kept in one that the test script configured before.
testing=OFF
grep -qx 'BUILD_TESTING:BOOL=ON' build/CMakeCache.txt 2>/dev/null && testing=ON
cmake --preset default -DBUILD_TESTING="$testing" >/dev/null
cmake --build --preset default --parallel "$(nproc)" --target tidyhand kitbase vrhelper tidysign

# Where the run reads and writes: below the application-data folder, as the program finds it.
if [[ "${XDG_CONFIG_HOME:-}" == /* ]]; then
  app_data="$XDG_CONFIG_HOME"
elif [[ "${HOME:-}" == /* ]]; then
  app_data="$HOME/.config"
else
  app_data=""
fi
log="$app_data/Vistrel/Log/tidyhand.log"

echo
echo "Running build/bin/tidyhand $*"
echo "It says nothing while it runs: it waits 20 seconds, reports the run to the statistics"
echo "library, then carries out its switches (none or --clean asks before the reset; --optimize"
echo "starts the helper when its signature is accepted)."
if [ -z "$app_data" ]; then
  echo "Neither XDG_CONFIG_HOME nor HOME names an absolute folder: the run writes no log and deletes nothing."
elif [ -e "$log.on" ]; then
  echo "The log is on ($log.on exists)."
else
  printf 'The log is off; to switch it on for the next run: mkdir -p %q && touch %q\n' "${log%/*}" "$log.on"
fi

status=0
build/bin/tidyhand "$@" || status=$?

echo
echo "tidyhand ended with exit code $status. Where to look:"
if [ -n "$app_data" ]; then
  echo "  the log:               $log"
  echo "  its switch file:       $log.on"
  echo "  the statistics events: $app_data/Vistrel/stat/events.jsonl"
  echo "  the helper's record:   $app_data/Vistrel/Log/vrhelper.log (the helper runs on for a moment)"
  echo "  the configuration:     $app_data/Vistrel/config.ini (deleted by a reset answered Yes)"
fi
echo "  the system log:        journalctl -t tidyhand (when the log could not be opened)"
exit "$status"
