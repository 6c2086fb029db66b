#pragma once
// A private per-user data folder for one test (XDG_DATA_HOME, restored afterwards), whose
// models folder can be given model files, so the factory's choice never depends on what the
// machine running the tests has downloaded.

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace mirelo::testing {

class ModelsFolder {
  public:
    ModelsFolder() {
        static std::atomic<int> made{0};
        root_ = std::filesystem::temp_directory_path() /
                ("mirelo_models_" + std::to_string(::getpid()) + "_" + std::to_string(++made));
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(models());
        if (const char* previous = std::getenv("XDG_DATA_HOME")) {
            previous_ = previous;
        }
        ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
    }
    ~ModelsFolder() {
        if (previous_) {
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    ModelsFolder(const ModelsFolder&) = delete;
    ModelsFolder& operator=(const ModelsFolder&) = delete;

    std::filesystem::path models() const { return root_ / "mirelo" / "models"; }
    std::filesystem::path root() const { return root_; }

    // A stand-in file of `bytes` bytes (a downloaded model is far larger than the 1 KB below
    // which a file does not count as one).
    std::filesystem::path add(const std::filesystem::path& file, std::size_t bytes = 4096) const {
        std::ofstream(file, std::ios::binary) << std::string(bytes, 'm');
        return file;
    }
    std::filesystem::path add_model(const std::string& name, std::size_t bytes = 4096) const {
        return add(models() / ("ggml-" + name + ".bin"), bytes);
    }

  private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

}  // namespace mirelo::testing
