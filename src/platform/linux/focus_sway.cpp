/*
 * Answers focus questions from sway's window tree: each call fetches a fresh GET_TREE reply over a
 * new IPC connection, parses it and searches it depth first. The functions taking the tree as text
 * do the searching without any connection, and the others put read_tree in front of them. Id 0
 * stands for no window throughout. The two queries turn an exception into an empty answer, whereas
 * activate_focus_target lets one from read_tree reach its caller.
 */
#include "platform/linux/focus_sway.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/linux/sway_ipc.h"

namespace mirelo::platform::sway {

namespace {

// Depth-first search that stops at the first focused node with an id, tiled children before
// floating ones. A discarded parse result is not an object and so gives nothing.
std::optional<FocusTarget> find_focused(const nlohmann::json& node) {
    if (!node.is_object()) {
        return std::nullopt;
    }
    if (node.value("focused", false) && node.contains("id") && node["id"].is_number_unsigned()) {
        // Outputs and workspaces take the focus too when they are empty; only windows count.
        const std::string type = node.value("type", std::string());
        if (type == "con" || type == "floating_con") {
            return node["id"].get<FocusTarget>();
        }
        // The focused node is a workspace or an output, so no window has the focus and the search
        // below it is given up.
        return std::nullopt;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (node.contains(children) && node[children].is_array()) {
            for (const auto& child : node[children]) {
                if (auto found = find_focused(child)) {
                    return found;
                }
            }
        }
    }
    return std::nullopt;
}

// The pointer returned points into `node`'s tree and is valid only as long as that tree lives.
const nlohmann::json* find_by_id(const nlohmann::json& node, FocusTarget target) {
    if (!node.is_object()) {
        return nullptr;
    }
    if (node.contains("id") && node["id"].is_number_unsigned() &&
        node["id"].get<FocusTarget>() == target) {
        return &node;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        if (node.contains(children) && node[children].is_array()) {
            for (const auto& child : node[children]) {
                if (const nlohmann::json* found = find_by_id(child, target)) {
                    return found;
                }
            }
        }
    }
    return nullptr;
}

// Guards against a missing key, a null and a value of another type alike, where get<std::string>()
// would throw on the last two.
std::string string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object() || !object.contains(key) || !object[key].is_string()) {
        return {};
    }
    return object[key].get<std::string>();
}

std::vector<std::string> names_of_window(const nlohmann::json& window) {
    // A native Wayland window has an app_id (null for an XWayland one, which has its WM_CLASS
    // under window_properties instead).
    if (std::string app_id = string_member(window, "app_id"); !app_id.empty()) {
        return {app_id};
    }
    std::vector<std::string> names;
    if (window.contains("window_properties")) {
        const nlohmann::json& properties = window["window_properties"];
        // The instance goes first and the class second; either is left out when empty, so the list
        // holds zero to two names.
        for (const char* key : {"instance", "class"}) {
            if (std::string name = string_member(properties, key); !name.empty()) {
                names.push_back(std::move(name));
            }
        }
    }
    return names;
}

// Throws when there is no socket path; the callers that want an empty answer catch it.
std::string read_tree() {
    const std::optional<std::string> path = socket_path();
    if (!path) {
        throw std::runtime_error("SWAYSOCK is not set");
    }
    IpcConnection connection;
    connection.open(*path);
    return connection.request(GET_TREE, {});
}

}  // namespace

std::optional<FocusTarget> focused_id_in_tree(const std::string& tree_json) {
    return find_focused(nlohmann::json::parse(tree_json, nullptr, false));
}

std::vector<std::string> class_names_in_tree(const std::string& tree_json, FocusTarget target) {
    // With exceptions turned off, bad JSON yields a discarded value in which both searches find
    // nothing.
    const nlohmann::json tree = nlohmann::json::parse(tree_json, nullptr, false);
    if (target == 0) {
        // Target 0 asks for the focused window, found in the same tree as its names, so the focus
        // cannot move between the two lookups.
        target = find_focused(tree).value_or(0);
        if (target == 0) {
            return {};
        }
    }
    const nlohmann::json* window = find_by_id(tree, target);
    return window != nullptr ? names_of_window(*window) : std::vector<std::string>{};
}

std::vector<std::string> focus_target_class_names(FocusTarget target) {
    try {
        return class_names_in_tree(read_tree(), target);
    } catch (const std::exception&) {
        return {};
    }
}

FocusTarget current_focus_target() {
    try {
        return focused_id_in_tree(read_tree()).value_or(0);
    } catch (const std::exception&) {
        return 0;
    }
}

bool activate_focus_target(FocusTarget target) {
    // False means no command was sent: there was no target, or it already has the focus. An empty
    // optional never equals a target, so the command does go out when nothing is focused.
    if (target == 0 || focused_id_in_tree(read_tree()) == target) {
        return false;
    }
    // For target 12 the command reads "[con_id=12] focus".
    run_command("[con_id=" + std::to_string(target) + "] focus");
    return true;
}

}  // namespace mirelo::platform::sway
