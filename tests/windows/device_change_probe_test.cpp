/*
 * Checks the probe's fingerprint against the live waveIn device list, so the expected values
 * depend on the machine and may cover no device at all.
 */
#include <windows.h>

#include <mmsystem.h>

#include <gtest/gtest.h>

#include "platform/device_change_probe.h"

namespace mirelo::platform {
namespace {

TEST(DeviceChangeProbe, FingerprintIsStableAndStartsWithTheDeviceCount) {
    auto probe = create_device_change_probe();
    const std::string first = probe->fingerprint();
    EXPECT_EQ(probe->fingerprint(), first) << "nothing changed, so nothing may differ";
    // Without a line break, find gives npos and substr keeps the whole string.
    EXPECT_EQ(first.substr(0, first.find('\n')), std::to_string(waveInGetNumDevs()));
}

TEST(DeviceChangeProbe, ListsEveryInputDeviceName) {
    const UINT count = waveInGetNumDevs();
    const std::string print = create_device_change_probe()->fingerprint();
    size_t lines = 0;
    for (char c : print) {
        // Adds 0 or 1, so two devices need exactly two line breaks.
        lines += c == '\n';
    }
    EXPECT_EQ(lines, count);
    for (UINT id = 0; id < count; ++id) {
        WAVEINCAPSA caps{};
        if (waveInGetDevCapsA(id, &caps, sizeof caps) == MMSYSERR_NOERROR) {
            EXPECT_NE(print.find(caps.szPname), std::string::npos) << caps.szPname;
        }
    }
}

}  // namespace
}  // namespace mirelo::platform
