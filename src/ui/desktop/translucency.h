#pragma once
// Whether the windows can be drawn translucent (rounded panels over the desktop). Without a
// compositing manager the see-through parts show black, so the windows then draw an opaque
// panel with square corners.

#include <optional>

namespace mirelo {

// Wayland compositors composite every window, and so do macOS and Windows; on X11 only a running
// compositing manager does. Asked each time, since a compositor can start or stop.
bool translucent_windows_shown();

// Forces the answer for tests and the screenshot scenes; nullopt asks the desktop again.
void force_translucent_windows(std::optional<bool> forced);

// The dynamic property, true on a window drawn opaque, through which the stylesheet squares its
// corners.
inline constexpr const char* OPAQUE_PROPERTY = "opaque";

}  // namespace mirelo
