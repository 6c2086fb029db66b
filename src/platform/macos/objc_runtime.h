#pragma once
// The Objective-C runtime, reached at run time (libobjc through dlopen), so the macOS code needs
// neither Objective-C sources nor Apple's headers and compiles on every system.

namespace mirelo::platform::objc {

using Id = void*;
using Sel = void*;

struct Runtime {
    Id (*get_class)(const char* name) = nullptr;
    Sel (*register_selector)(const char* name) = nullptr;
    void* msg_send = nullptr;  // objc_msgSend, cast to each method's own signature
};

// The runtime, or null where there is none (not macOS).
const Runtime* runtime();

// Loads a framework (its full path) so its classes are known; false when it cannot be loaded.
bool load_framework(const char* path);

inline constexpr const char* APPKIT = "/System/Library/Frameworks/AppKit.framework/AppKit";

// The class named `name`, or null (also without a runtime).
Id get_class(const char* name);

// Sends `selector` to `receiver`; R and Args must be the method's own return and argument types.
// Only call with a runtime present.
template <typename R, typename... Args>
R send(Id receiver, const char* selector, Args... args) {
    const Runtime& rt = *runtime();
    using Method = R (*)(Id, Sel, Args...);
    return reinterpret_cast<Method>(rt.msg_send)(receiver, rt.register_selector(selector), args...);
}

// Objective-C's BOOL: bool on arm64, signed char on x86_64.
#if defined(__aarch64__)
using Bool = bool;
#else
using Bool = signed char;
#endif

}  // namespace mirelo::platform::objc
