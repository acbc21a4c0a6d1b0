#!/usr/bin/env bash
# Runs a command with a scratch Wine prefix and one wineserver kept alive
# for it, then shuts the server down and removes the prefix.
set -euo pipefail
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/pathhop-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$WINEPREFIX"
}
trap cleanup EXIT
# The server first, made persistent, so that every run of the suite uses it.
wineserver -p
wineboot --init >/dev/null 2>&1 || true
"$@"
