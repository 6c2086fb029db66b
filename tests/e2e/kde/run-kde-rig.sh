#!/usr/bin/env bash
# Runs a test program inside a headless KDE session: a private session bus, kwin_wayland
# --virtual (software painting), and the real portal frontend with KDE's portal backend, whose
# GlobalShortcuts binds keys in KWin's kglobalaccel. A fresh home each run: KDE keeps bindings.
#   run-kde-rig.sh PROGRAM [ARGS...]
# Inside, MIRELO_KDE_RIG is set and WAYLAND_DISPLAY names KWin's socket. Skips (with the
# marker ctest looks for) when KWin or the portals are not installed.
# KWin runs without its permission checks (every client may use fake input), unless
# MIRELO_KDE_RIG_PERMISSION_CHECKS=1: then, as on a real Plasma desktop, only a program whose
# registered desktop entry declares it gets fake input. With MIRELO_KDE_RIG_INSTALL_FROM=BUILD the
# rig installs that build tree (cmake --install) into a prefix of its own, registers the
# prefix's desktop entries in KDE's service cache, and names the installed program in
# MIRELO_KDE_RIG_INSTALLED; MIRELO_KDE_RIG_TRUSTED lists more programs (space-separated) that
# get an entry of their own declaring fake input (the rig's key tool).
set -uo pipefail
kde_portal=/usr/lib/x86_64-linux-gnu/libexec/xdg-desktop-portal-kde
frontend=/usr/libexec/xdg-desktop-portal
for needed in /usr/bin/kwin_wayland "$kde_portal" "$frontend"; do
    if [ ! -x "$needed" ]; then
        echo "[  SKIPPED ] $needed is missing (scripts/install-deps installs the KDE rig)"
        exit 0
    fi
done
# KWin compares canonical paths: the rig's folder by its real one.
dir=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/mirelo-kde.XXXXXX")")
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/run" "$dir/home" "$dir/bin" "$dir/logs" && chmod 700 "$dir/run"
# The packaged binary carries a file capability this sandbox may refuse ("Operation not
# permitted"); a plain copy has none.
cp /usr/bin/kwin_wayland "$dir/bin/kwin_wayland"
export XDG_RUNTIME_DIR=$dir/run HOME=$dir/home
export XDG_CONFIG_HOME=$dir/home/.config XDG_DATA_HOME=$dir/home/.local/share
export XDG_CACHE_HOME=$dir/home/.cache
export XDG_CURRENT_DESKTOP=KDE XDG_SESSION_TYPE=wayland XDG_SESSION_DESKTOP=KDE
export KDE_FULL_SESSION=true KDE_SESSION_VERSION=5
export WAYLAND_DISPLAY=mirelo-kwin KWIN_COMPOSE=Q MIRELO_KDE_RIG=$dir
if [ "${MIRELO_KDE_RIG_PERMISSION_CHECKS:-0}" = 1 ]; then
    unset KWIN_WAYLAND_NO_PERMISSION_CHECKS
    if [ -n "${MIRELO_KDE_RIG_INSTALL_FROM:-}" ]; then
        if ! cmake --install "$MIRELO_KDE_RIG_INSTALL_FROM" --prefix "$dir/prefix" \
            >"$dir/logs/install.log" 2>&1; then
            echo "cmake --install failed:"; cat "$dir/logs/install.log"; exit 1
        fi
        export MIRELO_KDE_RIG_INSTALLED=$dir/prefix/bin/mirelo
        export XDG_DATA_DIRS=$dir/prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
    fi
    mkdir -p "$XDG_DATA_HOME/applications"
    for tool in ${MIRELO_KDE_RIG_TRUSTED:-}; do
        printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s\nNoDisplay=true\n%s\n' \
            "$(basename "$tool")" "$(realpath "$tool")" \
            "X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input" \
            >"$XDG_DATA_HOME/applications/rig-$(basename "$tool").desktop"
    done
    export MIRELO_KDE_RIG_SYCOCA=1
else
    # Exposes the restricted globals (fake input) to the rig's own key tool as well.
    export KWIN_WAYLAND_NO_PERMISSION_CHECKS=1
fi
unset DISPLAY SWAYSOCK QT_QPA_PLATFORM
export MIRELO_KDE_PORTAL=$kde_portal MIRELO_PORTAL_FRONTEND=$frontend
dbus-run-session -- bash -c '
    pids=()
    cleanup() { for ((i=${#pids[@]}-1; i>=0; i--)); do kill "${pids[i]}" 2>/dev/null; done; }
    trap cleanup EXIT
    logs=$MIRELO_KDE_RIG/logs
    # KWin finds desktop entries through KDE'"'"'s service cache, built before it starts.
    if [ -n "${MIRELO_KDE_RIG_SYCOCA:-}" ]; then
        kbuildsycoca5 --noincremental >"$logs/sycoca.log" 2>&1
    fi
    env -u WAYLAND_DISPLAY "$MIRELO_KDE_RIG/bin/kwin_wayland" --virtual --socket "$WAYLAND_DISPLAY" \
        --no-lockscreen --width 1280 --height 720 >"$logs/kwin.log" 2>&1 &
    pids+=($!)
    for i in $(seq 200); do [ -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ] && break; sleep 0.05; done
    for i in $(seq 200); do
        busctl --user status org.kde.kglobalaccel >/dev/null 2>&1 && break; sleep 0.05
    done
    if [ ! -S "$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY" ]; then
        echo "KWin did not start:"; cat "$logs/kwin.log"; exit 1
    fi
    # An unlocked keyring for the program'"'"'s keys: a locked one would open its password prompt
    # on KWin, and that window would take the focus from the test'"'"'s field.
    if command -v gnome-keyring-daemon >/dev/null; then
        printf %s rig-password | env -u WAYLAND_DISPLAY gnome-keyring-daemon --foreground \
            --unlock --components=secrets >"$logs/keyring.log" 2>&1 &
        pids+=($!)
        for i in $(seq 100); do
            busctl --user status org.freedesktop.secrets >/dev/null 2>&1 && break; sleep 0.05
        done
    fi
    QT_QPA_PLATFORM=wayland "$MIRELO_KDE_PORTAL" >"$logs/xdp-kde.log" 2>&1 &
    pids+=($!)
    for i in $(seq 100); do
        busctl --user status org.freedesktop.impl.portal.desktop.kde >/dev/null 2>&1 && break
        sleep 0.1
    done
    "$MIRELO_PORTAL_FRONTEND" >"$logs/xdp.log" 2>&1 &
    pids+=($!)
    for i in $(seq 100); do
        busctl --user status org.freedesktop.portal.Desktop >/dev/null 2>&1 && break; sleep 0.1
    done
    "$@"; status=$?
    if [ $status -ne 0 ]; then
        for f in "$logs"/*.log; do echo "--- $f"; tail -n 30 "$f"; done
    fi
    exit $status' kde-rig "$@"
