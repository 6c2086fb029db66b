// Systems without Wayland sessions: nothing to offer, and is_wayland_session() is false there.
#include <stdexcept>

#include "platform/remote_command.h"
#include "platform/wayland_session.h"

namespace mirelo::platform {

// Every flag keeps its false default and error stays empty, so no reason accompanies the missing
// connection.
WaylandGlobals probe_wayland_globals() {
    return {};
}

std::unique_ptr<TextClipboard> create_wayland_clipboard() {
    return nullptr;
}

// Null rather than an object whose available() is false, so test the pointer before calling
// available().
std::unique_ptr<PasteKeystroke> create_wayland_paste_keystroke(const WaylandGlobals&) {
    return nullptr;
}

// The list is empty and holds no null entries, so a loop over it does nothing.
std::vector<std::unique_ptr<TriggerSource>> create_wayland_trigger_sources(
    const TriggerSourceHooks&) {
    return {};
}

std::string desktop_bound_trigger(const KeyboardHook&) {
    return {};
}

std::vector<std::string> wayland_focus_target_class_names(std::uint64_t) {
    return {};
}

bool keep_window_from_focus(const std::string&) {
    return false;
}

RemoteCommandResult send_remote_command(TriggerEdge) {
    // The outcome is named because a default-built result would say failed.
    return {RemoteCommandResult::Outcome::not_running, "no command service on this system"};
}

std::unique_ptr<TriggerSource> create_command_service_source() {
    return nullptr;
}

}  // namespace mirelo::platform
