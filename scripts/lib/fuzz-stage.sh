# Shared by the fuzz stages: builds one libFuzzer target with clang (ASan + UBSan) in build/fuzz
# and runs it for about 30 seconds (MIRELO_FUZZ_SECONDS) over a copy of its seed corpus. Fails on
# any crash, sanitizer report or broken invariant; the input that caused it is left in
# build/fuzz/artifacts/.
#
# run_fuzz_target <stage name> <target> <folder under fuzz/> [extra libFuzzer options...]
run_fuzz_target() {
    local stage=$1 target=$2 folder=$3
    shift 3
    local build=build/fuzz
    if [ ! -f "$build/build.ninja" ]; then
        mkdir -p "$build"
        CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
            -DMIRELO_BUILD_FUZZ=ON -DMIRELO_BUILD_TESTS=OFF -DMIRELO_SANITIZE=address,undefined \
            >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; return 1; }
    fi
    cmake --build "$build" --target "$target" || return 1

    local corpus log status
    corpus=$(mktemp -d)
    log=$(mktemp)
    cp "fuzz/$folder/corpus/"* "$corpus"/
    mkdir -p "$build/artifacts"

    "$build/fuzz/$folder/$target" -max_total_time="${MIRELO_FUZZ_SECONDS:-30}" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/artifacts/" "$@" \
        "$corpus" >"$log" 2>&1
    status=$?
    tail -n 15 "$log"
    if [ $status -ne 0 ] ||
        grep -qE 'runtime error|ERROR: (libFuzzer|AddressSanitizer|LeakSanitizer)' "$log"; then
        echo "$stage: the fuzzer $target found a failure (status $status)"
        rm -rf "$corpus" "$log"
        return 1
    fi
    rm -rf "$corpus" "$log"
    echo "$stage: no failure"
}
