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

#if defined(__linux__)
// The Linux probe over the given device directory and card list (normally /dev/snd and
// /proc/asound/cards): the sorted entry names of the one and the text of the other.
std::unique_ptr<DeviceChangeProbe> create_sound_device_probe(
    const std::string& device_dir = "/dev/snd",
    const std::string& cards_file = "/proc/asound/cards");

// Mutes the messages the sound libraries under PortAudio print on their own (ALSA's error
// handler, JACK's error and info functions). Safe to call any number of times.
void silence_audio_backend_messages();
#else
inline void silence_audio_backend_messages() {}
#endif

}  // namespace mirelo::platform
