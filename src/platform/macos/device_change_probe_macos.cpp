#include <atomic>

#include "platform/device_change_probe.h"

namespace mirelo::platform {
namespace {

// No cheap device signal is read on macOS yet: every fingerprint differs, so every refresh
// re-initialises PortAudio.
class AlwaysChangedProbe final : public DeviceChangeProbe {
  public:
    std::string fingerprint() override { return std::to_string(++counter_); }

  private:
    std::atomic<unsigned long long> counter_{0};
};

}  // namespace

std::unique_ptr<DeviceChangeProbe> create_device_change_probe() {
    return std::make_unique<AlwaysChangedProbe>();
}

// Nothing under PortAudio here prints messages of its own.
void silence_audio_backend_messages() {}

}  // namespace mirelo::platform
