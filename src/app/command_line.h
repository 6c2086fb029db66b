#pragma once
// What the arguments ask for, decided once before anything else happens. The options that only
// print something (--help, --version) and the model commands (--list-models, --download-model
// NAME) answer and end the process with no lock, no settings and no display; the push-to-talk
// commands (--ptt-down, --ptt-up, --toggle) are handed to the running instance. Qt's own options
// (-platform, -display ...) stay Qt's, and so does everything after "--". Anything else, or a
// second command, is refused with the usage: a mistyped desktop binding must not start the
// program or open its "already running" dialog.

#include <optional>
#include <string>
#include <vector>

#include "platform/trigger_hook.h"

namespace mirelo {

enum class InformationRequest { help, version };

struct ModelCommand {
    enum class Kind { list, download } kind = Kind::list;
    std::string model_name;  // --download-model's; empty when it was not given
};

struct CommandLine {
    enum class Kind { start, information, model, remote, usage_error } kind = Kind::start;
    InformationRequest information = InformationRequest::help;
    ModelCommand model;
    platform::TriggerEdge edge = platform::TriggerEdge::toggle;
    std::string error;  // for usage_error: which argument, and what is wrong with it
};

// Reads `arguments` (the program name excluded).
CommandLine parse_command_line(const std::vector<std::string>& arguments);

// The model command among `arguments`, none when the line asks for something else.
std::optional<ModelCommand> model_command(const std::vector<std::string>& arguments);

std::string help_text();
std::string version_text();

// The exit status of a command line the program refuses.
inline constexpr int USAGE_EXIT_STATUS = 2;

// For main: prints the help or the version to standard output and gives the exit status (0, or 1
// when it could not be written).
int answer_information_request(InformationRequest request);
// For main: prints why the line was refused and the usage to standard error; gives 2.
int refuse_command_line(const std::string& error);

}  // namespace mirelo
