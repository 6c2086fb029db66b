#pragma once
// The Linux device probe with its inputs named, for the tests.

#include <memory>
#include <string>

#include "platform/device_change_probe.h"

namespace mirelo::platform {

// The Linux probe over the given device directory and card list (normally /dev/snd and
// /proc/asound/cards): the sorted entry names of the one and the text of the other.
std::unique_ptr<DeviceChangeProbe> create_sound_device_probe(
    const std::string& device_dir = "/dev/snd",
    const std::string& cards_file = "/proc/asound/cards");

}  // namespace mirelo::platform
