// Text delivery on Wayland. The clipboard goes through the data-control protocol (wl-copy), which
// needs no focused window: Qt's clipboard from a tray program without the focus is silently
// ignored by the compositor while Qt itself reads the new text back as if it had worked, so the
// result is checked through the same protocol (wl-paste). The chord goes through the
// virtual-keyboard protocol where the compositor offers it: the program's own keyboard with the
// standard keymap, or wtype when no standard keymap can be built here (wtype's keymap numbers
// only the keys it sends, and GTK 3 applications do not paste on its chord).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/launch_at_login.h"
#include "platform/linux/helper_process.h"
#include "platform/linux/paste_kwin_fake_input.h"
#include "platform/linux/paste_virtual_keyboard.h"
#include "platform/wayland_session.h"

namespace mirelo::platform {

namespace {

using namespace std::chrono_literals;

constexpr auto kCopyLimit = 3000ms;
constexpr auto kReadLimit = 2000ms;
constexpr int kReadBackTries = 10;
constexpr auto kReadBackPause = 30ms;
// wtype cannot see which keys are held: a fixed moment for the user's fingers instead.
constexpr auto kModifierWait = 100ms;
const char* const kTextType = "text/plain;charset=utf-8";

std::string first_line(const std::string& text) {
    const std::string line = text.substr(0, text.find('\n'));
    return line.empty() ? text : line;
}

std::string describe_failure(const std::string& program, const HelperResult& result) {
    if (!result.started) {
        return program + " を実行できません: " + result.output;
    }
    if (result.timed_out) {
        return program + " が応答しません";
    }
    const std::string reason = first_line(result.errors);
    return program + " が失敗しました (status " + std::to_string(result.exit_code) + ")" +
           (reason.empty() ? "" : ": " + reason);
}

class DataControlClipboard final : public TextClipboard {
  public:
    std::string name() const override { return "wl-copy (data-control), read back by wl-paste"; }

    void set_text(const std::string& utf8_text) override { copy(utf8_text, {}); }
    void set_primary_text(const std::string& utf8_text) override { copy(utf8_text, "--primary"); }

  private:
    // `selection` is "" for the clipboard or "--primary" for the primary selection.
    static void copy(const std::string& utf8_text, const std::string& selection) {
        // wl-copy reads the text from its input, then leaves a child of its own that serves the
        // selection until another program takes it: the text outlives this process, as a copy
        // should.
        const HelperResult copied = run_helper(
            with_selection({"wl-copy", "--type", kTextType}, selection), utf8_text, kCopyLimit);
        if (!copied.started || copied.timed_out || copied.exit_code != 0) {
            throw std::runtime_error(describe_failure("wl-copy", copied));
        }
        std::string seen;
        for (int attempt = 0; attempt < kReadBackTries; ++attempt) {
            const HelperResult read = run_helper(
                with_selection({"wl-paste", "--no-newline", "--type", kTextType}, selection), {},
                kReadLimit);
            if (read.started && !read.timed_out && read.exit_code == 0) {
                seen = read.output;
                if (seen == utf8_text) {
                    return;
                }
            } else {
                seen = describe_failure("wl-paste", read);
            }
            std::this_thread::sleep_for(kReadBackPause);
        }
        throw std::runtime_error("クリップボードにテキストが入りませんでした (読み戻し: '" +
                                 seen.substr(0, 80) + "')");
    }

    static std::vector<std::string> with_selection(std::vector<std::string> command,
                                                   const std::string& selection) {
        if (!selection.empty()) {
            command.push_back(selection);
        }
        return command;
    }
};

class WtypeKeystroke final : public PasteKeystroke {
  public:
    std::string name() const override { return "wtype (virtual-keyboard)"; }
    bool available() const override { return true; }

    void send_paste_chord() override { send_chord(PasteChord::ctrl_v); }

    void send_chord(PasteChord chord) override {
        std::this_thread::sleep_for(kModifierWait);
        const HelperResult sent = run_helper(wtype_command_for(chord), {}, 3000ms);
        if (!sent.started || sent.timed_out || sent.exit_code != 0) {
            throw std::runtime_error(describe_failure("wtype", sent));
        }
    }
};

// No protocol for synthetic keys (GNOME): the text waits on the clipboard.
class NoKeystroke final : public PasteKeystroke {
  public:
    explicit NoKeystroke(std::string why) : why_(std::move(why)) {}
    std::string name() const override { return "none (clipboard only: " + why_ + ")"; }
    bool available() const override { return false; }
    std::string unavailable_reason() const override { return why_; }
    void send_paste_chord() override {
        throw std::runtime_error("このデスクトップでは貼り付けキーを送れません (" + why_ + ")");
    }

  private:
    std::string why_;
};

bool running_on_kde() {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    return desktop != nullptr && std::string(desktop).find("KDE") != std::string::npos;
}

}  // namespace

std::vector<std::string> wtype_command_for(PasteChord chord) {
    // -s 50 first: the compositor attaches wtype's keyboard only with its first event, and a key
    // sent before that is lost.
    std::vector<std::string> command = {"wtype", "-s", "50"};
    const auto press_with = [&command](std::initializer_list<const char*> modifiers,
                                       const char* key) {
        for (const char* modifier : modifiers) {
            command.insert(command.end(), {"-M", modifier});
        }
        command.insert(command.end(), {"-k", key});
        for (const char* modifier : modifiers) {
            command.insert(command.end(), {"-m", modifier});
        }
    };
    switch (chord) {
        case PasteChord::ctrl_shift_v:
            press_with({"ctrl", "shift"}, "v");
            break;
        case PasteChord::shift_insert:
            press_with({"shift"}, "Insert");
            break;
        case PasteChord::ctrl_v:
        case PasteChord::command_v:
            press_with({"ctrl"}, "v");
            break;
    }
    return command;
}

std::string kwin_fake_input_refusal(const std::string& executable) {
    return "KWin lends its fake input only to a program whose registered desktop entry declares "
           "it: " +
           std::string(LAUNCH_AT_LOGIN_ID) +
           ".desktop with X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input and Exec=" + executable +
           " (as the package installs it; then run kbuildsycoca5)";
}

std::unique_ptr<TextClipboard> create_wayland_clipboard() {
    return std::make_unique<DataControlClipboard>();
}

std::unique_ptr<PasteKeystroke> create_wayland_paste_keystroke(const WaylandGlobals& globals) {
    if (globals.virtual_keyboard) {
        if (auto own = create_virtual_keyboard_keystroke()) {
            return own;
        }
        if (helper_available("wtype")) {
            return std::make_unique<WtypeKeystroke>();
        }
    }
    if (globals.kde_fake_input) {
        if (auto fake_input = create_kwin_fake_input_keystroke()) {
            return fake_input;
        }
    }
    if (globals.virtual_keyboard) {
        return std::make_unique<NoKeystroke>(
            "no standard keymap can be built (XKB data) and wtype is not installed");
    }
    if (!globals.connected) {
        return std::make_unique<NoKeystroke>(globals.error);
    }
    if (globals.kwin || running_on_kde()) {
        std::error_code error;
        const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe", error);
        return std::make_unique<NoKeystroke>(
            kwin_fake_input_refusal(error ? std::string("mirelo") : self.string()));
    }
    return std::make_unique<NoKeystroke>("the compositor offers no virtual keyboard");
}

}  // namespace mirelo::platform
