// Systems without an X server (macOS, Windows): no keycode names an X keysym.
#include "platform/x11_keymap.h"

namespace mirelo::platform {

unsigned long x11_level0_keysym(std::uint32_t /*keycode*/) {
    return 0;
}

}  // namespace mirelo::platform
