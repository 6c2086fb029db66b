#include "models/ggml_weights.h"

#include <ggml.h>

namespace mirelo::models {

static_assert(static_cast<int>(StoredType::f32) == GGML_TYPE_F32);
static_assert(static_cast<int>(StoredType::f16) == GGML_TYPE_F16);
static_assert(static_cast<int>(StoredType::q8_0) == GGML_TYPE_Q8_0);

bool fits_q8_0(std::int64_t row_length) {
    return row_length > 0 && row_length % ggml_blck_size(GGML_TYPE_Q8_0) == 0;
}

std::string quantise_q8_0(const std::vector<float>& values, std::int64_t row_length) {
    const auto rows = static_cast<std::int64_t>(values.size()) / row_length;
    std::string bytes(ggml_row_size(GGML_TYPE_Q8_0, row_length) * static_cast<std::size_t>(rows),
                      '\0');
    const std::size_t written = ggml_quantize_chunk(GGML_TYPE_Q8_0, values.data(), bytes.data(), 0,
                                                    rows, row_length, nullptr);
    bytes.resize(written);
    return bytes;
}

std::int32_t q8_0_file_type() {
    return GGML_QNT_VERSION * GGML_QNT_VERSION_FACTOR + GGML_FTYPE_MOSTLY_Q8_0;
}

}  // namespace mirelo::models
