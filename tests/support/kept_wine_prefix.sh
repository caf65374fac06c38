#!/bin/sh
# A Wine prefix kept for the Windows scenarios, which use it one at a time (tests/CMakeLists.txt):
#   kept_wine_prefix.sh boot FOLDER    lays it out afresh and starts a server for it
#   kept_wine_prefix.sh remove FOLDER  ends that server and removes the prefix
# The server is started here, apart from any test's environment, so that nothing a test runs the
# programs with (a clock of its own, say) reaches it. It stays while scenarios come and go, and
# ends by itself five minutes after the last, should the removal never come. Two ctest runs in one
# build folder would share these prefixes: run one at a time.
set -eu
export WINEPREFIX="$2" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
/usr/lib/wine/wineserver -k 2>/dev/null || true
rm -rf "$WINEPREFIX"
case "$1" in
  boot)
    mkdir -p "$WINEPREFIX"
    /usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    /usr/lib/wine/wineserver -p300 </dev/null >/dev/null 2>&1
    ;;
  remove) ;;
  *)
    echo "usage: $0 boot|remove FOLDER" >&2
    exit 2
    ;;
esac
