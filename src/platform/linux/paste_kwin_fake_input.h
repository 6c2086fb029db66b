#pragma once
// The paste chord on KDE: KWin's fake-input protocol (org_kde_kwin_fake_input, version 4 for
// keyboard keys). KWin offers it only to programs whose desktop entry declares
// X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input.

#include <memory>

#include "platform/wayland_session.h"

namespace mirelo::platform {

// Null when the program was built without the protocol's files.
std::unique_ptr<PasteKeystroke> create_kwin_fake_input_keystroke();

}  // namespace mirelo::platform
