/*
 * Chooses the clipboard, the paste keystroke and the hotkey listener that suit the desktop
 * session, and describes the choice in words. The constructor decides once whether this is
 * Wayland, and the other methods branch on that. hook_factory returns a function that builds a new
 * listener on each call; on Linux that listener owns a TriggerHook, while this object keeps only a
 * weak reference to the latest one for its status methods. The callbacks handed out capture
 * `this`, so the object must outlive the hooks and sources built with them.
 */
#include "app/session_backends.h"

#include "hotkey/trigger_key.h"
#include "platform/platform.h"
#include "platform/remote_command.h"
#include "platform/wayland_session.h"

#include <stdexcept>

namespace mirelo {

namespace {

constexpr const char* kPortalNote =
    "このキーはデスクトップのショートカットとして登録されています。デスクトップのキーボード設定で"
    "変更できます（ここで選んだキーは、次に登録するときの希望として伝えます）。";
constexpr const char* kSwayNote =
    "sway では、設定ファイルの bindsym で割り当てたキー（nop mirelo-ptt-down と、--release 付きの "
    "nop mirelo-ptt-up）で録音します。";
constexpr const char* kCommandLineNote =
    "このデスクトップではホットキーを Mirelo が直接受け取れません。デスクトップの設定 → キーボード "
    "→ "
    "ショートカットで、コマンド「mirelo --toggle」を実行するショートカットを追加してください。";

// The controller's listener: the shared trigger hook, kept while the controller keeps this.
class ListenerOfSharedHook final : public platform::KeyboardHook {
  public:
    explicit ListenerOfSharedHook(std::shared_ptr<platform::TriggerHook> hook)
        : hook_(std::move(hook)) {}
    // Stops the hook explicitly, since a status query may hold another reference at that moment
    // and dropping this one would not end it.
    ~ListenerOfSharedHook() override { hook_->stop(); }
    bool start(KeyHandler on_press, KeyHandler on_release) override {
        return hook_->start(std::move(on_press), std::move(on_release));
    }
    void stop() override { hook_->stop(); }
    bool is_alive() const override { return hook_->is_alive(); }
    bool knows_alt_gr() const override { return hook_->knows_alt_gr(); }
    std::string last_error() const override { return hook_->last_error(); }

  private:
    std::shared_ptr<platform::TriggerHook> hook_;
};

// The X11 listener: the XInput2 hook watches the key itself, and the command service beside it
// takes `mirelo --toggle` and friends (bound to a mouse button, a pedal or a desktop shortcut).
// Both feed the same handlers; the hook's health is what the controller watches and restarts.
class KeyHookWithCommandLine final : public platform::KeyboardHook {
  public:
    KeyHookWithCommandLine(std::unique_ptr<platform::KeyboardHook> keys,
                           std::unique_ptr<platform::KeyboardHook> commands)
        : keys_(std::move(keys)), commands_(std::move(commands)) {}
    ~KeyHookWithCommandLine() override { KeyHookWithCommandLine::stop(); }
    bool start(KeyHandler on_press, KeyHandler on_release) override {
        // A command line that cannot register (no session bus) leaves the hotkey working.
        commands_->start(on_press, on_release);
        // The handlers were copied for the command service above and may be moved only now, at
        // their last use. The result is that of the key hook alone.
        return keys_->start(std::move(on_press), std::move(on_release));
    }
    void stop() override {
        keys_->stop();
        commands_->stop();
    }
    bool is_alive() const override { return keys_->is_alive(); }
    bool knows_alt_gr() const override { return keys_->knows_alt_gr(); }
    std::string last_error() const override { return keys_->last_error(); }

  private:
    std::unique_ptr<platform::KeyboardHook> keys_;
    std::unique_ptr<platform::KeyboardHook> commands_;
};

// The Wayland clipboard behind the paste controller's seam.
class WaylandClipboard final : public Clipboard {
  public:
    explicit WaylandClipboard(std::unique_ptr<platform::TextClipboard> clipboard)
        : clipboard_(std::move(clipboard)) {}
    void set_text(const std::string& utf8_text) override { clipboard_->set_text(utf8_text); }
    // Shift+Insert pastes the primary selection in the xterm family.
    void set_primary_selection(const std::string& utf8_text) override {
        clipboard_->set_primary_text(utf8_text);
    }

  private:
    std::unique_ptr<platform::TextClipboard> clipboard_;
};

}  // namespace

SessionBackends::SessionBackends(const SettingsSource& settings, std::function<bool()> take_active,
                                 std::function<bool()> recording)
    : settings_(settings),
      take_active_(std::move(take_active)),
      recording_(std::move(recording)),
      wayland_(platform::is_wayland_session()) {
    // Away from Wayland only the name is set here; no clipboard or keystroke object is created.
    if (!wayland_) {
        paste_name_ = platform::is_linux() ? "XTest Ctrl+V, Qt clipboard" : "system default";
        return;
    }
    const platform::WaylandGlobals globals = platform::probe_wayland_globals();
    auto clipboard = platform::create_wayland_clipboard();
    std::shared_ptr<platform::PasteKeystroke> keystroke =
        platform::create_wayland_paste_keystroke(globals);
    // The name has to be read before the clipboard is moved into its wrapper below, as the local
    // pointer is null after that.
    paste_name_ = clipboard->name() + " + " + keystroke->name();
    keystroke_available_ = keystroke->available();
    clipboard_ = std::make_shared<WaylandClipboard>(std::move(clipboard));
    input_ = keystroke;
}

std::vector<std::string> SessionBackends::focus_target_class_names(
    platform::FocusTarget target) const {
    return wayland_ ? platform::wayland_focus_target_class_names(target)
                    : platform::focus_target_class_names(target);
}

// Reads the setting at each call instead of keeping a copy. A stored value that is not a string
// gives the default key.
platform::HookKey SessionBackends::hotkey_key() const {
    const Json value = settings_.stored(keys::hotkey);
    return hook_key_for(value.is_string() ? value.get<std::string>() : keys::hotkey.fallback);
}

std::chrono::milliseconds SessionBackends::max_take() const {
    const long long seconds = settings_.value(keys::max_recording_seconds);
    // A limit below one second is replaced by the default, not raised to 1: 0 and -5 both give the
    // default, while 90 gives 90,000 milliseconds.
    return std::chrono::seconds(seconds >= 1 ? seconds : keys::max_recording_seconds.fallback);
}

// Hands over functions instead of values, so the hook can ask for the present key, mode and limit
// whenever it needs them.
platform::TriggerContext SessionBackends::trigger_context() {
    platform::TriggerContext context;
    context.hotkey = [this] { return hotkey_key(); };
    context.toggle_mode = [this] {
        const Json mode = settings_.get("recording_mode", "hold");
        // Only the exact text "toggle" turns this on; any other value, including one that is not a
        // string, leaves it off.
        return mode.is_string() && mode.get<std::string>() == "toggle";
    };
    context.take_active = take_active_;
    context.recording = recording_;
    context.max_take = [this] { return max_take(); };
    // The line is passed as an argument, not as the format, so a percent sign in it is printed as
    // it stands.
    context.note = [this](const std::string& line) { log_.info("%s", line.c_str()); };
    return context;
}

std::shared_ptr<platform::TriggerHook> SessionBackends::make_trigger_hook(
    std::vector<std::unique_ptr<platform::TriggerSource>> sources) {
    auto hook = std::make_shared<platform::TriggerHook>(trigger_context(), std::move(sources));
    // Guards the replacement of the reference against trigger_hook(), which may run on another
    // thread. A later hook takes the place of the earlier one in the status texts.
    std::lock_guard lock(hook_mutex_);
    trigger_hook_ = hook;
    return hook;
}

HotkeyController::HookFactory SessionBackends::hook_factory() {
    if (!wayland_) {
        // Windows and macOS get the platform's hook directly, so no TriggerHook is recorded for
        // them and the status methods must do without one.
        if (!platform::is_linux()) {
            return platform::create_keyboard_hook;
        }
        return [this]() -> std::unique_ptr<platform::KeyboardHook> {
            std::vector<std::unique_ptr<platform::TriggerSource>> sources;
            // The command service is the only trigger source on X11; the key itself is watched by
            // the separate keyboard hook created below.
            sources.push_back(platform::create_command_service_source());
            return std::make_unique<KeyHookWithCommandLine>(
                platform::create_keyboard_hook(),
                std::make_unique<ListenerOfSharedHook>(make_trigger_hook(std::move(sources))));
        };
    }
    return [this]() -> std::unique_ptr<platform::KeyboardHook> {
        platform::TriggerSourceHooks hooks;
        // The sources get the hotkey as its stored text, while the trigger context gives the hook
        // the key parsed from the same setting. Both fall back to the same default.
        hooks.hotkey_setting = [this] {
            const Json value = settings_.stored(keys::hotkey);
            return value.is_string() ? value.get<std::string>()
                                     : std::string(keys::hotkey.fallback);
        };
        hooks.note = [this](const std::string& line) { log_.info("%s", line.c_str()); };
        return std::make_unique<ListenerOfSharedHook>(
            make_trigger_hook(platform::create_wayland_trigger_sources(hooks)));
    };
}

// Builds a line such as "XInput2 raw keys (X11), A [unavailable: B]" on X11 when source A runs and
// B failed; on Wayland the active sources stand alone at the front. Windows and macOS return early
// with a fixed name.
std::string SessionBackends::hotkey_backend() const {
    if (!wayland_ && !platform::is_linux()) {
        return platform::is_windows() ? "low-level keyboard hook" : "Quartz event tap";
    }
    const std::shared_ptr<platform::TriggerHook> hook = trigger_hook();
    std::string text = wayland_ ? "" : "XInput2 raw keys (X11)";
    if (!hook) {
        // Without a live hook X11 still names its key watcher, which does not depend on the
        // trigger sources.
        return wayland_ ? "none" : text;
    }
    const std::string active = hook->active_sources();
    if (wayland_) {
        text = active;
    } else if (active != "none") {
        text += ", " + active;
    }
    for (const std::string& failed : hook->failed_sources()) {
        text += " [unavailable: " + failed + "]";
    }
    return text;
}

// The returned pointer keeps the hook alive while the caller uses it, even if the controller drops
// its listener meanwhile. It is null before the first hook is made and after the last owner has
// gone.
std::shared_ptr<platform::TriggerHook> SessionBackends::trigger_hook() const {
    std::lock_guard lock(hook_mutex_);
    return trigger_hook_.lock();
}

// Goes from the most specific answer to the most general: a key the desktop has bound, then the
// sway bindings, then the advice to add a shortcut that runs a command. That advice also appears
// while no hook is alive.
std::optional<DesktopHotkeyNote> SessionBackends::hotkey_note() const {
    if (!wayland_) {
        return std::nullopt;
    }
    const std::shared_ptr<platform::TriggerHook> hook = trigger_hook();
    if (hook) {
        const std::string bound = platform::desktop_bound_trigger(*hook);
        if (!bound.empty()) {
            return DesktopHotkeyNote{bound, kPortalNote};
        }
        // Searches inside the text, so sway is also found when it is named beside other sources.
        if (hook->active_sources().find("sway") != std::string::npos) {
            return DesktopHotkeyNote{{}, kSwayNote};
        }
    }
    return DesktopHotkeyNote{{}, kCommandLineNote};
}

std::optional<platform::DesktopTriggerCheck> SessionBackends::desktop_trigger_check() const {
    const std::shared_ptr<platform::TriggerHook> hook = trigger_hook();
    // No live hook means there is nothing to ask, so the answer is empty; that includes Windows
    // and macOS.
    if (!hook) {
        return std::nullopt;
    }
    return platform::desktop_trigger_reach(*hook);
}

}  // namespace mirelo
