# Sourced by scripts/test (and usable by hand): starts the services the tests meet for real, in
# one temporary directory, and stops them by the PIDs recorded here.
#   start_test_services   Xvfb, PulseAudio with the virtual microphone "rig_mic", a private D-Bus
#                         session with an unlocked gnome-keyring, a headless sway (Wayland);
#                         exports their variables
#   stop_test_services    stops them in reverse order and removes the directory
# A service that cannot start is reported and left out; the tests that need it skip themselves.

RIG_PIDS=()
RIG_DIR=""
RIG_SWAY_DIR=""
# sway refuses to run as root: under root it runs as this otherwise unused uid.
RIG_SWAY_UID=${RIG_SWAY_UID:-47900}

rig_log() { echo "test-services: $*" >&2; }

rig_wait_for() {  # rig_wait_for <tries of 0.1 s> <command...>
    local tries=$1
    shift
    for ((i = 0; i < tries; i++)); do
        "$@" >/dev/null 2>&1 && return 0
        sleep 0.1
    done
    return 1
}

rig_start_xvfb() {
    local displayfile=$RIG_DIR/display
    Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$displayfile" \
        >"$RIG_DIR/xvfb.log" 2>&1 &
    RIG_PIDS+=($!)
    if ! rig_wait_for 100 test -s "$displayfile"; then
        rig_log "Xvfb did not start (see $RIG_DIR/xvfb.log)"
        return 1
    fi
    export DISPLAY=":$(head -n1 "$displayfile")"
    rig_log "Xvfb on $DISPLAY"
}

rig_start_pulse() {
    mkdir -p "$RIG_DIR/pulse"
    env -u DISPLAY PULSE_RUNTIME_PATH="$RIG_DIR/pulse" PULSE_STATE_PATH="$RIG_DIR/pulse" \
        pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
        --log-target=stderr --log-level=warning \
        -L "module-native-protocol-unix auth-anonymous=1 socket=$RIG_DIR/pulse/native" \
        -L "module-null-sink sink_name=rig_mic rate=16000 channels=1 sink_properties=device.description=RigMic" \
        >"$RIG_DIR/pulse.log" 2>&1 &
    RIG_PIDS+=($!)
    export PULSE_SERVER="unix:$RIG_DIR/pulse/native"
    if ! rig_wait_for 100 pactl info; then
        rig_log "PulseAudio did not start (see $RIG_DIR/pulse.log)"
        unset PULSE_SERVER
        return 1
    fi
    pactl set-default-sink rig_mic
    pactl set-default-source rig_mic.monitor
    # An idle null sink runs in 2 s blocks: keep it busy so recordings get their first samples
    # within milliseconds.
    pacat --playback --device=rig_mic --latency-msec=20 --format=s16le --rate=16000 \
        --channels=1 </dev/zero >/dev/null 2>&1 &
    RIG_PIDS+=($!)
    rig_wait_for 50 sh -c 'pactl list short sink-inputs | grep -q .'
    pactl suspend-sink rig_mic 1 && pactl suspend-sink rig_mic 0
    export MIRELO_RIG_SINK=rig_mic
    rig_log "PulseAudio at $PULSE_SERVER (virtual microphone rig_mic.monitor)"
}

rig_start_keyring() {
    mkdir -p "$RIG_DIR/dbus" "$RIG_DIR/data"
    dbus-daemon --session --nofork --address="unix:path=$RIG_DIR/dbus/bus" \
        >"$RIG_DIR/dbus.log" 2>&1 &
    RIG_PIDS+=($!)
    export DBUS_SESSION_BUS_ADDRESS="unix:path=$RIG_DIR/dbus/bus"
    if ! rig_wait_for 100 dbus-send --session --dest=org.freedesktop.DBus --type=method_call \
        --print-reply /org/freedesktop/DBus org.freedesktop.DBus.ListNames; then
        rig_log "dbus-daemon did not start"
        unset DBUS_SESSION_BUS_ADDRESS
        return 1
    fi
    export XDG_DATA_HOME="$RIG_DIR/data"
    printf '%s' rig-password | env -u DISPLAY gnome-keyring-daemon --foreground --unlock \
        --components=secrets >"$RIG_DIR/keyring.log" 2>&1 &
    RIG_PIDS+=($!)
    if ! rig_wait_for 100 sh -c 'dbus-send --session --dest=org.freedesktop.DBus --print-reply \
            /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets \
            | grep -q "boolean true"'; then
        rig_log "gnome-keyring did not take org.freedesktop.secrets"
        return 1
    fi
    if printf ok | env -u DISPLAY secret-tool store --label=probe rig probe \
        && [ "$(env -u DISPLAY secret-tool lookup rig probe)" = ok ]; then
        export MIRELO_RIG_KEYRING=1
        rig_log "gnome-keyring on $DBUS_SESSION_BUS_ADDRESS"
    else
        rig_log "gnome-keyring answers but does not store secrets"
        return 1
    fi
}

# A headless sway with the push-to-talk bindings, for the Wayland tests. Its variables are the
# rig's own (MIRELO_RIG_WAYLAND_DISPLAY, MIRELO_RIG_SWAYSOCK): exporting WAYLAND_DISPLAY would
# turn every other test's program into a Wayland client.
rig_start_sway() {
    if ! command -v sway >/dev/null || ! command -v wtype >/dev/null \
        || ! command -v wl-copy >/dev/null; then
        rig_log "sway, wtype or wl-clipboard missing: the sway tests skip themselves"
        return 1
    fi
    # Its runtime folder must be reachable by sway's uid, so not inside the 0700 rig folder.
    RIG_SWAY_DIR=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-sway.XXXXXX")
    chmod 711 "$RIG_SWAY_DIR"
    mkdir -p "$RIG_SWAY_DIR/run"
    chmod 700 "$RIG_SWAY_DIR/run"
    local as_user=()
    if [ "$(id -u)" -eq 0 ]; then
        chown "$RIG_SWAY_UID:$RIG_SWAY_UID" "$RIG_SWAY_DIR/run"
        as_user=(setpriv --reuid="$RIG_SWAY_UID" --regid="$RIG_SWAY_UID" --clear-groups --)
    fi
    cat >"$RIG_SWAY_DIR/config" <<'EOD'
xwayland disable
swaybg_command -
swaynag_command -
output HEADLESS-1 resolution 1280x720 position 0,0
focus_follows_mouse no
bindsym --no-repeat Alt_R nop mirelo-ptt-down
bindsym --release Alt_R nop mirelo-ptt-up
EOD
    chmod 644 "$RIG_SWAY_DIR/config"
    env -i PATH=/usr/bin:/bin HOME="$RIG_SWAY_DIR/run" XDG_RUNTIME_DIR="$RIG_SWAY_DIR/run" \
        WLR_BACKENDS=headless WLR_HEADLESS_OUTPUTS=1 WLR_LIBINPUT_NO_DEVICES=1 \
        WLR_RENDERER=pixman "${as_user[@]}" sway -c "$RIG_SWAY_DIR/config" \
        >"$RIG_DIR/sway.log" 2>&1 &
    RIG_PIDS+=($!)
    if ! rig_wait_for 100 sh -c "ls '$RIG_SWAY_DIR'/run/sway-ipc.*.sock && test -S '$RIG_SWAY_DIR/run/wayland-1'"; then
        rig_log "sway did not start (see $RIG_DIR/sway.log)"
        return 1
    fi
    export MIRELO_RIG_WAYLAND_DISPLAY="$RIG_SWAY_DIR/run/wayland-1"
    MIRELO_RIG_SWAYSOCK=$(ls "$RIG_SWAY_DIR"/run/sway-ipc.*.sock | head -n1)
    export MIRELO_RIG_SWAYSOCK
    rig_log "sway at $MIRELO_RIG_WAYLAND_DISPLAY"
}

start_test_services() {
    RIG_DIR=$(mktemp -d "${TMPDIR:-/tmp}/mirelo-rig.XXXXXX")
    chmod 700 "$RIG_DIR"
    export MIRELO_RIG_DIR="$RIG_DIR"
    mkdir -p "$RIG_DIR/runtime"
    chmod 700 "$RIG_DIR/runtime"
    export XDG_RUNTIME_DIR="$RIG_DIR/runtime"
    export NO_AT_BRIDGE=1
    rig_start_xvfb || true
    rig_start_pulse || true
    rig_start_keyring || true
    rig_start_sway || true
}

stop_test_services() {
    local i
    for ((i = ${#RIG_PIDS[@]} - 1; i >= 0; i--)); do
        kill "${RIG_PIDS[i]}" 2>/dev/null || true
    done
    for pid in "${RIG_PIDS[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    RIG_PIDS=()
    [ -n "$RIG_DIR" ] && rm -rf "$RIG_DIR"
    RIG_DIR=""
    [ -n "$RIG_SWAY_DIR" ] && rm -rf "$RIG_SWAY_DIR"
    RIG_SWAY_DIR=""
}
