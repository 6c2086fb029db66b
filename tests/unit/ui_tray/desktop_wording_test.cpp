// The windows' words for the desktop: macOS keeps its own, a Linux desktop never hears of the Mac.
#include <string>

#include <gtest/gtest.h>

#include "platform/portable/desktop_wording.h"

namespace mirelo::platform {
namespace {

// Table-driven checks of what desktop_wording() returns for each Desktop value, then a search of
// the Linux texts for words that belong to the Mac. The tests only read: the wording comes back by
// reference and nothing is built or changed first. The last test ties current_desktop() to Linux,
// so the suite passes only in a build where that function reports a Linux desktop.
TEST(DesktopWording, EachDesktopIsToldInItsOwnTerms) {
    struct Case {
        const char* name;
        Desktop desktop;
        const char* tray_area;
        const char* startup_check;
        bool mac_key_names;
    };
    const Case cases[] = {
        {"macOS keeps the menu bar and the Mac", Desktop::macos, "メニューバー",
         "Mac 起動時に Mirelo を自動起動する", true},
        {"Windows names the notification area", Desktop::windows, "通知領域",
         "Windows 起動時に Mirelo を自動起動する", false},
        {"Linux names the task bar and the login", Desktop::linux_desktop, "タスクバー（トレイ）",
         "ログイン時に Mirelo を自動起動する", false},
    };
    for (const auto& c : cases) {
        // The checks below share their source lines across three passes, so the trace is what
        // tells a failed macOS row from a failed Linux one.
        SCOPED_TRACE(c.name);
        const DesktopWording& wording = desktop_wording(c.desktop);
        EXPECT_EQ(wording.tray_area, c.tray_area);
        EXPECT_EQ(wording.startup_check, c.startup_check);
        EXPECT_EQ(wording.mac_key_names, c.mac_key_names);
    }
    EXPECT_EQ(desktop_wording(Desktop::macos).hotkey_permission_title,
              "Mirelo - アクセシビリティ許可が必要です");
}

TEST(DesktopWording, NoLinuxTextNamesAMacFacility) {
    const DesktopWording& linux_wording = desktop_wording(Desktop::linux_desktop);
    const std::string texts[] = {linux_wording.tray_area, linux_wording.startup_description,
                                 linux_wording.startup_check, linux_wording.hotkey_permission_title,
                                 linux_wording.hotkey_permission_text};
    for (const std::string& text : texts) {
        // find() is a case-sensitive byte search, so a word counts even in the middle of a longer
        // one.
        for (const char* mac_word : {"Mac", "メニューバー", "システム設定", "アクセシビリティ",
                                     "プライバシー", "Option", "⌥"}) {
            EXPECT_EQ(text.find(mac_word), std::string::npos) << text << " names " << mac_word;
        }
    }
}

TEST(DesktopWording, ThisBuildIsALinuxDesktop) {
    EXPECT_EQ(current_desktop(), Desktop::linux_desktop);
}

}  // namespace
}  // namespace mirelo::platform
