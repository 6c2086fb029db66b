// The threads a recognition uses for each value of `local_threads`.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "stt/local/local_whisper_engine.h"

namespace mirelo {
namespace {

// hardware_concurrency may return 0 when the count is unknown, so 1 is the floor.
int hardware_threads() {
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

TEST(LocalThreadCount, ZeroTakesThePhysicalCoresAtMostFour) {
    const int cores = platform::physical_core_count();
    // Six cores give 4 and two give 2. If the core count is unknown, half the hardware threads
    // stand in: 8 give 4, and a single one gives max(1, 0) = 1.
    const int expected = std::min(cores > 0 ? cores : std::max(1, hardware_threads() / 2), 4);
    EXPECT_EQ(local_thread_count(0), expected);
    EXPECT_EQ(local_thread_count(-3), expected) << "a negative value counts as unset";
}

TEST(LocalThreadCount, APositiveValueIsTakenUpToTheHardwareThreads) {
    EXPECT_EQ(local_thread_count(1), 1);
    EXPECT_EQ(local_thread_count(hardware_threads()), hardware_threads());
    // Far over the limit is cut back, not refused.
    EXPECT_EQ(local_thread_count(100000), hardware_threads());
}

TEST(PhysicalCores, AreNoMoreThanTheHardwareThreads) {
    const int cores = platform::physical_core_count();
    EXPECT_GE(cores, 1) << "Linux reports its topology in /sys";
    EXPECT_LE(cores, hardware_threads());
}

}  // namespace
}  // namespace mirelo
