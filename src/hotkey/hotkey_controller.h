#pragma once
// HotkeyController turns presses and releases of the configured hotkey, seen through the global
// keyboard hook whatever application has the focus, into "start a take" and "end a take" calls.
//
// It exists because the raw key stream needs a small state machine: hold mode (press starts,
// release ends) and toggle mode (one press starts, the next ends), auto-repeat filtering, a reset
// after a failed take, and a pause. The state and the callbacks run under one non-re-entrant lock
// on the hook's thread; the GUI thread owns the listener's lifecycle.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/logging.h"
#include "hotkey/key_names.h"
#include "platform/keyboard_hook.h"
#include "settings/settings_manager.h"

namespace mirelo {

class HotkeyController {
  public:
    using Callback = std::function<void()>;
    using HookFactory = std::function<std::unique_ptr<platform::KeyboardHook>()>;

    // Nothing listens until start(). The callbacks run on the hook's thread with the state lock
    // held: they must not call reset_state() (or anything that takes the lock) themselves.
    explicit HotkeyController(const SettingsSource& settings, Callback on_press_callback = {},
                              Callback on_release_callback = {},
                              HookFactory hook_factory = platform::create_keyboard_hook);
    ~HotkeyController();
    HotkeyController(const HotkeyController&) = delete;
    HotkeyController& operator=(const HotkeyController&) = delete;

    // Starts the hook listener; does nothing if one exists (running or not).
    void start();
    // Stops and drops the listener and marks the controller paused.
    void stop();
    // Forgets any active take and any held key.
    void reset_state();
    // A listener exists and its thread is running.
    bool is_listener_alive() const;
    // Replaces a listener whose thread has ended; a controller without a listener is left alone.
    void restart_if_dead();

    bool is_paused() const { return _paused.load(); }
    bool is_pressed() const { return _hotkey_pressed.load(); }

    // The key-string aliases that make the right Alt key match whether the hook reports it as
    // alt_r or as alt_gr; empty for a hook that has no alt_gr.
    static KeyStrTable _ALIASES(bool hook_knows_alt_gr);

  private:
    bool _is_hotkey(const platform::HookKey& key);
    std::vector<platform::HookKey> _hotkey_keys(const std::string& stored) const;
    void _on_press(const platform::HookKey& key);
    void _on_release(const platform::HookKey& key);

    std::string _hotkey_setting();
    bool _toggle_mode() const;
    void _call(const Callback& callback, const char* failure_format);

    const SettingsSource& settings;
    Callback on_press_callback;
    Callback on_release_callback;
    HookFactory hook_factory_;
    Logger log_{"hotkey_controller"};

    std::unique_ptr<platform::KeyboardHook> _listener;
    KeyStrTable aliases_;
    std::string told_hotkey_;  // the hotkey the listener was told of last (dispatcher and start)
    std::atomic<bool> _hotkey_pressed{false};
    bool _hotkey_is_down = false;
    std::atomic<bool> _paused{false};
    std::mutex _lock;

    std::mutex warned_mutex_;
    std::string warned_hotkey_value_;
};

}  // namespace mirelo
