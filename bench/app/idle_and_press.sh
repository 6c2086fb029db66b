#!/usr/bin/env bash
# Figures of the running program under the test rig (Xvfb, PulseAudio with rig_mic, keyring):
#   1. press to first audio block (bench_press_to_audio, a tone playing into the microphone);
#   2. idle CPU time and resident memory of `mirelo` over 60 s with its 3 s device poll.
# Usage: bench/app/idle_and_press.sh [build dir, default build/bench] [idle seconds, 60]
set -uo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build/bench}
IDLE_SECONDS=${2:-60}
PROGRAM=$BUILD/src/app/mirelo
for f in "$PROGRAM" "$BUILD/bench/app/bench_press_to_audio"; do
    [ -x "$f" ] || { echo "missing $f (cmake --preset bench -B $BUILD && cmake --build $BUILD)"; exit 1; }
done

source scripts/lib/test-services.sh
trap 'kill $TONE $PROG 2>/dev/null; stop_test_services' EXIT
start_test_services
WORK=$(mktemp -d "$MIRELO_RIG_DIR/bench.XXXXXX")

echo "== press to first audio block"
sox -n -r 16000 -c 1 -b 16 "$WORK/tone.wav" synth 60 sine 440 vol 0.3
paplay --device="$MIRELO_RIG_SINK" "$WORK/tone.wav" &
TONE=$!
sleep 0.5
"$BUILD/bench/app/bench_press_to_audio" 20
kill $TONE 2>/dev/null; wait $TONE 2>/dev/null

echo "== idle program over ${IDLE_SECONDS} s"
mkdir -p "$WORK/home/.velquin"
printf '{"groq_api_key": "gsk_bench_key", "groq_base_url": "http://127.0.0.1:9/openai/v1"}' \
    >"$WORK/home/.velquin/settings.json"
HOME=$WORK/home QT_QPA_PLATFORM=xcb "$PROGRAM" >"$WORK/program.out" 2>&1 &
PROG=$!
for _ in $(seq 100); do grep -q "Mirelo は稼働中です" "$WORK/program.out" && break; sleep 0.1; done
sleep 3   # the start-up checks at 1.2 s and 2 s are over
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$PROG/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$PROG/status"; }
cpu0=$(cpu); rss0=$(rss)
sleep "$IDLE_SECONDS"
cpu1=$(cpu); rss1=$(rss)
awk -v a="$cpu0" -v b="$cpu1" -v t="$ticks" -v s="$IDLE_SECONDS" \
    'BEGIN { printf "CPU time over %d s: %.2f s (%.2f%% of one core)\n", s, (b - a) / t, 100 * (b - a) / t / s }'
echo "resident memory: ${rss0} kB at the start, ${rss1} kB after ${IDLE_SECONDS} s"
echo "device polls logged: $(grep -c 'マイク' "$WORK/program.out" || true) microphone lines"
