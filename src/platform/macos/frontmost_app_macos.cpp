// The frontmost application through AppKit's NSWorkspace, reached with the Objective-C runtime so
// the program needs no Objective-C sources. The target is kept as a process id: it needs no
// retain and release across threads, and NSRunningApplication finds the application by it again.
#include <dlfcn.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <stdexcept>
#include <string>

#include "platform/active_window.h"

namespace mirelo::platform {
namespace {

constexpr unsigned long NS_APPLICATION_ACTIVATE_IGNORING_OTHER_APPS = 1UL << 1;

bool load_appkit() {
    static void* const handle =
        dlopen("/System/Library/Frameworks/AppKit.framework/AppKit", RTLD_LAZY | RTLD_GLOBAL);
    return handle != nullptr;
}

id send(id receiver, const char* selector) {
    using Fn = id (*)(id, SEL);
    return reinterpret_cast<Fn>(objc_msgSend)(receiver, sel_registerName(selector));
}

id frontmost_application() {
    if (!load_appkit()) {
        return nullptr;
    }
    id workspace_class = reinterpret_cast<id>(objc_getClass("NSWorkspace"));
    if (workspace_class == nullptr) {
        return nullptr;
    }
    id workspace = send(workspace_class, "sharedWorkspace");
    return workspace == nullptr ? nullptr : send(workspace, "frontmostApplication");
}

int process_id(id application) {
    using Fn = int (*)(id, SEL);
    return reinterpret_cast<Fn>(objc_msgSend)(application, sel_registerName("processIdentifier"));
}

}  // namespace

FocusTarget current_focus_target() {
    id application = frontmost_application();
    if (application == nullptr) {
        return 0;
    }
    const int pid = process_id(application);
    return pid > 0 ? static_cast<FocusTarget>(pid) : 0;
}

bool activate_focus_target(FocusTarget target) {
    if (target == 0) {
        return false;
    }
    if (!load_appkit()) {
        throw std::runtime_error("AppKit を読み込めません");
    }
    id running_class = reinterpret_cast<id>(objc_getClass("NSRunningApplication"));
    if (running_class == nullptr) {
        throw std::runtime_error("NSRunningApplication がありません");
    }
    using ByPid = id (*)(id, SEL, int);
    id application = reinterpret_cast<ByPid>(objc_msgSend)(
        running_class, sel_registerName("runningApplicationWithProcessIdentifier:"),
        static_cast<int>(target));
    if (application == nullptr) {
        throw std::runtime_error("アプリケーションが終了しています (pid=" + std::to_string(target) +
                                 ")");
    }
    using Activate = bool (*)(id, SEL, unsigned long);
    reinterpret_cast<Activate>(objc_msgSend)(application, sel_registerName("activateWithOptions:"),
                                             NS_APPLICATION_ACTIVATE_IGNORING_OTHER_APPS);
    return true;
}

// Command+V pastes into every application, terminals included.
std::vector<std::string> focus_target_class_names(FocusTarget /*target*/) {
    return {};
}

}  // namespace mirelo::platform
