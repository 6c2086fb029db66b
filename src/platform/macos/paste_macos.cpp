// Command+V on macOS: osascript with System Events, at most 3 seconds per attempt.
#include "platform/macos/osascript_paste.h"
#include "platform/synthetic_input.h"

namespace mirelo::platform {

namespace {

class OsascriptPaste final : public SyntheticInput {
  public:
    void send_paste_chord() override {
        macos::run_paste_command("osascript", macos::osascript_paste_arguments());
    }
};

}  // namespace

std::unique_ptr<SyntheticInput> create_synthetic_input() {
    return std::make_unique<OsascriptPaste>();
}

}  // namespace mirelo::platform
