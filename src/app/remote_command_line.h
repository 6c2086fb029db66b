#pragma once
// The command line that drives a running instance: `mirelo --ptt-down`, `--ptt-up` and
// `--toggle` hand the push-to-talk edge to it (for desktops where a shortcut of the desktop runs
// a command) and end this process.

#include <optional>
#include <string>

namespace mirelo {

// Not running, paused or unreachable: what the second process prints (on standard error). The
// running instance pauses its hotkey only while its settings window is open.
inline constexpr const char* REMOTE_NOT_RUNNING_MESSAGE =
    "Mirelo は起動していません。先に Mirelo を起動してください。";
inline constexpr const char* REMOTE_PAUSED_MESSAGE =
    "Mirelo のホットキーは設定画面を開いている間は停止しています。設定画面を閉じると使えるように"
    "なります。";
inline constexpr const char* REMOTE_FAILED_MESSAGE = "Mirelo に伝えられませんでした: ";

// The exit status when the arguments are one of the commands (0 delivered, 1 otherwise); nothing
// when they are not, and the program starts as usual.
std::optional<int> run_remote_command_line(int& argc, char** argv);

}  // namespace mirelo
