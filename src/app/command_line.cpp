/*
 * Turns the program's arguments into one CommandLine value and writes the texts that answer or
 * refuse them. parse_command_line tries each argument first as one of the program's own commands,
 * then as a model download, then as a Qt option, and what fits none of these ends the parse with a
 * usage error. Qt options are checked and stepped over but leave no trace in the result. The
 * parser itself prints nothing: help, version and error texts go out through the two functions at
 * the end, which return an exit status.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#ifndef MIRELO_VERSION
#error "MIRELO_VERSION is set by the build"
#endif

namespace mirelo {

namespace {

// Qt's own options: these with a value (also written -name=value) and these without one. Each
// may also be written with two dashes.
constexpr std::array<std::string_view, 14> QT_OPTIONS_WITH_VALUE = {
    "platform",      "platformpluginpath",
    "platformtheme", "plugin",
    "qmljsdebugger", "qwindowgeometry",
    "qwindowicon",   "qwindowtitle",
    "session",       "display",
    "geometry",      "style",
    "stylesheet",    "name"};
constexpr std::array<std::string_view, 4> QT_FLAGS = {"reverse", "widgetcount", "nograb", "dograb"};

// "platform" for "-platform" or "--platform" (and for "-platform=xcb", with `value` set).
std::string_view qt_option_name(std::string_view argument, std::optional<std::string_view>& value) {
    // A lone "-", an empty string or a word without a dash gives an empty name, which is in
    // neither table, so the parser refuses it.
    if (argument.size() < 2 || argument[0] != '-') {
        return {};
    }
    argument.remove_prefix(argument.rfind("--", 0) == 0 ? 2 : 1);
    // For "--platform=xcb" the name is "platform" and the value "xcb". "-platform=" still sets
    // `value`, to an empty view, so it counts as having one. Both views point into the caller's
    // string.
    const std::size_t equals = argument.find('=');
    if (equals != std::string_view::npos) {
        value = argument.substr(equals + 1);
        argument = argument.substr(0, equals);
    }
    return argument;
}

bool is_one_of(std::string_view name, const auto& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// The program's own commands by their spelling.
std::optional<CommandLine> own_command(std::string_view argument) {
    CommandLine line;
    if (argument == "-h" || argument == "--help") {
        line.kind = CommandLine::Kind::information;
        line.information = InformationRequest::help;
    } else if (argument == "-v" || argument == "--version") {
        line.kind = CommandLine::Kind::information;
        line.information = InformationRequest::version;
    } else if (argument == "--list-models") {
        line.kind = CommandLine::Kind::model;
        line.model.kind = ModelCommand::Kind::list;
    } else if (argument == "--ptt-down" || argument == "--ptt-up" || argument == "--toggle") {
        line.kind = CommandLine::Kind::remote;
        line.edge = argument == "--ptt-down" ? platform::TriggerEdge::down
                    : argument == "--ptt-up" ? platform::TriggerEdge::up
                                             : platform::TriggerEdge::toggle;
    } else {
        return std::nullopt;
    }
    return line;
}

// The message carries neither program name nor newline; refuse_command_line adds them.
CommandLine usage_error(std::string error) {
    CommandLine line;
    line.kind = CommandLine::Kind::usage_error;
    line.error = std::move(error);
    return line;
}

}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& arguments) {
    constexpr std::string_view DOWNLOAD = "--download-model";
    CommandLine command;
    std::string command_spelling;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // Must come before the option checks, which would refuse "--" as an unrecognized option. A
        // command found earlier is still returned.
        if (argument == "--") {
            break;  // what follows is not for this program
        }
        std::optional<CommandLine> found = own_command(argument);
        // The prefix is compared with its "=", so "--download-models" does not match and is
        // refused further down.
        if (!found &&
            (argument == DOWNLOAD || argument.rfind(std::string(DOWNLOAD) + "=", 0) == 0)) {
            found = CommandLine{};
            found->kind = CommandLine::Kind::model;
            found->model.kind = ModelCommand::Kind::download;
            if (argument != DOWNLOAD) {
                // The spelling is 16 characters long, so the name starts at 17, just after the
                // "=".
                found->model.model_name = argument.substr(DOWNLOAD.size() + 1);
            } else if (i + 1 < arguments.size() && !arguments[i + 1].starts_with('-')) {
                // Advancing `i` consumes the name, which would otherwise be refused as an
                // unexpected argument. A following word with a dash is not taken:
                // "--download-model --toggle" ends as two commands.
                found->model.model_name = arguments[++i];
            }
        }
        if (found) {
            // Kind start means that no command has been found yet, so this relies on a new
            // CommandLine having that kind. Repeating a command, as in "--toggle --toggle", is
            // refused too.
            if (command.kind != CommandLine::Kind::start) {
                return usage_error("only one option at a time: '" + command_spelling + "' and '" +
                                   argument + "'");
            }
            command = *found;
            command_spelling = argument;
            continue;
        }
        std::optional<std::string_view> value;
        const std::string_view qt_name = qt_option_name(argument, value);
        // A flag written with a value, such as "-reverse=1", falls through to the error at the end
        // of the loop.
        if (is_one_of(qt_name, QT_FLAGS) && !value) {
            continue;
        }
        if (is_one_of(qt_name, QT_OPTIONS_WITH_VALUE)) {
            if (!value && i + 1 >= arguments.size()) {
                return usage_error("option '" + argument + "' needs a value");
            }
            // "-style fusion" skips "fusion" as well, while "-style=fusion" skips nothing more.
            // The skipped word is not examined, so in "-name --toggle" the second word is a value
            // and not a command.
            i += value ? 0 : 1;
            continue;
        }
        return usage_error(argument.starts_with('-') ? "unrecognized option '" + argument + "'"
                                                     : "unexpected argument '" + argument + "'");
    }
    return command;
}

// A usage error also gives nullopt, so a caller that must tell it from a normal start needs
// parse_command_line.
std::optional<ModelCommand> model_command(const std::vector<std::string>& arguments) {
    const CommandLine line = parse_command_line(arguments);
    if (line.kind != CommandLine::Kind::model) {
        return std::nullopt;
    }
    return line.model;
}

std::string help_text() {
    return "Usage: mirelo [OPTION]\n"
           "Push-to-talk Japanese dictation from the system tray. Hold the hotkey (right Alt by\n"
           "default) and speak; when you let go, the recording is sent to a cloud speech-to-text\n"
           "service and the cleaned Japanese text is pasted into the focused application.\n"
           "\n"
           "  -h, --help     print this help and exit\n"
           "  -v, --version  print the version and exit\n"
           "  --ptt-down     start a take in the running instance (bind it to a key press)\n"
           "  --ptt-up       end the take (bind it to the key's release)\n"
           "  --toggle       start a take, or end the one running\n"
           "  --list-models  list the speech models for recognition on this computer, and\n"
           "                 which of them are downloaded\n"
           "  --download-model NAME\n"
           "                 download and install that model (resumes an interrupted download;\n"
           "                 honours https_proxy, HTTPS_PROXY, no_proxy and HF_ENDPOINT)\n"
           "\n"
           "Without an option the program starts in the tray (one instance per user).\n"
           "Settings: ~/.velquin/settings.json   Log: ~/.velquin/velquin.log\n"
           "The manual page mirelo(1) lists the settings you may add by hand.\n";
}

std::string version_text() {
    return std::string("mirelo ") + MIRELO_VERSION + "\n";
}

namespace {

// The flush matters because fwrite may only fill the buffer; a full disk behind a redirected
// stream can show up first in fflush.
bool write_all(std::FILE* stream, const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}

}  // namespace

int answer_information_request(InformationRequest request) {
    const std::string text = request == InformationRequest::help ? help_text() : version_text();
    return write_all(stdout, text) ? 0 : 1;
}

int refuse_command_line(const std::string& error) {
    write_all(stderr, "mirelo: " + error + "\n\n" + help_text());
    return USAGE_EXIT_STATUS;
}

}  // namespace mirelo
