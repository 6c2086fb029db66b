#pragma once
// The options that only print something: --help and --version answer and end the process before
// anything else happens (no lock, no settings, no display), and so do the model commands
// (--list-models, --download-model NAME). Every other argument is left to Qt, which has options
// of its own (-platform, -display ...).

#include <optional>
#include <string>
#include <vector>

namespace mirelo {

enum class InformationRequest { help, version };

// The first of -h/--help and -v/--version among `arguments` (the program name excluded), up to a
// "--"; none when neither is there.
std::optional<InformationRequest> information_request(const std::vector<std::string>& arguments);

struct ModelCommand {
    enum class Kind { list, download } kind = Kind::list;
    std::string model_name;  // --download-model's; empty when it was not given
};

// --list-models or --download-model NAME (also --download-model=NAME) among `arguments`, up to a
// "--"; none when neither is there.
std::optional<ModelCommand> model_command(const std::vector<std::string>& arguments);

std::string help_text();
std::string version_text();

// For main: prints the answer to standard output and gives the exit status (0, or 1 when it
// could not be written), or none when the program should start.
std::optional<int> answer_information_request(int argc, char** argv);

}  // namespace mirelo
