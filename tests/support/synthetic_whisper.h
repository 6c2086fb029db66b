#pragma once
// A made-up Whisper model in the hub's transformers layout (model.safetensors, config.json,
// vocab.json), small enough to write in a test: the tensors the converter expects for the
// given dimensions, each filled with values that tell tensors and positions apart.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace mirelo::testing {

struct SyntheticWhisper {
    int d_model = 8;
    int heads = 2;
    int encoder_layers = 2;
    int decoder_layers = 2;
    int mel_bins = 80;
    int audio_ctx = 6;
    int text_ctx = 4;
    int vocab_size = 16;
    bool half_precision = false;  // F16 instead of F32 in the safetensors file
    // vocab.json's tokens, by id (GPT-2's byte-to-unicode spelling).
    std::vector<std::string> tokens = {"!", "\xC4\xA0", "\xC3\xA3\xC4\xA3", "<|endoftext|>"};
    // Names to leave out of, or to add to, the weights file.
    std::vector<std::string> omit;
    std::vector<std::string> extra;

    // The weights' names (with "model.") and shapes.
    std::map<std::string, std::vector<std::int64_t>> tensor_shapes() const;
    // The value at `index` of the tensor `name`.
    static float value(const std::string& name, std::size_t index);

    // The three files, written into `dir`.
    void write(const std::filesystem::path& dir) const;
    std::string config_json() const;
    std::string vocab_json() const;
    std::string safetensors() const;
};

// A new empty folder under the test's temporary folder, removed with this object.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::string read_whole_file(const std::filesystem::path& file);
void write_whole_file(const std::filesystem::path& file, const std::string& bytes);

}  // namespace mirelo::testing
