#pragma once
// The speech models the program offers for recognition on the user's own machine: their names,
// where they come from, what they cost on disk and what they are worth for Japanese, and where a
// downloaded model lives. Standard C++ only, so the settings window, the command line and the
// local engine share one table.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelo::models {

// How the weights are stored in the model file.
enum class WeightType { f16, q8_0 };

struct ModelInfo {
    std::string name;          // the catalogue name, also `local_model`: "small-q8_0"
    std::string display_name;  // "whisper small (q8_0)"
    std::string short_name;    // in the engine's name: "whisper small"
    std::string hub_repo;      // the Hugging Face repository it is converted from
    WeightType weights = WeightType::f16;
    std::uint64_t download_bytes = 0;  // what is fetched from the hub (safetensors + JSON)
    std::uint64_t file_bytes = 0;      // the model file once converted
    // Character error rates in % for Japanese (CommonVoice 8 ja, JSUT basic5000; greedy).
    double cer_common_voice = 0.0;
    double cer_jsut = 0.0;
    // A 5 s take on 2 threads, release to text, in seconds, as measured on the project's machine.
    double seconds_for_5s_take = 0.0;
    bool recommended = false;
};

// Every model of the catalogue, smallest first.
const std::vector<ModelInfo>& model_catalogue();
// The model of that catalogue name, or null.
const ModelInfo* find_model(std::string_view name);
// The model the program recommends for Japanese.
const ModelInfo& recommended_model();

// The folder models are downloaded into: <user data>/mirelo/models on Linux and macOS,
// %LOCALAPPDATA%\Mirelo\models on Windows. Not created here; throws std::runtime_error when the
// user's folders are unknown.
std::filesystem::path default_models_directory();
// The file of `model` inside `directory`: "ggml-<name>.bin".
std::filesystem::path model_file_path(const std::filesystem::path& directory,
                                      const ModelInfo& model);
// Whether the model's file is in `directory` (a regular file of at least a few bytes; the
// download places a file only when it is whole, so a present file is a complete one).
bool is_model_present(const std::filesystem::path& directory, const ModelInfo& model);

// The model file the settings name: `local_model_path` when it is set (a file the user already
// has), else `local_model`'s file in `directory`; none when `local_model` names no model of the
// catalogue and no path is set.
std::optional<std::filesystem::path> configured_model_file(const std::filesystem::path& directory,
                                                           const std::string& local_model,
                                                           const std::string& local_model_path);

// The model the program dictates on when no key is set, and the name its engine shows.
struct KeylessModel {
    std::filesystem::path file;
    std::string engine_name;   // "whisper small"; the file's stem for a file of the user's own
    std::string display_name;  // "whisper small (q8_0)"; the file's path for a file of the user's
};
// The file `local_model_path` names when it is there; else the first model present in the
// default models folder of: `local_model`, the recommended model, the others from the most
// accurate down. None when there is no model at all. The engine factory and the first start
// decide with this one rule, so the first start never asks for a key while dictation runs
// locally.
std::optional<KeylessModel> model_for_keyless_dictation(const std::string& local_model,
                                                        const std::string& local_model_path);

// "75 MB", "1.2 GB": a size as the windows and the command line show it.
std::string format_size(std::uint64_t bytes);

}  // namespace mirelo::models
