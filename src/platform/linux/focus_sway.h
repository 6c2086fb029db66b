#pragma once
// The focus target on sway: the container id of the focused window, read from the tree over IPC,
// and focused again with "[con_id=N] focus".

#include <optional>
#include <string>

#include "platform/active_window.h"

namespace mirelo::platform::sway {

// The id of the focused node in a GET_TREE reply; nothing when no window has the focus.
std::optional<FocusTarget> focused_id_in_tree(const std::string& tree_json);

FocusTarget current_focus_target();
bool activate_focus_target(FocusTarget target);

}  // namespace mirelo::platform::sway
