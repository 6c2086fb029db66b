#pragma once
// What the rest of the program may ask of the operating system. Standard C++ types only, so the
// Windows layer builds without Qt. Facilities with a larger surface have headers of their own in
// this directory (keyboard_hook.h, synthetic_input.h, ...).

namespace mirelo::platform {

// The program's branches test only this: Windows, or the other branch (macOS, served on Linux by
// the Linux implementations).
constexpr bool is_windows() {
#ifdef _WIN32
    return true;
#else
    return false;
#endif
}

constexpr bool is_macos() {
#ifdef __APPLE__
    return true;
#else
    return false;
#endif
}

constexpr bool is_linux() {
#ifdef __linux__
    return true;
#else
    return false;
#endif
}

}  // namespace mirelo::platform
