// Built without KWin's protocol files: no fake-input keystroke.
#include "platform/linux/paste_kwin_fake_input.h"

namespace mirelo::platform {

std::unique_ptr<PasteKeystroke> create_kwin_fake_input_keystroke() {
    return nullptr;
}

}  // namespace mirelo::platform
