#pragma once
// The Wayland desktop session: how the program tells it from an X11 session, what the compositor
// offers for the paste, and the backends that replace the X11 hook, XTest and QClipboard there
// (an X11 client sees no key of a native Wayland window, and its XTest keys never arrive).
// Standard types only.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/synthetic_input.h"
#include "platform/trigger_hook.h"

namespace mirelo::platform {

// A Wayland session: WAYLAND_DISPLAY set, or XDG_SESSION_TYPE "wayland" (null: unset).
bool wayland_session_from(const char* wayland_display, const char* session_type);
// The session of this process (always false off Linux).
bool is_wayland_session();

// In a Wayland session where QT_QPA_PLATFORM is not set, asks Qt for its wayland platform (xcb
// stays the fallback). Call before the Qt application object exists.
void prefer_wayland_qt_platform();

// The globals of the compositor that the paste can use.
struct WaylandGlobals {
    bool connected = false;
    std::string error;              // why no connection
    bool data_control = false;      // zwlr_data_control_manager_v1 (sway, Hyprland, KWin)
    bool virtual_keyboard = false;  // zwp_virtual_keyboard_manager_v1 (wlroots)
    bool kde_fake_input = false;    // org_kde_kwin_fake_input (KWin)
    bool kwin = false;              // some other KWin global: the compositor is KWin
};
WaylandGlobals probe_wayland_globals();

// Plain text on the Wayland clipboard, checked by reading it back through the same protocol.
class TextClipboard {
  public:
    virtual ~TextClipboard() = default;
    // Throws std::runtime_error when the text did not become the clipboard's content.
    virtual void set_text(const std::string& utf8_text) = 0;
    // The same for the primary selection; throws std::runtime_error likewise.
    virtual void set_primary_text(const std::string& utf8_text) = 0;
    virtual std::string name() const = 0;
};
std::unique_ptr<TextClipboard> create_wayland_clipboard();

// The paste chord on Wayland; `available()` false means the compositor offers no way to send it,
// and the text stays on the clipboard for the user's own Ctrl+V.
class PasteKeystroke : public SyntheticInput {
  public:
    virtual std::string name() const = 0;
    virtual bool available() const = 0;
};
// The wtype command line that sends `chord` (Command+V, which no Linux window knows, as Ctrl+V).
std::vector<std::string> wtype_command_for(PasteChord chord);
std::unique_ptr<PasteKeystroke> create_wayland_paste_keystroke(const WaylandGlobals& globals);
// Why KWin keeps its fake input from this program: the desktop entry it wants, by the path of
// `executable`.
std::string kwin_fake_input_refusal(const std::string& executable);

// What the trigger sources ask of the program.
struct TriggerSourceHooks {
    std::function<std::string()> hotkey_setting;   // the `hotkey` key string, read when binding
    std::function<void(const std::string&)> note;  // a line for the log
};

// The trigger sources of this session, most specific first: the desktop's own (the
// GlobalShortcuts portal, sway IPC) and the command line, which works everywhere.
std::vector<std::unique_ptr<TriggerSource>> create_wayland_trigger_sources(
    const TriggerSourceHooks& hooks);

// The key the desktop bound for push-to-talk, as it describes it, and whether it can change it
// in its own settings; empty when no desktop source bound one.
std::string desktop_bound_trigger(const KeyboardHook& hook);

// The names the paste chord is chosen by for the window `target` recorded at the press (see
// current_focus_target): its app_id or WM_CLASS as the compositor reports it (sway); empty where
// the compositor does not tell.
std::vector<std::string> wayland_focus_target_class_names(std::uint64_t target);

// Asks a compositor that focuses new windows not to focus the window titled `title` (sway:
// no_focus). False when the compositor has no such request or refused it.
bool keep_window_from_focus(const std::string& title);

}  // namespace mirelo::platform
