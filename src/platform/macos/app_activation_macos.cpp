// [NSApp activateIgnoringOtherApps:YES] through the Objective-C runtime.
#include "platform/app_windows.h"
#include "platform/macos/objc_runtime.h"

namespace mirelo::platform {

void activate_this_application() {
    // The runtime is tested first because objc::send dereferences it without a check, and AppKit
    // must be loaded before its class can be looked up.
    if (objc::runtime() == nullptr || !objc::load_framework(objc::APPKIT)) {
        return;
    }
    objc::Id application_class = objc::get_class("NSApplication");
    if (application_class == nullptr) {
        return;
    }
    objc::Id application = objc::send<objc::Id>(application_class, "sharedApplication");
    if (application == nullptr) {
        return;
    }
    // The argument has to be exactly BOOL's type, which differs by processor.
    objc::send<void, objc::Bool>(application, "activateIgnoringOtherApps:", objc::Bool{1});
}

}  // namespace mirelo::platform
