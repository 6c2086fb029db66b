// The Windows build speaks of Windows' own places: the icon sits in the notification area.
#include <gtest/gtest.h>

#include <string>

#include "platform/portable/desktop_wording.h"

namespace mirelo::platform {
namespace {

TEST(WindowsWording, TheTrayIsTheNotificationAreaNotAMenuBar) {
    ASSERT_EQ(current_desktop(), Desktop::windows);
    const DesktopWording& wording = desktop_wording();
    EXPECT_EQ(wording.tray_area, "通知領域");
    for (const std::string& text :
         {wording.tray_area, wording.startup_description, wording.startup_check}) {
        EXPECT_EQ(text.find("メニューバー"), std::string::npos) << text;
        EXPECT_EQ(text.find("Mac"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace mirelo::platform
