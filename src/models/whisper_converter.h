#pragma once
// The converter from a Whisper model as the hub keeps it for transformers (model.safetensors,
// config.json, vocab.json) to the single model file whisper.cpp reads: hyperparameters, the
// log-mel filter bank, the vocabulary as raw bytes and the weights under whisper.cpp's names,
// in half precision or quantised to q8_0. The weights are read one tensor at a time, so the
// model is never held in memory whole.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "models/model_catalogue.h"

namespace mirelo::models {

// Why a conversion failed; what() is a message for the user, in Japanese.
class ModelConversionError : public std::runtime_error {
  public:
    enum class Cause {
        invalid_model,  // a missing or unknown tensor, a shape or setting that does not fit
        cancelled,      // the caller's cancel flag stopped it
        disk_full,      // no room left for the model file
        io,             // a file that cannot be read or written for another reason
    };
    ModelConversionError(Cause error_cause, const std::string& message)
        : std::runtime_error(message), cause(error_cause) {}
    Cause cause;
};

struct ConversionOptions {
    // The source bytes of the weights converted so far, and of all of them.
    std::function<void(std::uint64_t done, std::uint64_t total)> on_progress;
    const std::atomic<bool>* cancel = nullptr;
};

// Writes whisper.cpp's model file to `out_file`, which must not exist yet (it is created
// owner-only, written, and synced to the disk before this returns; on failure it is removed).
// The caller renames it into place. Throws ModelConversionError: a missing or unknown tensor,
// a shape that does not fit the configuration, a damaged file, a failed write.
void convert_whisper_model(const std::filesystem::path& safetensors,
                           const std::filesystem::path& config_json,
                           const std::filesystem::path& vocab_json,
                           const std::filesystem::path& out_file, WeightType weights,
                           const ConversionOptions& options = {});

}  // namespace mirelo::models
