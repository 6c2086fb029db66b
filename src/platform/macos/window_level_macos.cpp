// [[view window] setLevel:NSFloatingWindowLevel] through the Objective-C runtime.
#include "platform/app_windows.h"
#include "platform/macos/objc_runtime.h"

namespace mirelo::platform {
namespace {

// NSFloatingWindowLevel, which AppKit defines as kCGFloatingWindowLevel (an NSInteger).
constexpr long NS_FLOATING_WINDOW_LEVEL = 3;

}  // namespace

void float_window_above_others(std::uintptr_t native_view) {
    if (native_view == 0 || objc::runtime() == nullptr || !objc::load_framework(objc::APPKIT)) {
        return;
    }
    objc::Id view = reinterpret_cast<objc::Id>(native_view);
    objc::Id window = objc::send<objc::Id>(view, "window");
    if (window == nullptr) {
        return;
    }
    objc::send<void, long>(window, "setLevel:", NS_FLOATING_WINDOW_LEVEL);
}

}  // namespace mirelo::platform
