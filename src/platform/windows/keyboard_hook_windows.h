#pragma once
// The WH_KEYBOARD_LL hook behind KeyboardHook.
//
// Windows silently removes a low-level hook whose procedure takes longer than
// LowLevelHooksTimeout (about a second), and the press handler of the pipeline opens an audio
// stream. So the hook thread only runs the message loop and a procedure that copies each event
// into a queue and passes it on with CallNextHookEx; a dispatcher thread translates the events
// and runs the handlers. Nothing is suppressed, and injected events are reported like any other.

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"

namespace mirelo::platform::windows {

class WindowsKeyboardHook final : public KeyboardHook {
  public:
    WindowsKeyboardHook() = default;
    ~WindowsKeyboardHook() override;
    WindowsKeyboardHook(const WindowsKeyboardHook&) = delete;
    WindowsKeyboardHook& operator=(const WindowsKeyboardHook&) = delete;

    bool start(KeyHandler on_press, KeyHandler on_release) override;
    // Stops the hook and the dispatcher; no handler runs after it returns, unless it is called
    // from a handler itself, in which case the running handler finishes on its own.
    void stop() override;
    bool is_alive() const override;
    bool knows_alt_gr() const override { return true; }
    std::string last_error() const override;
    // Alt and Windows keys among them are masked while held (platform/windows/menu_mask.h).
    void set_hotkey_keys(const std::vector<HookKey>& keys) override;

    struct Session;

  private:
    std::shared_ptr<Session> session_;
    std::thread hook_thread_;
    std::thread dispatcher_thread_;
    std::string last_error_;
    std::vector<std::string> hotkey_names_;
};

}  // namespace mirelo::platform::windows
