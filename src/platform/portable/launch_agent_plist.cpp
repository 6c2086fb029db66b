/*
 * Builds both login registrations as plain strings; nothing here writes a file or reports an
 * error. Each builder appends fixed lines in order and sends the caller's values through the
 * escaper of its format: xml_escape for the property list, desktop_entry_string for a plain
 * desktop entry value. The Exec value takes two passes, quoting first and then
 * desktop_entry_string.
 */
#include "platform/portable/launch_agent_plist.h"

namespace mirelo::platform {

// Each input byte is looked at once, so the ampersand of a reference just written is not escaped
// again, while text that is already escaped gets a second layer. The bytes of a multi-byte UTF-8
// character match no case and pass unchanged.
std::string xml_escape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#x27;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string launch_agent_plist(const std::string& label, const std::string& exe_path,
                               const std::string& app_dir) {
    std::string out;
    out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out +=
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";
    out += "<plist version=\"1.0\">\n";
    out += "<dict>\n";
    out += "\t<key>Label</key>\n";
    out += "\t<string>" + xml_escape(label) + "</string>\n";
    out += "\t<key>ProgramArguments</key>\n";
    out += "\t<array>\n";
    // The path is one array element, so spaces in it do not split it into several arguments.
    out += "\t\t<string>" + xml_escape(exe_path) + "</string>\n";
    out += "\t</array>\n";
    out += "\t<key>RunAtLoad</key>\n";
    out += "\t<true/>\n";
    out += "\t<key>KeepAlive</key>\n";
    out += "\t<false/>\n";
    out += "\t<key>WorkingDirectory</key>\n";
    out += "\t<string>" + xml_escape(app_dir) + "</string>\n";
    out += "</dict>\n";
    out += "</plist>\n";
    return out;
}

// The backslash must be escaped along with the control characters: otherwise a value holding a
// backslash followed by "n" would read back as a line break.
std::string desktop_entry_string(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string desktop_entry_exec_argument(const std::string& argument) {
    // Quoting first (inside double quotes '"', '`', '$' and '\' take a backslash), then the
    // string-value escapes, which a reader undoes before it unquotes; "%" would start a field code.
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        if (c == '%') {
            quoted += '%';
        }
        quoted += c;
    }
    quoted += '"';
    // This pass doubles the backslashes the quoting added: "$" became "\$" and leaves as "\\$",
    // and a single backslash in the path ends up as four.
    return desktop_entry_string(quoted);
}

std::string xdg_autostart_entry(const std::string& exe_path, const std::string& app_dir) {
    std::string out = "[Desktop Entry]\n";
    out += "Type=Application\n";
    out += "Name=Mirelo\n";
    out += "Exec=" + desktop_entry_exec_argument(exe_path) + "\n";
    // Path is a plain string value, not a command line, so it gets no quotes; they would count as
    // part of the directory name.
    out += "Path=" + desktop_entry_string(app_dir) + "\n";
    out += "X-GNOME-Autostart-enabled=true\n";
    return out;
}

}  // namespace mirelo::platform
