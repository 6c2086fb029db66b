// The accessibility trust through ApplicationServices, loaded at run time so a missing framework
// or symbol simply counts as trusted instead of stopping the program.
#include <dlfcn.h>

#include "platform/accessibility.h"

namespace mirelo::platform {
namespace {

using CFTypeRef = const void*;
using CFAllocatorRef = const void*;
using CFStringRef = const void*;
using CFDictionaryRef = const void*;
using CFIndex = long;
constexpr unsigned int K_CF_STRING_ENCODING_UTF8 = 0x08000100;

void* load(const char* path) {
    return dlopen(path, RTLD_LAZY | RTLD_GLOBAL);
}

// T must be a pointer type, since a null library gives nullptr. Callers can therefore look symbols
// up without testing the load first, and one null test per symbol covers both failures.
template <typename T>
T symbol(void* library, const char* name) {
    return library == nullptr ? nullptr : reinterpret_cast<T>(dlsym(library, name));
}

}  // namespace

// False comes only from the system's own answer: a key string or dictionary that cannot be created
// also ends in true.
bool accessibility_trusted(bool prompt) {
    void* services =
        load("/System/Library/Frameworks/ApplicationServices.framework/ApplicationServices");
    void* foundation = load("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation");
    if (!prompt) {
        auto is_trusted = symbol<unsigned char (*)()>(services, "AXIsProcessTrusted");
        return is_trusted == nullptr || is_trusted() != 0;
    }
    auto is_trusted_with =
        symbol<unsigned char (*)(CFDictionaryRef)>(services, "AXIsProcessTrustedWithOptions");
    auto make_string = symbol<CFStringRef (*)(CFAllocatorRef, const char*, unsigned int)>(
        foundation, "CFStringCreateWithCString");
    auto make_dictionary =
        symbol<CFDictionaryRef (*)(CFAllocatorRef, const void**, const void**, CFIndex, const void*,
                                   const void*)>(foundation, "CFDictionaryCreate");
    auto release = symbol<void (*)(CFTypeRef)>(foundation, "CFRelease");
    // kCFBooleanTrue is a variable that holds a pointer, so dlsym gives the variable's address and
    // it is dereferenced when used. The two callback tables below are structs, whose address is
    // itself the argument wanted.
    auto boolean_true = symbol<CFTypeRef*>(foundation, "kCFBooleanTrue");
    auto key_callbacks = symbol<const void*>(foundation, "kCFTypeDictionaryKeyCallBacks");
    auto value_callbacks = symbol<const void*>(foundation, "kCFTypeDictionaryValueCallBacks");
    if (is_trusted_with == nullptr || make_string == nullptr || make_dictionary == nullptr ||
        release == nullptr || boolean_true == nullptr || key_callbacks == nullptr ||
        value_callbacks == nullptr) {
        return true;
    }
    CFStringRef key = make_string(nullptr, "AXTrustedCheckOptionPrompt", K_CF_STRING_ENCODING_UTF8);
    if (key == nullptr) {
        return true;
    }
    const void* keys[] = {key};
    const void* values[] = {*boolean_true};
    CFDictionaryRef options =
        make_dictionary(nullptr, keys, values, 1, key_callbacks, value_callbacks);
    // The answer is an unsigned char, not a C++ bool, hence the comparison with 0.
    const bool trusted = options == nullptr || is_trusted_with(options) != 0;
    // Both Create functions hand their result to the caller, so the dictionary and the key are
    // each released once, after the check that reads them. The value is a shared constant and is
    // not released.
    if (options != nullptr) {
        release(options);
    }
    release(key);
    return trusted;
}

}  // namespace mirelo::platform
