#pragma once
// The per-user launch agent: ~/Library/LaunchAgents/<id>.plist, loaded at once with launchctl.

#include <filesystem>
#include <string>

#include "platform/launch_at_login.h"

namespace mirelo::platform {

// Enabling writes the property list (replacing an earlier one) and runs "launchctl load <file>";
// disabling runs "launchctl unload <file>" and deletes the file, or does nothing when there is
// none. launchctl is found on PATH; its output and status are not examined.
LaunchAtLoginResult apply_launch_agent(bool enable, const std::filesystem::path& home,
                                       const std::string& exe_path, const std::string& app_dir);

}  // namespace mirelo::platform
