#pragma once
// The global keyboard hook: reports every key press and release on the desktop, from a thread of
// its own, without grabbing or suppressing anything.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirelo::platform {

// One key as the hook reports it: either a named key ("alt_r", "f5", "caps_lock" ...) or a key
// code with an optional virtual-key code (Windows VK, macOS key code, X keysym on Linux) and an
// optional character (UTF-8).
struct HookKey {
    std::string name;
    std::optional<int> vk;
    std::optional<std::string> character;

    bool is_named() const { return !name.empty(); }
    static HookKey named(std::string n) {
        return HookKey{std::move(n), std::nullopt, std::nullopt};
    }
    static HookKey code(std::optional<int> vk, std::optional<std::string> ch = std::nullopt) {
        return HookKey{{}, vk, std::move(ch)};
    }
    bool operator==(const HookKey&) const = default;
};

class KeyboardHook {
  public:
    using KeyHandler = std::function<void(const HookKey&)>;
    virtual ~KeyboardHook() = default;

    // Starts the listener thread; false (with a reason in last_error) when it cannot observe keys.
    virtual bool start(KeyHandler on_press, KeyHandler on_release) = 0;
    // Stops the listener and joins its thread; safe to call when not running.
    virtual void stop() = 0;
    // Whether the listener thread is still running and receiving events.
    virtual bool is_alive() const = 0;
    // Whether this hook can report "alt_gr" as its own key (enables the alt_r/alt_gr aliases).
    virtual bool knows_alt_gr() const = 0;
    virtual std::string last_error() const = 0;
    // The keys the hotkey is pressed with, told before start(). A hook whose system reacts to a
    // modifier pressed and released alone (Windows opens the menu bar for Alt and the Start
    // menu for the Windows key) keeps these keys from doing so. Nothing by default.
    virtual void set_hotkey_keys(const std::vector<HookKey>& keys) { static_cast<void>(keys); }
};

// The hook of the system being built (XInput2 on Linux, WH_KEYBOARD_LL on Windows, a Quartz
// event tap on macOS).
std::unique_ptr<KeyboardHook> create_keyboard_hook();

}  // namespace mirelo::platform
