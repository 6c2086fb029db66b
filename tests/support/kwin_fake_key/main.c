/* kwin_fake_key: presses and releases keys in KWin through its fake-input protocol, as a
 * keyboard would, for the KDE rig. Arguments, in order:
 *   p:CODE  press the evdev key CODE (29 KEY_LEFTCTRL, 42 KEY_LEFTSHIFT, 67 KEY_F9)
 *   r:CODE  release it
 *   s:MS    wait MS milliseconds
 * Exit status 2 when KWin does not offer the protocol to this program. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input *fake_input;

static void on_global(void *data, struct wl_registry *registry, uint32_t name,
                      const char *interface, uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void on_global_remove(void *data, struct wl_registry *registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener listener = {on_global, on_global_remove};

int main(int argc, char **argv) {
    struct wl_display *display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "kwin_fake_key: no Wayland display\n");
        return 1;
    }
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &listener, NULL);
    wl_display_roundtrip(display);
    if (fake_input == NULL) {
        fprintf(stderr, "kwin_fake_key: org_kde_kwin_fake_input (version 4) not offered\n");
        return 2;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "kwin_fake_key", "test rig keyboard");
    for (int i = 1; i < argc; i++) {
        const char kind = argv[i][0];
        const long value = strtol(argv[i] + 2, NULL, 10);
        if (kind == 'p' || kind == 'r') {
            org_kde_kwin_fake_input_keyboard_key(
                fake_input, (uint32_t)value,
                kind == 'p' ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_roundtrip(display);
        } else if (kind == 's') {
            wl_display_roundtrip(display);
            usleep((useconds_t)value * 1000);
        } else {
            fprintf(stderr, "kwin_fake_key: unknown action %s\n", argv[i]);
            return 3;
        }
    }
    wl_display_roundtrip(display);
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
