// The encoder window fitted to a take: 50 frames a second, a margin after the speech, never more
// than the full 30 s window.
#include <gtest/gtest.h>

#include "stt/local/local_whisper_engine.h"

namespace mirelo {
namespace {

struct WindowCase {
    std::size_t samples;
    int frames;
};

class FittedWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(FittedWindow, HoldsTheTakeAndTheMargin) {
    EXPECT_EQ(fitted_audio_ctx(GetParam().samples), GetParam().frames);
}

INSTANTIATE_TEST_SUITE_P(Takes, FittedWindow,
                         ::testing::Values(WindowCase{0, 128}, WindowCase{1, 129},
                                           WindowCase{16000, 178}, WindowCase{80000, 378},
                                           WindowCase{80001, 379}, WindowCase{320000, 1128},
                                           WindowCase{16000 * 27, 1478},
                                           WindowCase{16000 * 30, 1500},
                                           WindowCase{16000 * 90, 1500}));

}  // namespace
}  // namespace mirelo
