#include <windows.h>

#include <mmsystem.h>

#include <string>

#include "platform/device_change_probe.h"
#include "platform/windows/win_text.h"

namespace mirelo::platform {

namespace {

// PortAudio's MME host lists the wave-in devices, so their count and names change whenever a
// microphone comes or goes; reading them is cheap and re-initialises nothing.
class MmeInputProbe final : public DeviceChangeProbe {
  public:
    std::string fingerprint() override {
        const UINT count = waveInGetNumDevs();
        std::string print = std::to_string(count);
        for (UINT id = 0; id < count; ++id) {
            WAVEINCAPSW caps{};
            print += '\n';
            if (waveInGetDevCapsW(id, &caps, sizeof caps) != MMSYSERR_NOERROR) {
                print += "?";
                continue;
            }
            caps.szPname[MAXPNAMELEN - 1] = L'\0';
            try {
                print += windows::wide_to_utf8(caps.szPname);
            } catch (const std::exception&) {
                print += "?";
            }
            print += "\t" + std::to_string(caps.wChannels);
        }
        return print;
    }
};

}  // namespace

std::unique_ptr<DeviceChangeProbe> create_device_change_probe() {
    return std::make_unique<MmeInputProbe>();
}

// Nothing under PortAudio here prints messages of its own.
void silence_audio_backend_messages() {}

}  // namespace mirelo::platform
