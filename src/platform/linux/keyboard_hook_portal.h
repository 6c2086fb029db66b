#pragma once
// The push-to-talk key through the desktop's GlobalShortcuts portal
// (org.freedesktop.portal.GlobalShortcuts): the program asks for one shortcut, "push-to-talk",
// the desktop binds a key to it (the user may be asked, and may change it later in the
// desktop's own settings), and reports Activated on press and Deactivated on release.
//
// The session token is fixed, so a desktop that names the binding after it keeps a key the user
// changed across restarts. The shortcut goes both in CreateSession's "shortcuts" option (some
// desktops only register those) and through BindShortcuts. When the portal leaves the bus and
// comes back, the session is made and bound again. Runs on the GUI thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/trigger_hook.h"

namespace mirelo::platform::portal {

inline constexpr const char* SHORTCUT_ID = "push-to-talk";
inline constexpr const char* SESSION_TOKEN = "mirelo";
// Modifier keys alone make poor portal shortcuts (one desktop fires them once, with a garbled
// name), and a lone typing key would be taken from every application: those ask for this chord.
inline constexpr const char* DEFAULT_TRIGGER = "CTRL+SHIFT+F9";

// The portal's trigger text for a key string of the `hotkey` setting.
std::string preferred_trigger_for(const std::string& key_str);

enum class BindState { binding, bound, refused, failed, portal_gone };

class GlobalShortcutsSource final : public TriggerSource {
  public:
    struct Hooks {
        std::function<std::string()> preferred_trigger;
        std::function<void(const std::string&)> note;  // a line for the log
    };
    explicit GlobalShortcutsSource(Hooks hooks);
    ~GlobalShortcutsSource() override;
    GlobalShortcutsSource(const GlobalShortcutsSource&) = delete;
    GlobalShortcutsSource& operator=(const GlobalShortcutsSource&) = delete;

    std::string name() const override { return "GlobalShortcuts portal"; }
    // True when the portal offers GlobalShortcuts; the binding itself completes later.
    bool start(Sink sink) override;
    void stop() override;
    bool is_alive() const override;
    std::string last_error() const override;

    BindState state() const;
    // The key the desktop bound, as it describes it ("Ctrl+Shift+F9"); empty until bound.
    std::string bound_trigger() const;

    class Client;

  private:
    Hooks hooks_;
    Client* client_ = nullptr;  // shared by the process, see the .cpp
    std::string error_;
};

}  // namespace mirelo::platform::portal
