// Text delivery on Wayland. The clipboard goes through the data-control protocol (wl-copy), which
// needs no focused window: Qt's clipboard from a tray program without the focus is silently
// ignored by the compositor while Qt itself reads the new text back as if it had worked, so the
// result is checked through the same protocol (wl-paste). The chord goes through the
// virtual-keyboard protocol (wtype) where the compositor offers it.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/linux/helper_process.h"
#include "platform/linux/paste_kwin_fake_input.h"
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

    void set_text(const std::string& utf8_text) override {
        // wl-copy reads the text from its input, then leaves a child of its own that serves the
        // clipboard until another program takes it: the text outlives this process, as a copy
        // should.
        const HelperResult copied =
            run_helper({"wl-copy", "--type", kTextType}, utf8_text, kCopyLimit);
        if (!copied.started || copied.timed_out || copied.exit_code != 0) {
            throw std::runtime_error(describe_failure("wl-copy", copied));
        }
        std::string seen;
        for (int attempt = 0; attempt < kReadBackTries; ++attempt) {
            const HelperResult read =
                run_helper({"wl-paste", "--no-newline", "--type", kTextType}, {}, kReadLimit);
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
};

class WtypeKeystroke final : public PasteKeystroke {
  public:
    std::string name() const override { return "wtype (virtual-keyboard)"; }
    bool available() const override { return true; }

    void send_paste_chord() override {
        std::this_thread::sleep_for(kModifierWait);
        // -s 50 first: the compositor attaches wtype's keyboard only with its first event, and a
        // key sent before that is lost.
        const HelperResult sent =
            run_helper({"wtype", "-s", "50", "-M", "ctrl", "v", "-m", "ctrl"}, {}, 3000ms);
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
    void send_paste_chord() override {
        throw std::runtime_error("このデスクトップでは貼り付けキーを送れません (" + why_ + ")");
    }

  private:
    std::string why_;
};

}  // namespace

std::unique_ptr<TextClipboard> create_wayland_clipboard() {
    return std::make_unique<DataControlClipboard>();
}

std::unique_ptr<PasteKeystroke> create_wayland_paste_keystroke(const WaylandGlobals& globals) {
    if (globals.virtual_keyboard && helper_available("wtype")) {
        return std::make_unique<WtypeKeystroke>();
    }
    if (globals.kde_fake_input) {
        if (auto fake_input = create_kwin_fake_input_keystroke()) {
            return fake_input;
        }
    }
    if (globals.virtual_keyboard) {
        return std::make_unique<NoKeystroke>("wtype is not installed");
    }
    if (!globals.connected) {
        return std::make_unique<NoKeystroke>(globals.error);
    }
    return std::make_unique<NoKeystroke>("the compositor offers no virtual keyboard");
}

}  // namespace mirelo::platform
