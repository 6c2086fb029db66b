// The states are added to the window's _NET_WM_STATE on a connection of its own, and the change
// is confirmed before returning, so the toolkit's connection (which reads the property and adds
// its own states when it maps the window) already sees it. Errors come back with the replies:
// through XCB a window that is gone costs nothing.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/taskbar.h"

namespace mirelo::platform {
namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

xcb_atom_t atom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_generic_error_t* error = nullptr;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, &error);
    std::free(error);
    const xcb_atom_t value = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
}

// The atoms the window's _NET_WM_STATE holds now.
std::vector<xcb_atom_t> current_states(xcb_connection_t* connection, xcb_window_t window,
                                       xcb_atom_t state) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, state, XCB_ATOM_ATOM, 0, 1024), &error);
    std::free(error);
    std::vector<xcb_atom_t> atoms;
    if (reply != nullptr && reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* values = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

void add_state(std::vector<xcb_atom_t>& states, xcb_atom_t added) {
    if (added == XCB_ATOM_NONE) {
        return;
    }
    for (const xcb_atom_t present : states) {
        if (present == added) {
            return;
        }
    }
    states.push_back(added);
}

}  // namespace

void keep_out_of_taskbars(std::uintptr_t x11_window) {
    const auto window = static_cast<xcb_window_t>(x11_window);
    if (window == XCB_WINDOW_NONE) {
        return;
    }
    const std::unique_ptr<xcb_connection_t, ConnectionCloser> connection(
        xcb_connect(nullptr, nullptr));
    if (xcb_connection_has_error(connection.get()) != 0) {
        return;
    }
    const xcb_atom_t state = atom(connection.get(), "_NET_WM_STATE");
    if (state == XCB_ATOM_NONE) {
        return;
    }
    std::vector<xcb_atom_t> states = current_states(connection.get(), window, state);
    add_state(states, atom(connection.get(), "_NET_WM_STATE_SKIP_TASKBAR"));
    add_state(states, atom(connection.get(), "_NET_WM_STATE_SKIP_PAGER"));
    const xcb_void_cookie_t changed = xcb_change_property_checked(
        connection.get(), XCB_PROP_MODE_REPLACE, window, state, XCB_ATOM_ATOM, 32,
        static_cast<std::uint32_t>(states.size()), states.data());
    std::free(xcb_request_check(connection.get(), changed));
}

}  // namespace mirelo::platform
