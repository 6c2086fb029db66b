#pragma once
// The paste chord sent to the focused application (Ctrl+V, Command+V on macOS).

#include <memory>
#include <string>

namespace mirelo::platform {

class SyntheticInput {
public:
    virtual ~SyntheticInput() = default;
    // Sends the paste chord; throws std::runtime_error with the reason when it cannot.
    virtual void send_paste_chord() = 0;
};

std::unique_ptr<SyntheticInput> create_synthetic_input();

}  // namespace mirelo::platform
