#pragma once
// The running instance's command service on the user's session bus: a second start with
// --ptt-down, --ptt-up or --toggle hands the edge to the running program and ends. Standard types
// only.

#include <memory>
#include <string>

#include "platform/trigger_hook.h"

namespace mirelo::platform {

inline constexpr const char* COMMAND_SERVICE_NAME = "com.mirelo.app";
inline constexpr const char* COMMAND_OBJECT_PATH = "/com/mirelo/app";
inline constexpr const char* COMMAND_INTERFACE = "com.mirelo.app.PushToTalk";

struct RemoteCommandResult {
    // delivered: the command started or ended a take; refused: it reached the program, which
    // did not act, for `refusal`.
    enum class Outcome { delivered, not_running, paused, refused, failed };
    Outcome outcome = Outcome::failed;
    std::string detail;  // the bus's reason, for the failures
    EdgeOutcome refusal = EdgeOutcome::acted;
};

// Sends `edge` to the running instance and waits at most 8 s for what became of it; the instance
// drops the command when its turn comes too late to answer within that time. Needs an application
// object of Qt (a QCoreApplication is enough).
RemoteCommandResult send_remote_command(TriggerEdge edge);

// The source that serves the commands in the running instance (Linux; null elsewhere).
std::unique_ptr<TriggerSource> create_command_service_source();

}  // namespace mirelo::platform
