#!/usr/bin/env bash
# Runs a test program in a private session bus with the REAL xdg-desktop-portal frontend in front
# of the stand-in GlobalShortcuts backend (gs_standin.py). The frontend is started by D-Bus
# activation, so a test may end it and bring it back. Usage: run-standin-rig.sh PROGRAM [ARGS]
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
frontend=/usr/libexec/xdg-desktop-portal
if [ ! -x "$frontend" ] || ! /usr/bin/python3 -c 'import dbus, gi' 2>/dev/null \
    || ! command -v dbus-run-session >/dev/null; then
    echo "[  SKIPPED ] xdg-desktop-portal, python3-dbus or python3-gi missing (scripts/install-deps)"
    exit 0
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-portal.XXXXXX")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/run" && chmod 700 "$dir/run"
# Set before the bus starts, so the activated frontend inherits them.
export XDG_RUNTIME_DIR=$dir/run HOME=$dir XDG_DESKTOP_PORTAL_DIR=$here/portals XDG_CURRENT_DESKTOP=rig
export MIRELO_STANDIN_LOG=$dir/standin.log
unset DISPLAY WAYLAND_DISPLAY SWAYSOCK
dbus-run-session -- bash -c '
    /usr/bin/python3 "$0" >"$MIRELO_STANDIN_LOG" 2>&1 &
    standin=$!
    for i in $(seq 100); do grep -q "standin ready" "$MIRELO_STANDIN_LOG" && break; sleep 0.05; done
    "$@"; status=$?
    kill $standin 2>/dev/null
    [ $status -ne 0 ] && { echo "--- stand-in backend:"; cat "$MIRELO_STANDIN_LOG"; }
    exit $status' "$here/gs_standin.py" "$@"
