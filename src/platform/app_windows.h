#pragma once
// Bringing this program's windows forward where the window system needs more than Qt's
// stays-on-top hint and activateWindow: macOS, for a program without a Dock icon. Nothing
// happens on other systems. Standard types only; neither call throws, failures are ignored.

#include <cstdint>

namespace mirelo::platform {

// Activates this application, ignoring other applications, so its windows (the settings
// window, a question) come in front of the frontmost application's.
void activate_this_application();

// Lifts the native window holding `native_view` (a widget's winId(): an NSView on macOS) to the
// floating level, so it stays above other applications' windows while they have the focus.
void float_window_above_others(std::uintptr_t native_view);

}  // namespace mirelo::platform
