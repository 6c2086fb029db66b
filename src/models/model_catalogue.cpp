/*
 * Holds the fixed table of speech models and answers every question about it by walking it from
 * the start or the end. The table is built once, on first use, and the functions hand out pointers
 * and references into it. The path functions turn an entry and a folder into a file name, and the
 * presence check looks at that file on disk. The choice of a model for keyless dictation joins
 * these: it lists candidates in order of preference and takes the first whose file is there.
 */
#include "models/model_catalogue.h"

#include <cstdio>
#include <exception>
#include <system_error>

#include "base/unicode.h"
#include "platform/platform.h"
#include "platform/private_files.h"

namespace mirelo::models {

namespace fs = std::filesystem;

namespace {

// Decimal megabytes, so table entries and shown sizes use the same unit: 264 in the table becomes
// 264,000,000 bytes and is shown as "264 MB".
constexpr std::uint64_t MB = 1000ULL * 1000ULL;

ModelInfo model(std::string name, std::string display, std::string short_name, std::string repo,
                WeightType weights, std::uint64_t download_mb, std::uint64_t file_mb, double cer_cv,
                double cer_jsut, double seconds, bool recommended) {
    ModelInfo info;
    info.name = std::move(name);
    info.display_name = std::move(display);
    info.short_name = std::move(short_name);
    info.hub_repo = std::move(repo);
    info.weights = weights;
    info.download_bytes = download_mb * MB;
    info.file_bytes = file_mb * MB;
    info.cer_common_voice = cer_cv;
    info.cer_jsut = cer_jsut;
    info.seconds_for_5s_take = seconds;
    info.recommended = recommended;
    return info;
}

// The order of the entries is a rule, not a matter of looks: the search for a keyless model walks
// the table backwards and takes the last entries to be the most accurate. A new model belongs at
// the place its error rates give it.
std::vector<ModelInfo> make_catalogue() {
    // Downloads are the hub's float32 safetensors; the file is what the converter writes. The
    // seconds are release to text for a 5 s take of speech on 2 threads of an AMD EPYC server
    // (AVX2, a quiet machine), the encoder window fitted to the take (bench_local_engine).
    return {
        model("tiny", "whisper tiny", "whisper tiny", "openai/whisper-tiny", WeightType::f16, 153,
              78, 53.7, 36.5, 0.3, false),
        model("base", "whisper base", "whisper base", "openai/whisper-base", WeightType::f16, 293,
              148, 28.6, 24.9, 0.4, false),
        model("base-q8_0", "whisper base (q8_0)", "whisper base", "openai/whisper-base",
              WeightType::q8_0, 293, 82, 28.6, 24.9, 0.6, false),
        model("small", "whisper small", "whisper small", "openai/whisper-small", WeightType::f16,
              970, 488, 15.1, 14.2, 1.7, false),
        model("small-q8_0", "whisper small (q8_0)", "whisper small", "openai/whisper-small",
              WeightType::q8_0, 970, 264, 15.1, 14.2, 1.5, true),
    };
}

}  // namespace

// A function-local static is initialised once, even when several threads call first, and is const
// from then on. Pointers to its entries therefore stay valid until the program's statics are
// destroyed.
const std::vector<ModelInfo>& model_catalogue() {
    static const std::vector<ModelInfo> catalogue = make_catalogue();
    return catalogue;
}

const ModelInfo* find_model(std::string_view name) {
    for (const ModelInfo& info : model_catalogue()) {
        if (info.name == name) {
            return &info;
        }
    }
    return nullptr;
}

// The first entry marked as recommended wins. The last one stands in when none is marked, so the
// returned reference needs a table that is not empty.
const ModelInfo& recommended_model() {
    for (const ModelInfo& info : model_catalogue()) {
        if (info.recommended) {
            return info;
        }
    }
    return model_catalogue().back();
}

fs::path default_models_directory() {
    const fs::path data = platform::user_data_directory();
    return platform::is_windows() ? data / "Mirelo" / "models" : data / "mirelo" / "models";
}

fs::path model_file_path(const fs::path& directory, const ModelInfo& model) {
    return directory / ("ggml-" + model.name + ".bin");
}

// The order of the three tests matters. For a file whose size cannot be read, file_size returns
// the largest possible value, which would pass the comparison with 1024, so the error is looked at
// last.
bool is_model_present(const fs::path& directory, const ModelInfo& model) {
    std::error_code error;
    const fs::path file = model_file_path(directory, model);
    return fs::is_regular_file(file, error) && fs::file_size(file, error) > 1024 && !error;
}

std::optional<fs::path> configured_model_file(const fs::path& directory,
                                              const std::string& local_model,
                                              const std::string& local_model_path) {
    // A path from the settings wins without a look at the disk, so the returned file may not
    // exist. The keyless choice below differs: it passes over a path with no regular file behind
    // it.
    if (!local_model_path.empty()) {
        return fs::u8path(local_model_path);
    }
    if (const ModelInfo* info = find_model(local_model)) {
        return model_file_path(directory, *info);
    }
    return std::nullopt;
}

std::optional<KeylessModel> model_for_keyless_dictation(const std::string& local_model,
                                                        const std::string& local_model_path) {
    if (!local_model_path.empty()) {
        const fs::path file = fs::u8path(local_model_path);
        std::error_code error;
        if (fs::is_regular_file(file, error)) {
            return KeylessModel{file, path_utf8(file.stem()), local_model_path};
        }
    }
    fs::path directory;
    try {
        directory = default_models_directory();
    } catch (const std::exception&) {
        return std::nullopt;  // no user folders: no downloaded models either
    }
    // Candidates may appear twice, which costs only a second look at the disk. With "tiny"
    // configured the order is tiny, small-q8_0, small-q8_0, small, base-q8_0, base, tiny; if only
    // base and small are present, small is chosen.
    std::vector<const ModelInfo*> order;
    if (const ModelInfo* configured = find_model(local_model)) {
        order.push_back(configured);
    }
    order.push_back(&recommended_model());
    const auto& catalogue = model_catalogue();
    for (auto it = catalogue.rbegin(); it != catalogue.rend(); ++it) {
        order.push_back(&*it);
    }
    for (const ModelInfo* model : order) {
        if (is_model_present(directory, *model)) {
            return KeylessModel{model_file_path(directory, *model), model->short_name,
                                model->display_name};
        }
    }
    return std::nullopt;
}

// The limits are 1,000,000 and 1,000,000,000 bytes: 82,000,000 gives "82 MB" and 1,234,000,000
// gives "1.2 GB". Anything under a megabyte is given in whole KB.
std::string format_size(std::uint64_t bytes) {
    char text[32];
    if (bytes >= 1000 * MB) {
        std::snprintf(text, sizeof text, "%.1f GB", static_cast<double>(bytes) / (1000.0 * MB));
    } else if (bytes >= MB) {
        std::snprintf(text, sizeof text, "%.0f MB", static_cast<double>(bytes) / MB);
    } else {
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1000.0);
    }
    return text;
}

}  // namespace mirelo::models
