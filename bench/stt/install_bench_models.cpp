// Installs catalogue models into a folder for the local engine's benchmark and tests, with the
// program's own download and converter: bench_install_models DIR NAME...
// (for instance: bench_install_models ~/.cache/mirelo/test-data/mirelo/models small base-q8_0).
// A model already there is left alone; another install of the same hub repository is waited for.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "models/model_catalogue.h"
#include "models/model_download.h"

namespace {

namespace fs = std::filesystem;
using mirelo::models::DownloadProgress;
using mirelo::models::ModelDownloadError;

void show(const DownloadProgress& progress) {
    static const char* const STAGES[] = {"checking", "downloading", "converting", "done"};
    std::fprintf(stderr, "\r%-11s %8.1f / %8.1f MB  %6.1f MB/s   ",
                 STAGES[static_cast<int>(progress.stage)], progress.done_bytes / 1e6,
                 progress.total_bytes / 1e6, progress.bytes_per_second / 1e6);
}

bool install(const fs::path& directory, const mirelo::models::ModelInfo& model) {
    if (mirelo::models::is_model_present(directory, model)) {
        std::printf("%s: present\n", model.name.c_str());
        return true;
    }
    mirelo::models::DownloadOptions options;
    options.on_progress = show;
    for (int attempt = 0;; ++attempt) {
        try {
            const auto start = std::chrono::steady_clock::now();
            const fs::path file = mirelo::models::install_model(model, directory, options);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("\n%s: %s (%.0f s)\n", model.name.c_str(), file.c_str(), seconds);
            return true;
        } catch (const ModelDownloadError& e) {
            // Another install of this hub repository is running: wait for it.
            const bool busy = std::string(e.what()).find("ダウンロード中") != std::string::npos;
            if (!busy || attempt >= 120) {
                std::fprintf(stderr, "\n%s: %s\n", model.name.c_str(), e.what());
                return false;
            }
            std::fprintf(stderr, "\n%s: %s (waiting)\n", model.name.c_str(), e.what());
            std::this_thread::sleep_for(std::chrono::seconds(15));
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s DIR NAME...\n", argv[0]);
        return 2;
    }
    const fs::path directory = argv[1];
    bool all = true;
    for (int i = 2; i < argc; ++i) {
        const mirelo::models::ModelInfo* model = mirelo::models::find_model(argv[i]);
        if (model == nullptr) {
            std::fprintf(stderr, "%s: not in the catalogue\n", argv[i]);
            all = false;
            continue;
        }
        all = install(directory, *model) && all;
    }
    return all ? 0 : 1;
}
