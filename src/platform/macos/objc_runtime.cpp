/*
 * Looks up the three libobjc entry points and hands them out only as a complete set, so one null
 * test on runtime() is enough before classes are looked up or messages are sent.
 */
#include "platform/macos/objc_runtime.h"

#include <dlfcn.h>

namespace mirelo::platform::objc {
namespace {

Runtime load_runtime() {
    Runtime rt;
    void* library = dlopen("/usr/lib/libobjc.A.dylib", RTLD_LAZY | RTLD_GLOBAL);
    if (library == nullptr) {
        return rt;
    }
    rt.get_class = reinterpret_cast<Id (*)(const char*)>(dlsym(library, "objc_getClass"));
    rt.register_selector =
        reinterpret_cast<Sel (*)(const char*)>(dlsym(library, "sel_registerName"));
    rt.msg_send = dlsym(library, "objc_msgSend");
    return rt;
}

}  // namespace

const Runtime* runtime() {
    // The static is initialised once, even with several threads calling. A failed load is kept as
    // well and not tried again.
    static const Runtime rt = load_runtime();
    const bool complete =
        rt.get_class != nullptr && rt.register_selector != nullptr && rt.msg_send != nullptr;
    return complete ? &rt : nullptr;
}

bool load_framework(const char* path) {
    return dlopen(path, RTLD_LAZY | RTLD_GLOBAL) != nullptr;
}

Id get_class(const char* name) {
    const Runtime* rt = runtime();
    return rt == nullptr ? nullptr : rt->get_class(name);
}

}  // namespace mirelo::platform::objc
