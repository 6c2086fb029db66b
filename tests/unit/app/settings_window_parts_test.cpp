// The controller's services for the settings window: a window refuses to open without one of
// them, so the controller must hand over every one.
#include <gtest/gtest.h>

#include "app/settings_window_parts.h"
#include "platform/platform.h"
#include "support/fake_settings.h"

namespace mirelo::testing {
namespace {

TEST(SettingsWindowParts, TheControllersServicesLeaveNoRequiredPieceUnset) {
    FakeSettings settings;
    const SettingsWindowServices services = real_settings_window_services(settings);
    EXPECT_EQ(services.missing_piece(), nullptr) << services.missing_piece();
    ASSERT_TRUE(services.capture_through_hook.has_value());
    EXPECT_EQ(*services.capture_through_hook, platform::is_windows());
}

}  // namespace
}  // namespace mirelo::testing
