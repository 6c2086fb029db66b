#!/usr/bin/env bash
# Figures of the running program under the test rig (Xvfb, PulseAudio with rig_mic, keyring):
#   1. press to first audio block (bench_press_to_audio, a tone playing into the microphone);
#   2. idle CPU time and resident memory of `mirelo` over 60 s with its 3 s device poll;
#   3. with $MIRELO_TEST_MODELS_DIR set: resident memory with no key and a local model there
#      (not loaded until a press), and with the local engine chosen (the model loaded at once).
# Usage: bench/app/idle_and_press.sh [build dir, default build/bench] [idle seconds, 60]
#        (the local model: $BENCH_LOCAL_MODEL, default small-q8_0)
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

MODELS=${MIRELO_TEST_MODELS_DIR:-}
MODEL=${BENCH_LOCAL_MODEL:-small-q8_0}
if [ -z "$MODELS" ] || [ ! -f "$MODELS/ggml-$MODEL.bin" ]; then
    echo "local engine: skipped (no ggml-$MODEL.bin in MIRELO_TEST_MODELS_DIR)"
    exit 0
fi
kill $PROG 2>/dev/null; wait $PROG 2>/dev/null
# The program's resident memory once it has been up for `settle` seconds, in a private home.
local_rss() {  # local_rss <name> <settings json> <settle seconds>
    local home=$WORK/$1
    mkdir -p "$home/.velquin" "$home/data/mirelo/models"
    ln -sf "$MODELS/ggml-$MODEL.bin" "$home/data/mirelo/models/ggml-$MODEL.bin"
    printf '%s' "$2" >"$home/.velquin/settings.json"
    HOME=$home XDG_DATA_HOME=$home/data QT_QPA_PLATFORM=xcb "$PROGRAM" >"$home/program.out" 2>&1 &
    PROG=$!
    for _ in $(seq 100); do grep -q "Mirelo は稼働中です" "$home/program.out" && break; sleep 0.1; done
    sleep "$3"
    echo "$(rss) kB"
    kill $PROG 2>/dev/null; wait $PROG 2>/dev/null
}
echo "== local engine ($MODEL)"
echo "no key, the model there, not yet loaded: $(local_rss keyless '{}' 5)"
echo "local engine chosen, the model loaded: $(local_rss chosen "{\"stt_backend\": \"local\", \"local_model\": \"$MODEL\"}" 8)"
