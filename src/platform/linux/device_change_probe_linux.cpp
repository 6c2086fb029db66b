#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/linux/device_change_probe_linux.h"

namespace mirelo::platform {
namespace {

// PortAudio's ALSA back end sees a card once its device nodes exist and the kernel lists it, so
// the node names and the card list together change exactly when a sound device comes or goes.
// Reading both costs a directory scan and one small read; nothing is opened for sound.
class SoundDeviceProbe final : public DeviceChangeProbe {
  public:
    SoundDeviceProbe(std::string device_dir, std::string cards_file)
        : device_dir_(std::move(device_dir)), cards_file_(std::move(cards_file)) {}

    std::string fingerprint() override {
        std::string print = "nodes:";
        for (const std::string& name : sorted_entry_names()) {
            print += name;
            print += '\n';
        }
        print += "cards:";
        print += file_text();
        return print;
    }

  private:
    // Directory order is not stable, so the names are sorted.
    std::vector<std::string> sorted_entry_names() const {
        std::vector<std::string> names;
        std::error_code error;
        std::filesystem::directory_iterator it(device_dir_, error);
        for (; !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
            names.push_back(it->path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // /proc files report size 0, so the text is read to its end rather than by size.
    std::string file_text() const {
        std::ifstream in(cards_file_, std::ios::binary);
        if (!in) {
            return "(none)";
        }
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string device_dir_;
    std::string cards_file_;
};

}  // namespace

std::unique_ptr<DeviceChangeProbe> create_sound_device_probe(const std::string& device_dir,
                                                             const std::string& cards_file) {
    return std::make_unique<SoundDeviceProbe>(device_dir, cards_file);
}

std::unique_ptr<DeviceChangeProbe> create_device_change_probe() {
    return create_sound_device_probe();
}

}  // namespace mirelo::platform
