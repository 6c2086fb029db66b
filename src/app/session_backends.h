#pragma once
// Which facilities serve the hotkey and the paste in this desktop session. An X11 session keeps
// the X11 hook, XTest and Qt's clipboard, with the command line beside the hook; a Wayland session,
// where an X11 client sees no key of a native window and its synthetic keys never arrive, gets the
// trigger hook (the desktop watches the key), the data-control clipboard and the compositor's
// keystroke protocol.

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/logging.h"
#include "hotkey/hotkey_controller.h"
#include "paste/clipboard.h"
#include "platform/active_window.h"
#include "platform/desktop_trigger_reach.h"
#include "platform/platform.h"
#include "platform/synthetic_input.h"
#include "platform/trigger_hook.h"
#include "settings/settings_manager.h"
#include "ui/settings_window/desktop_hotkey_note.h"

namespace mirelo {

inline constexpr const char* CLIPBOARD_ONLY_NOTICE =
    "クリップボードにコピーしました（Ctrl+V で貼り付け）";
// The status window's title on Wayland, by which a compositor is asked not to focus it.
inline constexpr const char* STATUS_WINDOW_TITLE = "Mirelo status";
// Where no desktop shortcut reaches the program (GNOME before 48 without a custom shortcut).
inline constexpr const char* NO_DESKTOP_HOTKEY_TITLE = "Mirelo - ショートカットの設定が必要です";
inline constexpr const char* NO_DESKTOP_HOTKEY_MESSAGE =
    "このデスクトップではホットキーを Mirelo が直接受け取れません。\n"
    "デスクトップの設定 → キーボード → ショートカットで、コマンド「mirelo --toggle」を"
    "実行するショートカットを追加してください。";
inline constexpr int WAYLAND_NOTICE_MS = 15000;

class SessionBackends {
  public:
    // `take_active` tells whether the hotkey controller has an active take, `recording` whether
    // the microphone records (a take runs or is being stopped); the trigger hook reads both when
    // a desktop's edge or a command arrives.
    SessionBackends(const SettingsSource& settings, std::function<bool()> take_active,
                    std::function<bool()> recording);

    bool wayland() const { return wayland_; }
    HotkeyController::HookFactory hook_factory();
    // Null: the paste controller's defaults (Qt's clipboard, the platform's chord).
    std::shared_ptr<Clipboard> clipboard() const { return clipboard_; }
    std::shared_ptr<platform::SyntheticInput> paste_input() const { return input_; }
    // False where the desktop offers no synthetic paste key: the text then waits on the clipboard.
    bool paste_keystroke_available() const { return keystroke_available_; }

    // The names the paste chord is chosen by for the window focused at the press: WM_CLASS on
    // X11, the compositor's app_id or class on Wayland.
    std::vector<std::string> focus_target_class_names(platform::FocusTarget target) const;

    // Windows has one kind of desktop session; elsewhere the display server is named.
    std::string session_name() const {
        if (platform::is_windows()) {
            return "windows";
        }
        return wayland_ ? "wayland" : "x11";
    }
    // After the hotkey controller started its listener.
    std::string hotkey_backend() const;
    std::string paste_backend() const { return paste_name_; }
    // The desktop's answer so far (a portal may still wait for it); nothing while no trigger
    // hook listens.
    std::optional<platform::DesktopTriggerCheck> desktop_trigger_check() const;

    // What the settings window's hotkey card says in this session; nothing on X11.
    std::optional<DesktopHotkeyNote> hotkey_note() const;

    // The push-to-talk key the settings name, as the trigger hook reports it.
    platform::HookKey hotkey_key() const;
    std::chrono::milliseconds max_take() const;

  private:
    const SettingsSource& settings_;
    std::function<bool()> take_active_;
    std::function<bool()> recording_;
    bool wayland_ = false;
    std::shared_ptr<Clipboard> clipboard_;
    std::shared_ptr<platform::SyntheticInput> input_;
    bool keystroke_available_ = true;
    std::string paste_name_;
    platform::TriggerContext trigger_context();
    // A trigger hook over `sources`, remembered as the one the controller uses.
    std::shared_ptr<platform::TriggerHook> make_trigger_hook(
        std::vector<std::unique_ptr<platform::TriggerSource>> sources);
    // The hook the controller uses; it expires when the controller drops its listener.
    std::shared_ptr<platform::TriggerHook> trigger_hook() const;
    mutable std::mutex hook_mutex_;
    std::weak_ptr<platform::TriggerHook> trigger_hook_;
    Logger log_{"Mirelo"};
};

}  // namespace mirelo
