/*
 * Composes a dialog script around the caller's title and message, each turned into a literal so
 * that a quote in them cannot end the string early.
 */
#include "platform/portable/popups_script.h"

namespace mirelo::platform {

std::string applescript_string_literal(const std::string& text) {
    std::string literal = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') {
            literal += '\\';
        }
        literal += c;
    }
    literal += '"';
    return literal;
}

std::vector<std::string> osascript_dialog_arguments(const std::string& title,
                                                    const std::string& message, bool error) {
    std::string script = "display dialog " + applescript_string_literal(message) + " with title " +
                         applescript_string_literal(title) +
                         " buttons {\"OK\"} default button \"OK\"";
    if (error) {
        script += " with icon stop";
    }
    // The script is a single argument without shell quoting, so it has to reach osascript as an
    // argument list, not through a shell command line.
    return {"-e", script};
}

}  // namespace mirelo::platform
