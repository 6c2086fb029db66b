// The WM_CLASS of the focus target on X11. The window may be gone by the time of the paste, so
// this asks through XCB, whose errors come back with the reply: through Xlib, a BadWindow error
// would reach the process-wide error handler, which by default ends the program.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/active_window.h"

namespace mirelo::platform {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using ConnectionHandle = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

template <typename Reply>
using ReplyHandle = std::unique_ptr<Reply, decltype(&std::free)>;

// The reply of `fetch` (which takes the error out-parameter), owned; an error is dropped, since
// every caller treats a failed request as "nothing known".
template <typename Fetch>
auto fetch_reply(Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = fetch(&error);
    std::free(error);
    return ReplyHandle<std::remove_pointer_t<decltype(reply)>>(reply, &std::free);
}

// The strings of a WM_CLASS value: NUL-terminated, instance name first, then class name.
std::vector<std::string> split_class(const char* data, int length) {
    std::vector<std::string> names;
    std::string current;
    for (int i = 0; i < length; ++i) {
        if (data[i] == '\0') {
            if (!current.empty()) {
                names.push_back(current);
            }
            current.clear();
        } else {
            current.push_back(data[i]);
        }
    }
    if (!current.empty()) {
        names.push_back(current);
    }
    return names;
}

std::vector<std::string> wm_class_of(xcb_connection_t* connection, xcb_window_t window) {
    const auto reply = fetch_reply([&](xcb_generic_error_t** error) {
        return xcb_get_property_reply(
            connection,
            xcb_get_property(connection, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            error);
    });
    if (!reply || reply->format != 8) {
        return {};
    }
    return split_class(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       xcb_get_property_value_length(reply.get()));
}

// The parent of `window`, or none at the root or when the window is gone.
xcb_window_t parent_of(xcb_connection_t* connection, xcb_window_t window) {
    const auto reply = fetch_reply([&](xcb_generic_error_t** error) {
        return xcb_query_tree_reply(connection, xcb_query_tree(connection, window), error);
    });
    if (!reply || reply->root == window) {
        return XCB_WINDOW_NONE;
    }
    return reply->parent;
}

xcb_window_t input_focus(xcb_connection_t* connection) {
    const auto reply = fetch_reply([&](xcb_generic_error_t** error) {
        return xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), error);
    });
    // None and PointerRoot (1) name no window.
    if (!reply || reply->focus <= XCB_INPUT_FOCUS_POINTER_ROOT) {
        return XCB_WINDOW_NONE;
    }
    return reply->focus;
}

}  // namespace

std::vector<std::string> focus_target_class_names(FocusTarget target) {
    const ConnectionHandle connection(xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return {};
    }
    xcb_window_t window =
        target != 0 ? static_cast<xcb_window_t>(target) : input_focus(connection.get());
    // The focus may sit on a child of the program's top-level window, which carries WM_CLASS;
    // a handful of levels covers every toolkit.
    for (int level = 0; level < 8 && window != XCB_WINDOW_NONE; ++level) {
        std::vector<std::string> names = wm_class_of(connection.get(), window);
        if (!names.empty()) {
            return names;
        }
        window = parent_of(connection.get(), window);
    }
    return {};
}

}  // namespace mirelo::platform
