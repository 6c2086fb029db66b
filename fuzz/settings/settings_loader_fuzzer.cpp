// Writes the fuzzer's bytes as settings.json, builds the store from it, and checks what must hold
// for any file: the store starts, every default key is there in table order, the typed readers
// answer, and what a save writes loads back as the same settings with no key in clear.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <spdlog/spdlog.h>

#include "settings/settings_file.h"
#include "settings/settings_manager.h"
#include "support/fake_secret_store.h"

namespace {

namespace fs = std::filesystem;
using mirelo::Json;

void require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

// Every run saves (with fsync) twice: in memory when the system offers a RAM file system.
const fs::path& settings_dir() {
    static const fs::path dir = [] {
        std::error_code error;
        const fs::path base = fs::is_directory("/dev/shm", error) && ::access("/dev/shm", W_OK) == 0
                                  ? fs::path("/dev/shm")
                                  : fs::temp_directory_path();
        return base / ("mirelo-settings-fuzz-" + std::to_string(::getpid()));
    }();
    return dir;
}

void require_the_store_shape(const mirelo::SettingsManager& store) {
    const Json all = store.get_all();
    require(all.is_object());
    auto member = all.begin();
    for (const auto& [name, value] : mirelo::DEFAULT_SETTINGS().items()) {
        require(member != all.end() && member.key() == name);
        ++member;
    }
    for (const auto& [name, value] : all.items()) {
        require(name.size() < 4 || name.compare(name.size() - 4, 4, "_enc") != 0);
    }
    require(all["openai_api_key"].is_string() && all["groq_api_key"].is_string());
    // Readers of a hand-edited value of the wrong type get their default.
    (void)store.value(mirelo::keys::hotkey);
    (void)store.value(mirelo::keys::min_recording_ms);
    (void)store.value(mirelo::keys::enable_text_processing);
    require(store.value(mirelo::keys::user_dictionary).is_array());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    spdlog::set_level(spdlog::level::off);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& dir = settings_dir();
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "settings.json", std::ios::binary)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

    auto secrets = std::make_shared<mirelo::testing::FakeSecretStore>();
    mirelo::SettingsManager store(secrets, dir);
    require_the_store_shape(store);

    require(store.save().ok);
    const Json saved =
        mirelo::parse_settings_text(mirelo::read_settings_text(dir / "settings.json"));
    require(saved["openai_api_key"] == "" && saved["groq_api_key"] == "");
    mirelo::SettingsManager reloaded(secrets, dir);
    require(reloaded.get_all() == store.get_all());
    // Nothing stays behind when the fuzzer ends (it may end without running exit handlers).
    fs::remove_all(dir);
    return 0;
}
