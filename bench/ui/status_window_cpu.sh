#!/usr/bin/env bash
# The status window's painting cost while recording, on an Xvfb of its own (no compositing
# manager: the opaque look is what a plain X server shows; the translucent look is forced).
# Usage: bench/ui/status_window_cpu.sh [build dir, default build/bench] [benchmark args...]
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/bench}
shift || true
BENCH=$BUILD/bench/ui/bench_status_window
[ -x "$BENCH" ] || { echo "missing $BENCH (cmake --preset bench && cmake --build --preset bench)"; exit 1; }
WORK=$(mktemp -d)
Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x800x24 3>"$WORK/display" \
    >"$WORK/xvfb.log" 2>&1 &
XVFB=$!
trap 'kill $XVFB 2>/dev/null; wait $XVFB 2>/dev/null; rm -rf "$WORK"' EXIT
for _ in $(seq 100); do [ -s "$WORK/display" ] && break; sleep 0.1; done
[ -s "$WORK/display" ] || { echo "Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
DISPLAY=":$(head -n1 "$WORK/display")" "$BENCH" "$@"
