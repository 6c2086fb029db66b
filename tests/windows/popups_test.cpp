/*
 * Checks what the caller of the beep and pop-up functions experiences: a beep must not hold it up
 * or fail on odd values, and a pop-up that cannot be shown must throw.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "platform/popups.h"
#include "windows_test_support.h"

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

TEST(Popups, APopUpThatCannotBeShownThrowsForTheCallerToLog) {
    // Anywhere else the pop-up could open and block the test until somebody closed it.
    if (!testing::running_under_wine() || std::getenv("DISPLAY") != nullptr) {
        GTEST_SKIP() << "only Wine without a display has no desktop to show a pop-up on";
    }
    EXPECT_THROW(show_info_popup("Mirelo", "nothing to show on"), std::runtime_error);
    EXPECT_THROW(show_error_popup("Mirelo", "nothing to show on"), std::runtime_error);
}

}  // namespace
}  // namespace mirelo::platform
