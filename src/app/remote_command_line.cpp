/*
 * Turns one command-line argument into a trigger edge, sends it and gives the outcome back as an
 * exit status. An empty result means the arguments are no remote command; this is decided before
 * any application object exists, so the caller can still construct its own. Every outcome but a
 * delivery prints one line on standard error and gives 1.
 */
#include "app/remote_command_line.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

#include "platform/remote_command.h"

namespace mirelo {

namespace {

std::optional<platform::TriggerEdge> edge_named(const char* argument) {
    if (std::strcmp(argument, "--ptt-down") == 0) {
        return platform::TriggerEdge::down;
    }
    if (std::strcmp(argument, "--ptt-up") == 0) {
        return platform::TriggerEdge::up;
    }
    if (std::strcmp(argument, "--toggle") == 0) {
        return platform::TriggerEdge::toggle;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> run_remote_command_line(int& argc, char** argv) {
    // argc counts the program name, so exactly one argument is accepted: `mirelo --toggle
    // --ptt-up` has argc 3 and is no command.
    if (argc != 2) {
        return std::nullopt;
    }
    const std::optional<platform::TriggerEdge> edge = edge_named(argv[1]);
    if (!edge) {
        return std::nullopt;
    }
    // The bus connection wants an application object; no window is ever made.
    const QCoreApplication application(argc, argv);
    const platform::RemoteCommandResult result = platform::send_remote_command(*edge);
    using Outcome = platform::RemoteCommandResult::Outcome;
    switch (result.outcome) {
        case Outcome::delivered:
            return 0;
        case Outcome::not_running:
            std::fprintf(stderr, "%s\n", REMOTE_NOT_RUNNING_MESSAGE);
            return 1;
        case Outcome::paused:
            std::fprintf(stderr, "%s\n", REMOTE_PAUSED_MESSAGE);
            return 1;
        case Outcome::failed:
            break;
    }
    std::fprintf(stderr, "%s%s\n", REMOTE_FAILED_MESSAGE, result.detail.c_str());
    return 1;
}

}  // namespace mirelo
