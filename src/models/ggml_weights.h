#pragma once
// The weight encodings of whisper.cpp's model file that need ggml itself: its tensor type codes
// and its own q8_0 quantiser, so that a converted file holds exactly what ggml's kernels read.

#include <cstdint>
#include <string>
#include <vector>

namespace mirelo::models {

// ggml's type codes, as the model file records each tensor's.
enum class StoredType : std::int32_t { f32 = 0, f16 = 1, q8_0 = 8 };

// Whether rows of that length can be stored as q8_0 (whole blocks of 32 values).
bool fits_q8_0(std::int64_t row_length);
// `values` (rows of `row_length`) quantised to q8_0 by ggml_quantize_chunk.
std::string quantise_q8_0(const std::vector<float>& values, std::int64_t row_length);
// The model file's ftype field for a file whose matrices are q8_0, with ggml's quantisation
// version, as whisper.cpp's own quantiser writes it.
std::int32_t q8_0_file_type();

}  // namespace mirelo::models
