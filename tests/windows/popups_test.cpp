#include <gtest/gtest.h>

#include <chrono>

#include "platform/popups.h"

namespace mirelo::platform {
namespace {

TEST(Beep, ReturnsBeforeTheSoundEnds) {
    const auto start = std::chrono::steady_clock::now();
    play_beep(1000, 2000);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::milliseconds(1000)) << "the caller waited for the sound";
}

TEST(Beep, OutOfRangeValuesDoNotFailTheCaller) {
    play_beep(-5, -1);
    play_beep(0, 0);
}

}  // namespace
}  // namespace mirelo::platform
