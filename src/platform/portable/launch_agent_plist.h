#pragma once
// The texts of the login registrations, built without touching the system so that every form can
// be checked on any machine: the launch agent property list and the XDG autostart desktop entry.
// Standard C++ only.

#include <string>

namespace mirelo::platform {

// "&", "<", ">", '"' and "'" as XML character references.
std::string xml_escape(const std::string& text);

// The launch agent property list: Label, ProgramArguments (the executable), RunAtLoad true,
// KeepAlive false, WorkingDirectory; tab-indented, ending with a line break.
std::string launch_agent_plist(const std::string& label, const std::string& exe_path,
                               const std::string& app_dir);

// One argument of a desktop entry's Exec key: always double-quoted, with the quoting and the
// string-value escapes of the Desktop Entry rules ("%" doubled).
std::string desktop_entry_exec_argument(const std::string& argument);
// A string value of a desktop entry (backslash, newline, tab and carriage return escaped).
std::string desktop_entry_string(const std::string& value);

// The XDG autostart entry that starts the executable in its directory at login.
std::string xdg_autostart_entry(const std::string& exe_path, const std::string& app_dir);

}  // namespace mirelo::platform
