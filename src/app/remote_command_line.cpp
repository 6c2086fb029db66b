/*
 * Sends one push-to-talk edge to the running instance and turns the reply into an exit status,
 * with a Japanese reason on standard error unless the command was delivered. A refusal is looked
 * up separately in remote_refusal_message.
 */
#include "app/remote_command_line.h"

#include <QCoreApplication>

#include <cstdio>

#include "platform/remote_command.h"

namespace mirelo {

const char* remote_refusal_message(platform::EdgeOutcome refusal) {
    using platform::EdgeOutcome;
    switch (refusal) {
        case EdgeOutcome::already_recording:
            return "Mirelo は既に録音中です。";
        case EdgeOutcome::nothing_to_end:
            return "終了する録音がありません。";
        case EdgeOutcome::previous_take_stopping:
            return "前の録音を終了している途中のため、録音を開始しませんでした。もう一度試してくだ"
                   "さい。";
        case EdgeOutcome::not_started:
            return "録音を開始できませんでした。理由は Mirelo のログにあります。";
        case EdgeOutcome::too_late:
            return "Mirelo の応答が間に合わなかったため、このコマンドは実行されませんでした。";
        // These two have no text of their own and end at the paused message below. Naming them
        // instead of using a default lets compilers warn about a new outcome.
        case EdgeOutcome::acted:
        case EdgeOutcome::stopped:
            break;
    }
    return REMOTE_PAUSED_MESSAGE;
}

// `argc` is a reference because QCoreApplication keeps one, so it and `argv` must stay valid while
// the object lives.
int run_remote_command(platform::TriggerEdge edge, int& argc, char** argv) {
    // The bus connection wants an application object; no window is ever made.
    const QCoreApplication application(argc, argv);
    const platform::RemoteCommandResult result = platform::send_remote_command(edge);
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
        case Outcome::refused:
            std::fprintf(stderr, "%s\n", remote_refusal_message(result.refusal));
            return 1;
        case Outcome::failed:
            break;
    }
    std::fprintf(stderr, "%s%s\n", REMOTE_FAILED_MESSAGE, result.detail.c_str());
    return 1;
}

}  // namespace mirelo
