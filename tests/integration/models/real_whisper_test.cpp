// The real openai/whisper-tiny, fetched from the model hub ($HF_ENDPOINT, else
// https://huggingface.co) by the download manager and converted (f16 and q8_0); whisper.cpp loads
// each file and recognises Japanese spoken by espeak-ng. The models are kept in
// MIRELO_TEST_MODELS_DIR when it is set, else in the build folder; a model already there is used
// as it is. Only a hub that cannot be reached skips the tests, loudly.
#include <whisper.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "models/model_catalogue.h"
#include "models/model_download.h"
#include "support/synthetic_whisper.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;

#ifndef MIRELO_BUILD_TEST_MODELS_DIR
#error "MIRELO_BUILD_TEST_MODELS_DIR is set by the build"
#endif

// MIRELO_TEST_MODELS_DIR, else the build folder's: every test runs in a process of its own, and
// each would otherwise download the model again.
fs::path models_directory() {
    const char* folder = std::getenv("MIRELO_TEST_MODELS_DIR");
    return folder != nullptr && *folder != '\0' ? fs::path(folder)
                                                : fs::path(MIRELO_BUILD_TEST_MODELS_DIR);
}

// The model's file in the models folder, installed first when it is not there; none, with the
// reason in `unreachable`, when the hub cannot be reached. Any other failure throws.
std::optional<fs::path> installed(const models::ModelInfo& model, std::string& unreachable) {
    try {
        return models::install_model(model, models_directory(), {});
    } catch (const models::ModelDownloadError& error) {
        if (error.kind != models::ModelDownloadError::Kind::network) {
            throw;
        }
        unreachable = error.what();
        return std::nullopt;
    }
}

#define INSTALL_OR_SKIP(file, model)                                               \
    std::string unreachable;                                                       \
    const std::optional<fs::path> file = installed(model, unreachable);            \
    if (!file) {                                                                   \
        GTEST_SKIP() << "\n\n*** THE MODEL HUB CANNOT BE REACHED (" << unreachable \
                     << "): the converter was NOT tested on a real model ***\n";   \
    }

// The catalogue's tiny, or the same model quantised to q8_0 (not offered to users: tiny is
// small already, but the quantiser's output is best checked on the quickest real model).
models::ModelInfo tiny(models::WeightType weights) {
    models::ModelInfo info = *models::find_model("tiny");
    if (weights == models::WeightType::q8_0) {
        info.name = "tiny-q8_0";
        info.weights = weights;
    }
    return info;
}

// A sentence of the kana test set, spoken by espeak-ng, as 16 kHz mono samples.
std::vector<float> japanese_speech(const fs::path& scratch) {
    const fs::path spoken = scratch / "spoken.wav";
    const fs::path samples = scratch / "speech.raw";
    const std::string speak = "espeak-ng -v ja -w '" + spoken.string() +
                              "' 'きょうは あさから コーヒーを のみました。' && sox '" +
                              spoken.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" +
                              samples.string() + "'";
    if (std::system(speak.c_str()) != 0) {
        throw std::runtime_error("espeak-ng or sox failed: " + speak);
    }
    const std::string bytes = read_whole_file(samples);
    std::vector<float> speech(bytes.size() / 2);
    for (std::size_t i = 0; i < speech.size(); ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + 2 * i, 2);
        speech[i] = static_cast<float>(sample) / 32768.0F;
    }
    // A second of silence after the speech, as a take has.
    speech.resize(speech.size() + 16000, 0.0F);
    return speech;
}

void quiet_log(ggml_log_level, const char*, void*) {}

// The text whisper.cpp recognises in `speech` with the model file, in Japanese, greedily.
std::string recognised(const fs::path& model_file, const std::vector<float>& speech) {
    whisper_log_set(&quiet_log, nullptr);
    whisper_context_params context_params = whisper_context_default_params();
    context_params.use_gpu = false;
    whisper_context* context =
        whisper_init_from_file_with_params(model_file.string().c_str(), context_params);
    if (context == nullptr) {
        throw std::runtime_error("whisper.cpp did not load " + model_file.string());
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.language = "ja";
    params.translate = false;
    params.no_timestamps = true;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.n_threads = 4;
    const int result =
        whisper_full(context, params, speech.data(), static_cast<int>(speech.size()));
    std::string text;
    for (int i = 0; result == 0 && i < whisper_full_n_segments(context); ++i) {
        text += whisper_full_get_segment_text(context, i);
    }
    whisper_free(context);
    if (result != 0) {
        throw std::runtime_error("whisper_full failed: " + std::to_string(result));
    }
    return text;
}

// The code points of valid UTF-8, or none.
std::optional<std::u32string> decoded_utf8(const std::string& text) {
    std::u32string code_points;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const int length = lead < 0x80    ? 1
                           : lead >= 0xF0 ? 4
                           : lead >= 0xE0 ? 3
                           : lead >= 0xC2 ? 2
                                          : 0;
        if (length == 0 || at + static_cast<std::size_t>(length) > text.size()) {
            return std::nullopt;
        }
        char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
        for (int i = 1; i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
            if ((next & 0xC0) != 0x80) {
                return std::nullopt;
            }
            code_point = (code_point << 6) | (next & 0x3F);
        }
        code_points += code_point;
        at += static_cast<std::size_t>(length);
    }
    return code_points;
}

bool is_japanese(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF);
}

void expect_japanese_text(const std::string& text) {
    const std::optional<std::u32string> code_points = decoded_utf8(text);
    ASSERT_TRUE(code_points.has_value()) << "not valid UTF-8: " << text;
    const auto japanese = std::count_if(code_points->begin(), code_points->end(), is_japanese);
    const auto latin = std::count_if(code_points->begin(), code_points->end(), [](char32_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    EXPECT_GE(japanese, 3) << "recognised: " << text;
    EXPECT_EQ(latin, 0) << "English, not Japanese: " << text;
}

class RealWhisperTiny : public ::testing::TestWithParam<models::WeightType> {};

TEST_P(RealWhisperTiny, TheConvertedModelHasTinysHeaderAndVocabulary) {
    INSTALL_OR_SKIP(file, tiny(GetParam()));

    // Only the header and the vocabulary: the reader reads the whole file, so check its start.
    std::ifstream in(*file, std::ios::binary);
    std::string head(2'000'000, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    const std::int32_t file_type = GetParam() == models::WeightType::q8_0 ? 2007 : 1;
    std::array<std::int32_t, 11> hparams{};
    std::memcpy(hparams.data(), head.data() + 4, sizeof hparams);
    EXPECT_EQ(hparams, (std::array<std::int32_t, 11>{51865, 1500, 384, 6, 4, 448, 384, 6, 4, 80,
                                                     file_type}));
    std::int32_t vocabulary = 0;
    std::memcpy(&vocabulary, head.data() + 4 + 44 + 8 + 80 * 201 * 4, 4);
    EXPECT_EQ(vocabulary, 50257) << "the tokens before <|endoftext|>";
}

TEST_P(RealWhisperTiny, WhisperCppLoadsItAndRecognisesJapaneseSpeech) {
    INSTALL_OR_SKIP(file, tiny(GetParam()));
    const ScratchDir scratch;

    const std::string text = recognised(*file, japanese_speech(scratch.path()));

    std::printf("recognised (%s): %s\n", file->filename().string().c_str(), text.c_str());
    expect_japanese_text(text);
}

INSTANTIATE_TEST_SUITE_P(Weights, RealWhisperTiny,
                         ::testing::Values(models::WeightType::f16, models::WeightType::q8_0),
                         [](const auto& info) {
                             return info.param == models::WeightType::q8_0 ? std::string("q8_0")
                                                                           : std::string("f16");
                         });

}  // namespace
}  // namespace mirelo::testing
