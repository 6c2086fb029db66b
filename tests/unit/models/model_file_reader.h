#pragma once
// Reads whisper.cpp's model file back, field by field, so tests can check what the converter
// wrote.

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirelo::testing {

struct StoredTensor {
    std::int32_t type = -1;
    std::vector<std::int32_t> ne;  // innermost first
    std::string data;
};

struct StoredModel {
    std::uint32_t magic = 0;
    std::array<std::int32_t, 11> hparams{};
    std::int32_t n_mel = 0;
    std::int32_t n_fft = 0;
    std::vector<float> filters;
    std::vector<std::string> tokens;
    std::vector<std::string> tensor_order;
    std::map<std::string, StoredTensor> tensors;
};

// Throws std::runtime_error when the bytes end early or a size does not fit.
StoredModel read_model_file(const std::string& bytes);

// The values of an f32 or f16 tensor's data.
std::vector<float> f32_values(const std::string& data);
std::vector<float> f16_values(const std::string& data);

}  // namespace mirelo::testing
