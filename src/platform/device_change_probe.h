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

// Mutes the messages the sound libraries under PortAudio print on their own (on Linux ALSA's error
// handler, JACK's error and info functions; nothing elsewhere). Safe to call any number of times.
void silence_audio_backend_messages();

}  // namespace mirelo::platform
