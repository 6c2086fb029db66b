// One short connection to the compositor that lists its globals.
#include <wayland-client.h>

#include <cstdlib>
#include <cstring>

#include "platform/wayland_session.h"

namespace mirelo::platform {

namespace {

void on_global(void* data, wl_registry* /*registry*/, uint32_t /*name*/, const char* interface,
               uint32_t /*version*/) {
    auto* globals = static_cast<WaylandGlobals*>(data);
    if (std::strcmp(interface, "zwlr_data_control_manager_v1") == 0) {
        globals->data_control = true;
    } else if (std::strcmp(interface, "zwp_virtual_keyboard_manager_v1") == 0) {
        globals->virtual_keyboard = true;
    } else if (std::strcmp(interface, "org_kde_kwin_fake_input") == 0) {
        globals->kde_fake_input = true;
    } else if (std::strncmp(interface, "org_kde_kwin_", 13) == 0) {
        globals->kwin = true;
    }
}

// Has nothing to do, but libwayland aborts on an event whose listener entry is null.
void on_global_remove(void* /*data*/, wl_registry* /*registry*/, uint32_t /*name*/) {}

// libwayland keeps the pointer rather than a copy, so the listener has to outlive the registry.
const wl_registry_listener kListener = {on_global, on_global_remove};

}  // namespace

WaylandGlobals probe_wayland_globals() {
    WaylandGlobals globals;
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("WAYLAND_DISPLAY");
        globals.error = std::string("cannot connect to the Wayland display \"") +
                        (name != nullptr ? name : "wayland-0") + "\"";
        return globals;
    }
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kListener, &globals);
    // The server handles requests in order, so the globals have all been announced by the time the
    // roundtrip returns. The flags are complete only after that.
    if (wl_display_roundtrip(display) < 0) {
        globals.error = "the Wayland display did not answer";
    } else {
        globals.connected = true;
    }
    // The registry goes before its display, and both before `globals` leaves scope, as the
    // listener holds its address.
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return globals;
}

}  // namespace mirelo::platform
