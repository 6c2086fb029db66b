#include <glob.h>
#include <wordexp.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/desktop_trigger_reach.h"
#include "platform/linux/keyboard_hook_portal.h"
#include "platform/linux/keyboard_hook_sway.h"
#include "platform/linux/sway_ipc.h"
#include "platform/trigger_hook.h"

namespace mirelo::platform {
namespace {

constexpr std::uint32_t GET_CONFIG = 9;
// Includes may include again; a loop or a deep tree stops here.
constexpr int MAX_INCLUDE_DEPTH = 4;
constexpr std::size_t MAX_CONFIG_BYTES = 1 << 20;

std::string read_small_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::string text(MAX_CONFIG_BYTES, '\0');
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return text;
}

// sway answers GET_CONFIG with its main file only; bindings often live in included files
// (config.d), so those are read here as sway would expand them (~, variables, globs).
std::string with_included_files(const std::string& text, int depth) {
    if (depth >= MAX_INCLUDE_DEPTH) {
        return text;
    }
    std::string result = text;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 8, "include ") != 0) {
            continue;
        }
        wordexp_t words{};
        if (wordexp(line.c_str() + start + 8, &words, WRDE_NOCMD) != 0) {
            continue;
        }
        for (std::size_t i = 0; i < words.we_wordc; ++i) {
            glob_t found{};
            if (glob(words.we_wordv[i], 0, nullptr, &found) == 0) {
                for (std::size_t j = 0; j < found.gl_pathc; ++j) {
                    result +=
                        "\n" + with_included_files(read_small_file(found.gl_pathv[j]), depth + 1);
                }
            }
            globfree(&found);
        }
        wordfree(&words);
    }
    return result;
}

// The config sway loaded last; nothing when sway cannot be asked (then the binding is trusted).
std::optional<std::string> sway_config_text(const std::string& socket) {
    if (socket.empty()) {
        return std::nullopt;
    }
    try {
        sway::IpcConnection connection;
        connection.open(socket);
        const nlohmann::json reply =
            nlohmann::json::parse(connection.request(GET_CONFIG, ""), nullptr, false);
        if (reply.is_object() && reply.contains("config") && reply["config"].is_string()) {
            return with_included_files(reply["config"].get<std::string>(), 0);
        }
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

DesktopTriggerReach portal_reach(const portal::GlobalShortcutsSource& source) {
    switch (source.state()) {
        case portal::BindState::binding:
            return DesktopTriggerReach::settling;
        case portal::BindState::bound:
            return DesktopTriggerReach::reaches;
        case portal::BindState::refused:
        case portal::BindState::failed:
        case portal::BindState::portal_gone:
            break;
    }
    return DesktopTriggerReach::unreachable;
}

}  // namespace

DesktopTriggerCheck desktop_trigger_reach(const KeyboardHook& hook) {
    const auto* triggers = dynamic_cast<const TriggerHook*>(&hook);
    if (triggers == nullptr) {
        return {DesktopTriggerReach::reaches, false};
    }
    return desktop_trigger_reach_of(triggers->sources());
}

DesktopTriggerCheck desktop_trigger_reach_of(const std::vector<const TriggerSource*>& sources) {
    DesktopTriggerCheck check;
    for (const TriggerSource* source : sources) {
        if (!source->is_alive()) {
            continue;
        }
        if (const auto* shortcuts = dynamic_cast<const portal::GlobalShortcutsSource*>(source)) {
            const DesktopTriggerReach reach = portal_reach(*shortcuts);
            if (reach == DesktopTriggerReach::reaches) {
                return {reach, false};
            }
            if (reach == DesktopTriggerReach::settling) {
                check.reach = reach;
            }
        } else if (const auto* sway = dynamic_cast<const sway::SwayBindingSource*>(source)) {
            const std::optional<std::string> config = sway_config_text(sway->socket());
            if (!config || sway_config_binds_program(*config)) {
                return {DesktopTriggerReach::reaches, false};
            }
            check.sway_without_bindings = true;
        }
    }
    return check;
}

}  // namespace mirelo::platform
