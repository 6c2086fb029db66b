#include "platform/portable/desktop_wording.h"

namespace mirelo::platform {
namespace {

DesktopWording windows_wording() {
    DesktopWording w;
    // The taskbar's corner for icons, as the second-instance message names it too.
    w.tray_area = "通知領域";
    w.startup_description = "Windows 起動時の動作を設定します。";
    w.startup_check = "Windows 起動時に Mirelo を自動起動する";
    w.mac_key_names = false;
    // Windows never checks the permission; the texts are those of the other desktops' branch.
    w.hotkey_permission_title = "Mirelo - アクセシビリティ許可が必要です";
    w.hotkey_permission_text =
        "システム設定 → プライバシーとセキュリティ → アクセシビリティ で\nMirelo のスイッチをONに"
        "し、アプリを再起動してください。";
    return w;
}

DesktopWording macos_wording() {
    DesktopWording w;
    w.tray_area = "メニューバー";
    w.startup_description = "Mac 起動時の動作を設定します。";
    w.startup_check = "Mac 起動時に Mirelo を自動起動する";
    w.mac_key_names = true;
    w.hotkey_permission_title = "Mirelo - アクセシビリティ許可が必要です";
    w.hotkey_permission_text =
        "システム設定 → プライバシーとセキュリティ → アクセシビリティ で\nMirelo のスイッチをONに"
        "し、アプリを再起動してください。";
    return w;
}

// A Linux desktop has no menu bar for tray icons, no "Mac", and no permission switch: the hotkey
// fails there when the X display cannot report raw key events.
DesktopWording linux_wording() {
    DesktopWording w;
    w.tray_area = "タスクバー（トレイ）";
    w.startup_description = "ログイン時の動作を設定します。";
    w.startup_check = "ログイン時に Mirelo を自動起動する";
    w.mac_key_names = false;
    w.hotkey_permission_title = "Mirelo - ホットキーを使用できません";
    w.hotkey_permission_text =
        "このデスクトップではキーボードの入力を監視できません（X11 と XInput 2.2 が必要です）。\n"
        "X11 のセッションでログインし、アプリを再起動してください。";
    return w;
}

}  // namespace

const DesktopWording& desktop_wording(Desktop desktop) {
    static const DesktopWording windows = windows_wording();
    static const DesktopWording macos = macos_wording();
    static const DesktopWording linux_desktop = linux_wording();
    switch (desktop) {
        case Desktop::windows:
            return windows;
        case Desktop::macos:
            return macos;
        case Desktop::linux_desktop:
            break;
    }
    return linux_desktop;
}

}  // namespace mirelo::platform
