// The frontmost application through AppKit's NSWorkspace, reached with the Objective-C runtime so
// the program needs no Objective-C sources. The target is kept as a process id: it needs no
// retain and release across threads, and NSRunningApplication finds the application by it again.
#include <stdexcept>
#include <string>

#include "platform/active_window.h"
#include "platform/macos/objc_runtime.h"

namespace mirelo::platform {
namespace {

constexpr unsigned long NS_APPLICATION_ACTIVATE_IGNORING_OTHER_APPS = 1UL << 1;

using objc::Id;

bool load_appkit() {
    static const bool loaded = objc::runtime() != nullptr && objc::load_framework(objc::APPKIT);
    return loaded;
}

Id frontmost_application() {
    if (!load_appkit()) {
        return nullptr;
    }
    Id workspace_class = objc::get_class("NSWorkspace");
    if (workspace_class == nullptr) {
        return nullptr;
    }
    Id workspace = objc::send<Id>(workspace_class, "sharedWorkspace");
    return workspace == nullptr ? nullptr : objc::send<Id>(workspace, "frontmostApplication");
}

int process_id(Id application) {
    return objc::send<int>(application, "processIdentifier");
}

}  // namespace

FocusTarget current_focus_target() {
    Id application = frontmost_application();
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
    Id running_class = objc::get_class("NSRunningApplication");
    if (running_class == nullptr) {
        throw std::runtime_error("NSRunningApplication がありません");
    }
    Id application = objc::send<Id, int>(
        running_class, "runningApplicationWithProcessIdentifier:", static_cast<int>(target));
    if (application == nullptr) {
        throw std::runtime_error("アプリケーションが終了しています (pid=" + std::to_string(target) +
                                 ")");
    }
    objc::send<objc::Bool, unsigned long>(
        application, "activateWithOptions:", NS_APPLICATION_ACTIVATE_IGNORING_OTHER_APPS);
    return true;
}

// Command+V pastes into every application, terminals included.
std::vector<std::string> focus_target_class_names(FocusTarget /*target*/) {
    return {};
}

}  // namespace mirelo::platform
