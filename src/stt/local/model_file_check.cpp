/*
 * Walks a whisper.cpp model file from its first byte and returns an empty string or a message in
 * Japanese. A Reader tracks the position against the file's size, and the two section checks share
 * it: check_front must run first, because check_tensors starts at the byte where it stopped.
 * Counts and sizes found in the file are range-checked before they decide how far to skip. Filter
 * values, token text and tensor data are stepped over, not loaded.
 */
#include "stt/local/model_file_check.h"

#include <array>
#include <cstdint>
#include <fstream>
#include <system_error>

#include <ggml.h>

namespace mirelo::local {
namespace {

namespace fs = std::filesystem;

// Compared as a native integer: on a little-endian machine the file's first four bytes are 6c 6d
// 67 67, which read as text give "lmgg".
constexpr std::uint32_t MAGIC = 0x67676d6c;  // "ggml"
constexpr std::int32_t FFT_BINS = 201;       // a 400-sample window gives 201 frequency bins
constexpr int HPARAM_COUNT = 11;
// Bounds far above every released model; a value beyond them is a damaged field, and whisper.cpp
// would size its buffers by it.
constexpr std::int32_t MAX_VOCABULARY = 1'000'000;
constexpr std::int32_t MAX_DIMENSION = 100'000;
constexpr std::int32_t MAX_TOKEN_BYTES = 1024;
constexpr std::int32_t MAX_NAME_BYTES = 256;
constexpr std::int32_t MAX_TENSOR_DIMS = 4;

constexpr const char* CUT_SHORT = "ファイルが途中で切れています";
constexpr const char* NOT_A_MODEL = "whisper.cpp のモデルファイルではありません";
constexpr const char* DAMAGED = "モデルファイルが壊れています";

// Keeps position_ <= size_, so remaining() cannot wrap below zero. It holds the stream by
// reference, so the stream must outlive it, and nothing else may move the stream in between.
class Reader {
  public:
    Reader(std::ifstream& in, std::uintmax_t size) : in_(in), size_(size) {}

    bool read(void* out, std::uintmax_t bytes) {
        // Compared with what is left instead of testing position_ + bytes against size_, since
        // that sum could wrap for a huge count.
        if (bytes > remaining()) {
            return false;
        }
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(bytes));
        if (!in_) {
            return false;
        }
        position_ += bytes;
        return true;
    }
    bool read_i32(std::int32_t& value) { return read(&value, sizeof value); }
    bool skip(std::uintmax_t bytes) {
        // This test is what finds a cut file: seeking past the end of a file need not fail, so the
        // stream alone would not tell.
        if (bytes > remaining()) {
            return false;
        }
        position_ += bytes;
        in_.seekg(static_cast<std::streamoff>(position_));
        return static_cast<bool>(in_);
    }
    std::uintmax_t remaining() const { return size_ - position_; }

  private:
    std::ifstream& in_;
    std::uintmax_t size_;
    std::uintmax_t position_ = 0;
};

bool within(std::int32_t value, std::int32_t low, std::int32_t high) {
    return value >= low && value <= high;
}

// The header, the mel filters and the vocabulary; empty or the reason.
std::string check_front(Reader& reader) {
    std::uint32_t magic = 0;
    if (!reader.read(&magic, sizeof magic)) {
        return CUT_SHORT;
    }
    if (magic != MAGIC) {
        return NOT_A_MODEL;
    }
    std::array<std::int32_t, HPARAM_COUNT> hparams{};
    if (!reader.read(hparams.data(), sizeof hparams)) {
        return CUT_SHORT;
    }
    const std::int32_t n_vocab = hparams[0];
    const std::int32_t n_mels = hparams[9];
    // Covers indexes 0 to 9; the last field is read but not range-checked. Zero and negative
    // values count as damage, so n_vocab and n_mels are at least 1 from here on.
    for (int i = 0; i < HPARAM_COUNT - 1; ++i) {
        const std::int32_t limit = i == 0 ? MAX_VOCABULARY : MAX_DIMENSION;
        if (!within(hparams[i], 1, limit)) {
            return DAMAGED;
        }
    }

    std::int32_t filter_mels = 0;
    std::int32_t filter_bins = 0;
    if (!reader.read_i32(filter_mels) || !reader.read_i32(filter_bins)) {
        return CUT_SHORT;
    }
    // Equality with n_mels also bounds filter_mels to 100000, so the product below stays small: 80
    // mels give 80 * 201 * 4 = 64320 bytes to skip.
    if (filter_mels != n_mels || filter_bins != FFT_BINS) {
        return DAMAGED;
    }
    if (!reader.skip(static_cast<std::uintmax_t>(filter_mels) * filter_bins * sizeof(float))) {
        return CUT_SHORT;
    }

    std::int32_t tokens = 0;
    if (!reader.read_i32(tokens)) {
        return CUT_SHORT;
    }
    // The file may list fewer tokens than n_vocab, but not more and not none.
    if (!within(tokens, 1, n_vocab)) {
        return DAMAGED;
    }
    for (std::int32_t i = 0; i < tokens; ++i) {
        std::int32_t length = 0;
        if (!reader.read_i32(length)) {
            return CUT_SHORT;
        }
        // A length of 0 is accepted as an empty token, and the skip of 0 bytes then succeeds.
        if (!within(length, 0, MAX_TOKEN_BYTES)) {
            return DAMAGED;
        }
        if (!reader.skip(static_cast<std::uintmax_t>(length))) {
            return CUT_SHORT;
        }
    }
    return {};
}

// The bytes of a tensor's data, or 0 when its type or shape cannot be a tensor's.
std::uintmax_t tensor_bytes(std::int32_t type, const std::array<std::int32_t, 4>& ne, int dims) {
    // Must come before the cast, so that ggml is only asked about numbers below GGML_TYPE_COUNT.
    if (!within(type, 0, GGML_TYPE_COUNT - 1)) {
        return 0;
    }
    const auto ggml = static_cast<ggml_type>(type);
    const auto block = static_cast<std::uintmax_t>(ggml_blck_size(ggml));
    const std::uintmax_t block_bytes = ggml_type_size(ggml);
    if (block == 0 || block_bytes == 0) {
        return 0;  // a type number ggml no longer has
    }
    const auto row = static_cast<std::uintmax_t>(ne[0]);
    // Quantised types pack a row into whole blocks, so a row that is not a multiple of the block
    // length cannot be stored.
    if (row % block != 0) {
        return 0;
    }
    // With blocks of 32 elements in 18 bytes, a 64 by 10 tensor has rows of 64 / 32 * 18 = 36
    // bytes and 360 bytes in all.
    std::uintmax_t bytes = row / block * block_bytes;
    for (int d = 1; d < dims; ++d) {
        bytes *= static_cast<std::uintmax_t>(ne[d]);  // each at most 100000: no overflow in 4
    }
    return bytes;
}

// The tensors, one after the other to the end of the file; empty or the reason.
std::string check_tensors(Reader& reader) {
    int count = 0;
    // Ends only when a tensor stops exactly at the end of the file; 1 to 11 stray bytes start
    // another round, whose three header fields then fail to read.
    while (reader.remaining() > 0) {
        std::int32_t dims = 0;
        std::int32_t name_length = 0;
        std::int32_t type = 0;
        if (!reader.read_i32(dims) || !reader.read_i32(name_length) || !reader.read_i32(type)) {
            return CUT_SHORT;
        }
        if (!within(dims, 1, MAX_TENSOR_DIMS) || !within(name_length, 1, MAX_NAME_BYTES)) {
            return DAMAGED;
        }
        std::array<std::int32_t, 4> ne{1, 1, 1, 1};
        for (int d = 0; d < dims; ++d) {
            if (!reader.read_i32(ne[d])) {
                return CUT_SHORT;
            }
            if (!within(ne[d], 1, MAX_DIMENSION)) {
                return DAMAGED;
            }
        }
        const std::uintmax_t bytes = tensor_bytes(type, ne, dims);
        if (bytes == 0) {
            return DAMAGED;
        }
        if (!reader.skip(static_cast<std::uintmax_t>(name_length)) || !reader.skip(bytes)) {
            return CUT_SHORT;
        }
        ++count;
    }
    // A file that stops right after the vocabulary has passed check_front but holds no weights, so
    // it counts as cut short.
    return count == 0 ? std::string(CUT_SHORT) : std::string();
}

}  // namespace

std::string model_file_problem(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        return "ファイルがありません";
    }
    if (!fs::is_regular_file(file, error)) {
        return "通常のファイルではありません";
    }
    const std::uintmax_t size = fs::file_size(file, error);
    std::ifstream in(file, std::ios::binary);
    // On failure file_size gives the largest uintmax_t, so the error must be tested before the
    // size reaches the Reader.
    if (error || !in) {
        return "ファイルを開けません";
    }
    Reader reader(in, size);
    if (std::string problem = check_front(reader); !problem.empty()) {
        return problem;
    }
    return check_tensors(reader);
}

}  // namespace mirelo::local
