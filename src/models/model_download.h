#pragma once
// Installing a model of the catalogue: its files are fetched from the model hub (resuming a
// partial download, checking the hub's checksums and the free disk space first), converted into
// whisper.cpp's model file and moved into place only once that file is whole. Standard C++ and
// libcurl only, so the settings window (on a worker thread) and the command line share it.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "models/model_catalogue.h"

namespace mirelo::models {

struct DownloadProgress {
    enum class Stage { checking, downloading, converting, done } stage = Stage::checking;
    // Downloading: the bytes of all the model's files, those from an earlier partial download
    // included; converting: the bytes of the source weights converted so far.
    std::uint64_t done_bytes = 0;
    std::uint64_t total_bytes = 0;
    double bytes_per_second = 0;  // of this download, not counting the resumed part
    double seconds_left = -1;     // -1: unknown
};

// Why an install failed; what() is a message for the user, in Japanese.
class ModelDownloadError : public std::runtime_error {
  public:
    enum class Kind {
        network,     // no connection to the hub, or it stopped answering
        not_found,   // the hub does not know the model or one of its files
        http,        // any other answer that is not the file
        disk_full,   // not enough free space, before or while writing
        checksum,    // the downloaded file is not what the hub announced
        cancelled,   // the caller's cancel flag (the partial download is kept)
        conversion,  // the files are not a model the converter understands
        io,          // the models folder cannot be written
    } kind;

    ModelDownloadError(Kind error_kind, const std::string& message)
        : std::runtime_error(message), kind(error_kind) {}
};

struct DownloadOptions {
    // The hub's address; empty: $HF_ENDPOINT when set, else https://huggingface.co.
    std::string hub_endpoint;
    // Called on the calling (worker) thread, at most about ten times a second, and once per
    // change of stage.
    std::function<void(const DownloadProgress&)> on_progress;
    // Set by another thread to stop; checked while downloading and converting.
    const std::atomic<bool>* cancel = nullptr;
    // The free bytes of the folder's disk; empty: std::filesystem::space. For tests.
    std::function<std::uint64_t(const std::filesystem::path&)> free_space;
};

// Downloads, checks and converts `model` into `directory` (created, owner-only); returns the
// placed file, model_file_path(directory, model). Blocks: run it off the GUI thread. Throws
// ModelDownloadError.
std::filesystem::path install_model(const ModelInfo& model, const std::filesystem::path& directory,
                                    const DownloadOptions& options);

// Removes the model's file (and its partial download); throws std::runtime_error with the
// reason (in Japanese), also while the model is being installed.
void delete_model(const ModelInfo& model, const std::filesystem::path& directory);

// Bytes of a partial download kept for resuming (0 if none).
std::uint64_t partial_download_bytes(const ModelInfo& model,
                                     const std::filesystem::path& directory);

}  // namespace mirelo::models
