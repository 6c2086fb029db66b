#include "app/session_backends.h"

#include "hotkey/trigger_key.h"
#include "platform/platform.h"
#include "platform/wayland_session.h"

namespace mirelo {

namespace {

constexpr const char* kDefaultHotkey = "Key.alt_r";

// The Wayland clipboard behind the paste controller's seam.
class WaylandClipboard final : public Clipboard {
  public:
    explicit WaylandClipboard(std::unique_ptr<platform::TextClipboard> clipboard)
        : clipboard_(std::move(clipboard)) {}
    void set_text(const std::string& utf8_text) override { clipboard_->set_text(utf8_text); }

  private:
    std::unique_ptr<platform::TextClipboard> clipboard_;
};

}  // namespace

SessionBackends::SessionBackends(const SettingsSource& settings, std::function<bool()> take_active)
    : settings_(settings),
      take_active_(std::move(take_active)),
      wayland_(platform::is_wayland_session()) {
    if (!wayland_) {
        paste_name_ = platform::is_linux() ? "XTest Ctrl+V, Qt clipboard" : "system default";
        return;
    }
    const platform::WaylandGlobals globals = platform::probe_wayland_globals();
    auto clipboard = platform::create_wayland_clipboard();
    std::shared_ptr<platform::PasteKeystroke> keystroke =
        platform::create_wayland_paste_keystroke(globals);
    paste_name_ = clipboard->name() + " + " + keystroke->name();
    keystroke_available_ = keystroke->available();
    clipboard_ = std::make_shared<WaylandClipboard>(std::move(clipboard));
    input_ = keystroke;
}

platform::HookKey SessionBackends::hotkey_key() const {
    const Json value = settings_.get("hotkey", kDefaultHotkey);
    return hook_key_for(value.is_string() ? value.get<std::string>() : kDefaultHotkey);
}

std::chrono::milliseconds SessionBackends::max_take() const {
    const long long seconds =
        settings_.get_int("max_recording_seconds", DEFAULT_MAX_RECORDING_SECONDS);
    return std::chrono::seconds(seconds >= 1 ? seconds : DEFAULT_MAX_RECORDING_SECONDS);
}

HotkeyController::HookFactory SessionBackends::hook_factory() {
    if (!wayland_) {
        return platform::create_keyboard_hook;
    }
    return [this]() -> std::unique_ptr<platform::KeyboardHook> {
        platform::TriggerContext context;
        context.hotkey = [this] { return hotkey_key(); };
        context.toggle_mode = [this] {
            const Json mode = settings_.get("recording_mode", "hold");
            return mode.is_string() && mode.get<std::string>() == "toggle";
        };
        context.take_active = take_active_;
        context.max_take = [this] { return max_take(); };
        context.note = [this](const std::string& line) { log_.info("%s", line.c_str()); };
        platform::TriggerSourceHooks hooks;
        hooks.hotkey_setting = [this] {
            const Json value = settings_.get("hotkey", kDefaultHotkey);
            return value.is_string() ? value.get<std::string>() : std::string(kDefaultHotkey);
        };
        hooks.note = context.note;
        auto hook = std::make_unique<platform::TriggerHook>(
            std::move(context), platform::create_wayland_trigger_sources(hooks));
        trigger_hook_ = hook.get();
        return hook;
    };
}

std::string SessionBackends::hotkey_backend() const {
    if (!wayland_) {
        if (platform::is_windows()) {
            return "low-level keyboard hook";
        }
        return platform::is_linux() ? "XInput2 raw keys (X11)" : "Quartz event tap";
    }
    platform::TriggerHook* hook = trigger_hook_;
    if (hook == nullptr) {
        return "none";
    }
    std::string text = hook->active_sources();
    for (const std::string& failed : hook->failed_sources()) {
        text += " [unavailable: " + failed + "]";
    }
    return text;
}

bool SessionBackends::desktop_trigger_available() const {
    platform::TriggerHook* hook = trigger_hook_;
    if (!wayland_) {
        return true;
    }
    if (hook == nullptr) {
        return false;
    }
    const std::string active = hook->active_sources();
    return active != "none" && active.find("command line") != 0;
}

}  // namespace mirelo
