#include "app/command_line.h"

#include <cstdio>
#include <string_view>

#ifndef MIRELO_VERSION
#error "MIRELO_VERSION is set by the build"
#endif

namespace mirelo {

std::optional<InformationRequest> information_request(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            break;
        }
        if (argument == "-h" || argument == "--help") {
            return InformationRequest::help;
        }
        if (argument == "-v" || argument == "--version") {
            return InformationRequest::version;
        }
    }
    return std::nullopt;
}

std::optional<ModelCommand> model_command(const std::vector<std::string>& arguments) {
    constexpr std::string_view DOWNLOAD = "--download-model";
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            break;
        }
        if (argument == "--list-models") {
            return ModelCommand{ModelCommand::Kind::list, {}};
        }
        if (argument == DOWNLOAD) {
            const bool named = i + 1 < arguments.size() && arguments[i + 1] != "--";
            return ModelCommand{ModelCommand::Kind::download, named ? arguments[i + 1] : ""};
        }
        if (argument.rfind(std::string(DOWNLOAD) + "=", 0) == 0) {
            return ModelCommand{ModelCommand::Kind::download, argument.substr(DOWNLOAD.size() + 1)};
        }
    }
    return std::nullopt;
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

std::optional<int> answer_information_request(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    const auto request = information_request(arguments);
    if (!request) {
        return std::nullopt;
    }
    const std::string text = *request == InformationRequest::help ? help_text() : version_text();
    const bool written =
        std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    return written ? 0 : 1;
}

}  // namespace mirelo
