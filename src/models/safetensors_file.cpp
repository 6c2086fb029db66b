/*
 * Reads tensors out of a safetensors file as 32-bit floats, whichever of the three supported types
 * they are stored in. The constructor parses the header, has each entry's range checked against
 * its shape and the file's size, and fills the tensor map. read_f32() then relies on those checks:
 * it seeks from data_start_ to the tensor's range and sizes its buffers from the shape. Both share
 * one open stream, so reading moves its position and the object is not for use by several threads
 * at once.
 */
#include "models/safetensors_file.h"

#include <array>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "models/half_float.h"

namespace mirelo::models {

namespace fs = std::filesystem;

namespace {

// Far more than a Whisper header takes (about 100 KB for large): a larger one is damage.
constexpr std::uint64_t MAX_HEADER_BYTES = 64ULL << 20;
constexpr std::int64_t MAX_DIMENSION = 1LL << 32;

std::size_t element_bytes(SafetensorsTensor::DType dtype) {
    return dtype == SafetensorsTensor::DType::f32 ? 4 : 2;
}

SafetensorsTensor::DType parse_dtype(const std::string& name, const std::string& dtype) {
    if (dtype == "F32") {
        return SafetensorsTensor::DType::f32;
    }
    if (dtype == "F16") {
        return SafetensorsTensor::DType::f16;
    }
    if (dtype == "BF16") {
        return SafetensorsTensor::DType::bf16;
    }
    throw SafetensorsError("テンソル " + name + " の型 " + dtype + " には対応していません");
}

// A missing key or a value of the wrong JSON type throws nlohmann's own exception here, which the
// constructor turns into a SafetensorsError.
SafetensorsTensor parse_entry(const std::string& name, const nlohmann::json& entry,
                              std::uint64_t data_bytes) {
    const auto& offsets = entry.at("data_offsets");
    SafetensorsTensor tensor;
    tensor.dtype = parse_dtype(name, entry.at("dtype").get<std::string>());
    for (const auto& dimension : entry.at("shape")) {
        const auto size = dimension.get<std::int64_t>();
        if (size < 0 || size > MAX_DIMENSION) {
            throw SafetensorsError("テンソル " + name + " の形が壊れています");
        }
        tensor.shape.push_back(size);
    }
    if (offsets.size() != 2) {
        throw SafetensorsError("テンソル " + name + " の位置が壊れています");
    }
    tensor.begin = offsets[0].get<std::uint64_t>();
    tensor.end = offsets[1].get<std::uint64_t>();
    const std::uint64_t count = tensor.element_count();
    // The order matters: begin is compared with end before the subtraction, and count is bounded
    // before the multiplication, so neither can wrap. The bound also rejects the maximum that
    // element_count() returns for an oversized shape. For example, an F16 tensor of shape [80, 3]
    // must span exactly 240 * 2 = 480 bytes.
    if (tensor.begin > tensor.end || tensor.end > data_bytes ||
        count > std::numeric_limits<std::uint64_t>::max() / 8 ||
        tensor.end - tensor.begin != count * element_bytes(tensor.dtype)) {
        throw SafetensorsError("テンソル " + name + " の位置が壊れています");
    }
    return tensor;
}

}  // namespace

// An empty shape counts as one element, a scalar, and a dimension of 0 makes the count 0.
std::uint64_t SafetensorsTensor::element_count() const {
    std::uint64_t count = 1;
    for (const std::int64_t size : shape) {
        // Each dimension is at most 2^32, so a product past 2^62 is damage, not a model.
        if (count > (1ULL << 62) / (static_cast<std::uint64_t>(size) + 1)) {
            // With shape [2^32, 2^32] the first round passes, and the second stops here because
            // 2^32 exceeds 2^62 / (2^32 + 1). The + 1 avoids dividing by a dimension of 0.
            return std::numeric_limits<std::uint64_t>::max();
        }
        count *= static_cast<std::uint64_t>(size);
    }
    return count;
}

SafetensorsFile::SafetensorsFile(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) {
        throw SafetensorsError("ファイルを開けません: " + path.string());
    }
    std::error_code error;
    const std::uint64_t file_bytes = fs::file_size(path, error);
    std::array<unsigned char, 8> length_bytes{};
    if (error || !in_.read(reinterpret_cast<char*>(length_bytes.data()), 8)) {
        throw SafetensorsError("重みのファイルが短すぎます");
    }
    std::uint64_t header_bytes = 0;
    // The most significant byte is stored last, so it is taken first: the hex bytes 10 01 followed
    // by six zeros give 0x0110 = 272.
    for (int i = 7; i >= 0; --i) {
        header_bytes = (header_bytes << 8) | length_bytes[static_cast<std::size_t>(i)];
    }
    // The first test keeps the + 8 from wrapping and limits the string allocated below.
    if (header_bytes > MAX_HEADER_BYTES || header_bytes + 8 > file_bytes) {
        throw SafetensorsError("重みのファイルの見出しが壊れています");
    }
    std::string header(header_bytes, '\0');
    if (!in_.read(header.data(), static_cast<std::streamsize>(header_bytes))) {
        throw SafetensorsError("重みのファイルを読めません");
    }
    data_start_ = 8 + header_bytes;
    const std::uint64_t data_bytes = file_bytes - data_start_;
    try {
        const nlohmann::json parsed = nlohmann::json::parse(header);
        if (!parsed.is_object()) {
            throw SafetensorsError("重みのファイルの見出しが壊れています");
        }
        for (const auto& [name, entry] : parsed.items()) {
            if (name != "__metadata__") {
                tensors_.emplace(name, parse_entry(name, entry, data_bytes));
            }
        }
    } catch (const nlohmann::json::exception&) {
        // An empty header ends here too, since it is not valid JSON. A SafetensorsError thrown
        // inside the block passes by with its own message.
        throw SafetensorsError("重みのファイルの見出しが壊れています");
    }
}

std::vector<float> SafetensorsFile::read_f32(const SafetensorsTensor& tensor) {
    // The tensor must come from this file's tensors(): the header check made bytes equal to count
    // times the element size, so the reads below fill their vectors exactly.
    const std::size_t count = tensor.element_count();
    const std::size_t bytes = tensor.end - tensor.begin;
    std::vector<float> values(count);
    // An earlier failed read leaves the stream's failure flag set, and seekg() would then do
    // nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(data_start_ + tensor.begin));
    if (tensor.dtype == SafetensorsTensor::DType::f32) {
        // The file is little-endian, as every system this program is built for.
        in_.read(reinterpret_cast<char*>(values.data()), static_cast<std::streamsize>(bytes));
    } else {
        std::vector<std::uint16_t> halves(count);
        in_.read(reinterpret_cast<char*>(halves.data()), static_cast<std::streamsize>(bytes));
        for (std::size_t i = 0; i < count; ++i) {
            values[i] = tensor.dtype == SafetensorsTensor::DType::f16
                            ? half_to_float(halves[i])
                            : bfloat16_to_float(halves[i]);
        }
    }
    if (!in_) {
        throw SafetensorsError("重みのファイルを読めません: " + path_.string());
    }
    return values;
}

}  // namespace mirelo::models
