// The display check on Linux, following the platform Qt will pick: QT_QPA_PLATFORM's list when it
// is set (each entry tried in turn), otherwise Wayland or X11, whichever the session has.
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/display.h"

namespace mirelo::platform {

// popups_display.cpp (kept apart: Xlib's macros clash with other headers).
bool x_display_answers();

namespace {

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool x_display_usable(std::vector<std::string>& reasons) {
    const std::string display = environment("DISPLAY");
    if (display.empty()) {
        reasons.emplace_back("DISPLAY is not set");
        return false;
    }
    if (!x_display_answers()) {
        reasons.push_back("the X display \"" + display + "\" cannot be opened");
        return false;
    }
    return true;
}

// A compositor's socket that exists counts: the connection itself is Qt's to make.
bool wayland_display_usable(std::vector<std::string>& reasons) {
    const std::string name = environment("WAYLAND_DISPLAY");
    if (name.empty()) {
        reasons.emplace_back("WAYLAND_DISPLAY is not set");
        return false;
    }
    std::string socket = name;
    if (name.front() != '/') {
        const std::string runtime_dir = environment("XDG_RUNTIME_DIR");
        if (runtime_dir.empty()) {
            reasons.push_back("the Wayland display \"" + name +
                              "\" needs XDG_RUNTIME_DIR, which is not set");
            return false;
        }
        socket = runtime_dir + "/" + name;
    }
    struct stat info {};
    if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        reasons.push_back("the Wayland display \"" + name + "\" does not exist (" + socket + ")");
        return false;
    }
    return true;
}

std::vector<std::string> platform_names(const std::string& list) {
    std::vector<std::string> names;
    std::string_view rest = list;
    while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        std::string_view entry = rest.substr(0, end);
        // "offscreen:size=800x600": the options after the colon do not change the platform.
        entry = entry.substr(0, entry.find(':'));
        if (!entry.empty()) {
            names.emplace_back(entry);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    return names;
}

std::string joined(const std::vector<std::string>& reasons) {
    std::string text = "no usable display: ";
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        text += (i == 0 ? "" : "; ") + reasons[i];
    }
    return text;
}

}  // namespace

std::string missing_display_reason() {
    std::vector<std::string> reasons;
    const std::vector<std::string> names = platform_names(environment("QT_QPA_PLATFORM"));
    if (names.empty()) {
        if (wayland_display_usable(reasons) || x_display_usable(reasons)) {
            return {};
        }
        return joined(reasons);
    }
    for (const std::string& name : names) {
        if (name == "xcb") {
            if (x_display_usable(reasons)) {
                return {};
            }
        } else if (name.rfind("wayland", 0) == 0) {
            if (wayland_display_usable(reasons)) {
                return {};
            }
        } else {
            // offscreen, minimal, eglfs, vnc ...: no display server of ours to look for.
            return {};
        }
    }
    return joined(reasons);
}

}  // namespace mirelo::platform
