# Sourced by scripts/test (and usable by hand): the whisper models the tests recognise real speech
# with, downloaded and converted by the program itself (`mirelo --download-model`) from Hugging
# Face into a cache that later runs reuse, as a user's machine would keep them.
#   prepare_test_models <mirelo binary>   downloads what is missing; exports
#                                         MIRELO_TEST_MODELS_DIR (the folder of ggml-<name>.bin)
# A model that cannot be fetched (no hub, no network) is reported; the tests that need it skip
# themselves and say why.

MIRELO_TEST_MODELS=${MIRELO_TEST_MODELS:-"tiny base small-q8_0"}

prepare_test_models() {
    local program=$1 data=${MIRELO_TEST_DATA:-$HOME/.cache/mirelo/test-data} name failed=()
    mkdir -p "$data"
    for name in $MIRELO_TEST_MODELS; do
        # The program's own models folder under a data folder of the tests' own: nothing of the
        # user's is read or written.
        if ! XDG_DATA_HOME=$data "$program" --download-model "$name" </dev/null; then
            failed+=("$name")
        fi
    done
    export MIRELO_TEST_MODELS_DIR=$data/mirelo/models
    if [ ${#failed[@]} -gt 0 ]; then
        echo "test-models: could not download ${failed[*]}; the tests on them will skip" >&2
    fi
    ls -l "$MIRELO_TEST_MODELS_DIR" 2>/dev/null | sed 's/^/test-models: /' >&2
    return 0
}
