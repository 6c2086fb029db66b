// Launch at login on Linux: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/<id>.desktop
// (~/.config/autostart without XDG_CONFIG_HOME), which desktop sessions start at login.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "platform/launch_at_login.h"
#include "platform/portable/launch_agent_plist.h"

namespace mirelo::platform {
namespace {

std::filesystem::path config_home() {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    // An empty value fails this test as well, since its first character is the terminator, and
    // falls through to HOME.
    if (xdg != nullptr && *xdg == '/') {
        return xdg;
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0') {
        throw std::runtime_error("HOME is not set");
    }
    return std::filesystem::path(home) / ".config";
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Buffered bytes may fail only when they reach the disk, so flush before testing the stream.
    // The one test also covers a failed open, which leaves the stream in a failed state.
    out.flush();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace

// Exceptions derived from std::exception, from a missing HOME to a failed write, end up in
// result.error with ok left unset by this function. Enabling again rewrites the entry with the
// current paths; disabling without an entry succeeds. registration_path is filled in only when
// enabling.
LaunchAtLoginResult set_launch_at_login(bool enable, const std::string& exe_path,
                                        const std::string& app_dir) {
    LaunchAtLoginResult result;
    try {
        const auto folder = config_home() / "autostart";
        const auto entry = folder / (std::string(LAUNCH_AT_LOGIN_ID) + ".desktop");
        if (!enable) {
            if (std::filesystem::exists(entry)) {
                std::filesystem::remove(entry);
            }
        } else {
            std::filesystem::create_directories(folder);
            write_file(entry, xdg_autostart_entry(exe_path, app_dir));
            result.registration_path = entry.string();
        }
        result.ok = true;
    } catch (const std::exception& e) {
        result.error = e.what();
    }
    return result;
}

}  // namespace mirelo::platform
