#pragma once
// What the settings window needs from the rest of the program, as small replaceable pieces: the
// microphone list and the level-only test recording, the Groq key check, the global keyboard hook
// for the Windows hotkey capture, the key table of the keyboard-grab capture, the speech models'
// download and deletion, and the restart of the program (which the tray owns because it holds the
// single-instance lock). The controller builds the real ones; a window refuses to be built
// without them.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotkey/key_names.h"
#include "models/model_catalogue.h"
#include "models/model_download.h"
#include "platform/keyboard_hook.h"
#include "platform/portable/desktop_wording.h"
#include "settings/settings_manager.h"

namespace mirelo {

// A level-only recording: it opens the input stream and keeps the level figures, no samples.
class LevelCapture {
  public:
    virtual ~LevelCapture() = default;
    // Opens the stream on the device the settings name; throws when it cannot.
    virtual void start_recording() = 0;
    // Closes the stream without processing anything; throws when closing fails.
    virtual void stop_recording() = 0;
    // RMS of the latest block on the 16-bit sample scale; 0 before the first block.
    virtual double get_last_rms() const = 0;
};

// One usable microphone: its PortAudio index as of the listing (what the older, numeric form of
// the `microphone` setting holds) and its name (what the window stores).
struct MicrophoneChoice {
    int index = 0;
    std::string name;
};

class MicrophoneBackend {
  public:
    virtual ~MicrophoneBackend() = default;
    // The usable microphones, best first, after re-reading the system's device list (`force`:
    // the user asked for it, so even an unchanged-looking system is re-read); throws when
    // listing fails.
    virtual std::vector<MicrophoneChoice> get_devices(const SettingsSource& settings,
                                                      bool force) = 0;
    // A level capture that records from `microphone` (a device name, an index or null: the
    // system default) whatever the stored choice, and reads its other settings through
    // `settings`, which outlives it.
    virtual std::unique_ptr<LevelCapture> create_capture(const SettingsSource& settings,
                                                         const Json& microphone) = 0;
};

// Lists the models of Groq's OpenAI-compatible API with `api_key` as bearer; throws with the
// error text on any failure. Runs on a worker thread.
using GroqConnectionCheck = std::function<void(const std::string& api_key)>;

// The speech models' files, as models/model_download.h handles them: installing one (blocks;
// runs on a worker thread; throws models::ModelDownloadError), deleting one (throws with the
// reason), and the bytes of a partial download kept for resuming.
using ModelInstaller = std::function<std::filesystem::path(
    const models::ModelInfo&, const std::filesystem::path&, const models::DownloadOptions&)>;
using ModelRemover = std::function<void(const models::ModelInfo&, const std::filesystem::path&)>;
using PartialDownloadSize =
    std::function<std::uint64_t(const models::ModelInfo&, const std::filesystem::path&)>;

struct ModelFileServices {
    ModelInstaller install;
    ModelRemover remove;
    PartialDownloadSize partial_bytes;
};

class ModelDownloads;

// How long the global hotkey stays stopped once the user typed into the settings window.
enum class HotkeyPause {
    // Windows: the hook is left running.
    none,
    // X11 and Wayland: the program's own hook hears the window's keys, so it is stopped while the
    // window is open and started again when the window closes.
    while_window_open,
    // macOS: the hook cannot be started again reliably within the process; the program offers to
    // restart itself when the window closes.
    until_restart,
};

constexpr HotkeyPause hotkey_pause_of(platform::Desktop desktop) {
    switch (desktop) {
        case platform::Desktop::windows:
            return HotkeyPause::none;
        case platform::Desktop::macos:
            return HotkeyPause::until_restart;
        case platform::Desktop::linux_desktop:
            break;
    }
    return HotkeyPause::while_window_open;
}

struct SettingsWindowServices {
    std::shared_ptr<MicrophoneBackend> microphones;
    GroqConnectionCheck groq_check;
    std::function<std::unique_ptr<platform::KeyboardHook>()> create_hook;
    // Starts a new instance of the program; true when it started. Without it a restart fails.
    std::function<bool()> restart_process;
    // The hotkey capture takes one press from the global hook instead of grabbing the window's
    // keyboard (the controller sets it on Windows only); unset: the keyboard grab.
    std::optional<bool> capture_through_hook;
    // How the keyboard-grab capture names the key of a press from its native codes (the
    // controller's: the table of the system, on X11 over the server's keymap, as the global hook
    // names keys).
    std::optional<NativeKeyTable> capture_key_table;
    // The speech models' files.
    ModelFileServices model_files;
    // Opens a folder in the desktop's file manager; true when it opened. Unset: the desktop's
    // handler of file URLs.
    std::function<bool(const std::filesystem::path& folder)> open_folder;
    // The downloads the window shows and starts. The tray's host hands every window the same
    // one, so a download goes on after its window closed; unset: the window runs its own over
    // `model_files`, and a download still running stops with the window.
    std::shared_ptr<ModelDownloads> model_downloads;
    // The hotkey rule of the window; the desktop's own unless a test picks another.
    HotkeyPause hotkey_pause = hotkey_pause_of(platform::current_desktop());

    // The name of the first piece a window cannot do without that is unset, or null when none
    // is (the restart and the capture choice may stay unset).
    const char* missing_piece() const {
        if (!microphones) {
            return "microphones";
        }
        if (!groq_check) {
            return "groq_check";
        }
        if (!create_hook) {
            return "create_hook";
        }
        if (!capture_key_table) {
            return "capture_key_table";
        }
        if (!model_files.install) {
            return "model_files.install";
        }
        if (!model_files.remove) {
            return "model_files.remove";
        }
        if (!model_files.partial_bytes) {
            return "model_files.partial_bytes";
        }
        return nullptr;
    }
};

}  // namespace mirelo
