#pragma once
// The focus target on sway: the container id of the focused window, read from the tree over IPC,
// and focused again with "[con_id=N] focus".

#include <optional>
#include <string>
#include <vector>

#include "platform/active_window.h"

namespace mirelo::platform::sway {

// The id of the focused node in a GET_TREE reply; nothing when no window has the focus.
std::optional<FocusTarget> focused_id_in_tree(const std::string& tree_json);

// The names the paste chord is chosen by for the window `target` in a GET_TREE reply (the focused
// window when `target` is 0): its app_id, or for an XWayland window the instance and class of its
// WM_CLASS. Empty when the window is not in the tree or carries no name.
std::vector<std::string> class_names_in_tree(const std::string& tree_json, FocusTarget target);

FocusTarget current_focus_target();
// class_names_in_tree over sway's current tree; empty when sway does not answer.
std::vector<std::string> focus_target_class_names(FocusTarget target);
bool activate_focus_target(FocusTarget target);

}  // namespace mirelo::platform::sway
