#pragma once
// A cheap fingerprint of the audio devices the system could show PortAudio, so the device watch
// re-initialises PortAudio only when something really changed.

#include <memory>
#include <string>

namespace mirelo::platform {

class DeviceChangeProbe {
public:
    virtual ~DeviceChangeProbe() = default;
    // Equal fingerprints mean nothing changed; a probe that cannot tell returns a new value
    // every time.
    virtual std::string fingerprint() = 0;
};

std::unique_ptr<DeviceChangeProbe> create_device_change_probe();

}  // namespace mirelo::platform
