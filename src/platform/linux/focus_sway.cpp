#include "platform/linux/focus_sway.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/linux/sway_ipc.h"

namespace mirelo::platform::sway {

namespace {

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

FocusTarget current_focus_target() {
    try {
        return focused_id_in_tree(read_tree()).value_or(0);
    } catch (const std::exception&) {
        return 0;
    }
}

bool activate_focus_target(FocusTarget target) {
    if (target == 0 || focused_id_in_tree(read_tree()) == target) {
        return false;
    }
    run_command("[con_id=" + std::to_string(target) + "] focus");
    return true;
}

}  // namespace mirelo::platform::sway
