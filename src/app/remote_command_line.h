#pragma once
// The command line that drives a running instance: `mirelo --ptt-down`, `--ptt-up` and
// `--toggle` hand the push-to-talk edge to it (for desktops where a shortcut of the desktop runs
// a command) and end this process.

#include "platform/trigger_hook.h"

namespace mirelo {

// Not running, paused or unreachable: what the second process prints (on standard error). The
// running instance pauses its hotkey only while its settings window is open.
inline constexpr const char* REMOTE_NOT_RUNNING_MESSAGE =
    "Mirelo は起動していません。先に Mirelo を起動してください。";
inline constexpr const char* REMOTE_PAUSED_MESSAGE =
    "Mirelo のホットキーは設定画面を開いている間は停止しています。設定画面を閉じると使えるように"
    "なります。";
inline constexpr const char* REMOTE_FAILED_MESSAGE = "Mirelo に伝えられませんでした: ";

// What the second process prints when the running instance got the command and did not act.
const char* remote_refusal_message(platform::EdgeOutcome refusal);

// Hands `edge` to the running instance; the exit status is 0 when the command took effect, else 1
// with the reason on standard error. `argc`/`argv` go to the application object the bus needs.
int run_remote_command(platform::TriggerEdge edge, int& argc, char** argv);

}  // namespace mirelo
