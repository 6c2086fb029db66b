#include <memory>

#include "platform/linux/keyboard_hook_sway.h"
#include "platform/linux/sway_ipc.h"
#include "platform/remote_command.h"
#include "platform/wayland_session.h"

namespace mirelo::platform {

std::vector<std::unique_ptr<TriggerSource>> create_wayland_trigger_sources() {
    std::vector<std::unique_ptr<TriggerSource>> sources;
    if (sway::socket_path()) {
        sources.push_back(std::make_unique<sway::SwayBindingSource>());
    }
    sources.push_back(create_command_service_source());
    return sources;
}

bool keep_window_from_focus(const std::string& title) {
    if (!sway::socket_path()) {
        return false;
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
        sway::run_command("no_focus [title=\"^" + escaped + "$\"]");
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace mirelo::platform
