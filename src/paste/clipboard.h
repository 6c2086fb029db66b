#pragma once
// The system clipboard, as the paste controller writes it: plain Unicode text.

#include <memory>
#include <string>

namespace mirelo {

class Clipboard {
  public:
    virtual ~Clipboard() = default;
    // Puts `utf8_text` on the clipboard as plain text; throws std::runtime_error when it cannot.
    // Safe from any thread.
    virtual void set_text(const std::string& utf8_text) = 0;
    // Puts `utf8_text` in the PRIMARY selection too (X11), which the xterm family pastes on
    // Shift+Insert; throws std::runtime_error when it cannot or the system has none.
    virtual void set_primary_selection(const std::string& utf8_text) = 0;
};

// The clipboard of the Qt application (QClipboard), always written on the GUI thread.
std::unique_ptr<Clipboard> create_qt_clipboard();

}  // namespace mirelo
