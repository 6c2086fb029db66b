/*
 * Assembles the Wayland trigger sources and answers focus questions by choosing a backend for the
 * running desktop. The choice hangs on whether a sway socket path is set: with one, sway's IPC is
 * used; without one, focus return goes to KWin and class names stay empty. The portal and command
 * sources are added in either case.
 */
#include <memory>

#include "platform/linux/focus_kwin.h"
#include "platform/linux/focus_sway.h"
#include "platform/linux/keyboard_hook_portal.h"
#include "platform/linux/keyboard_hook_sway.h"
#include "platform/linux/sway_ipc.h"
#include "platform/remote_command.h"
#include "platform/wayland_session.h"

namespace mirelo::platform {

std::vector<std::unique_ptr<TriggerSource>> create_wayland_trigger_sources(
    const TriggerSourceHooks& hooks) {
    std::vector<std::unique_ptr<TriggerSource>> sources;
    portal::GlobalShortcutsSource::Hooks portal_hooks;
    // Captures a copy of the hooks, since the source may call this after the reference parameter
    // is gone. The setting is read at each call, and an unset hook counts as an empty setting.
    portal_hooks.preferred_trigger = [hooks] {
        return portal::preferred_trigger_for(hooks.hotkey_setting ? hooks.hotkey_setting() : "");
    };
    portal_hooks.note = hooks.note;
    sources.push_back(std::make_unique<portal::GlobalShortcutsSource>(std::move(portal_hooks)));
    if (sway::socket_path()) {
        sources.push_back(std::make_unique<sway::SwayBindingSource>());
    }
    sources.push_back(create_command_service_source());
    return sources;
}

std::string desktop_bound_trigger(const KeyboardHook& hook) {
    const auto* triggers = dynamic_cast<const TriggerHook*>(&hook);
    if (triggers == nullptr) {
        return {};
    }
    // A portal source that is not alive is passed over; without a live one the result is empty.
    for (const TriggerSource* source : triggers->sources()) {
        if (const auto* shortcuts = dynamic_cast<const portal::GlobalShortcutsSource*>(source)) {
            if (shortcuts->is_alive()) {
                return shortcuts->bound_trigger();
            }
        }
    }
    return {};
}

std::vector<std::string> wayland_focus_target_class_names(std::uint64_t target) {
    return sway::socket_path() ? sway::focus_target_class_names(target)
                               : std::vector<std::string>{};
}

bool keep_window_from_focus(const std::string& title) {
    if (!sway::socket_path()) {
        return kwin::return_focus_from(title);
    }
    std::string escaped;
    for (char c : title) {
        // A regular expression inside a double-quoted criteria value.
        if (std::string_view("\\^$.|?*+()[]{}\"").find(c) != std::string_view::npos) {
            escaped += '\\';
        }
        escaped += c;
    }
    try {
        // The anchors make the rule match the whole title only: the title "a.b" is sent as ^a\.b$,
        // so a window called "axb" is not affected.
        sway::run_command("no_focus [title=\"^" + escaped + "$\"]");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace mirelo::platform
