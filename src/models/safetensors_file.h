#pragma once
// A safetensors file (the hub's weights for transformers): an 8-byte little-endian length, a
// JSON header naming each tensor's type, shape and byte range, then the data. The header is read
// and checked whole when the file is opened; each tensor is read on its own, when asked for.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mirelo::models {

// A file that is not a safetensors file, a damaged one, or one that cannot be read.
class SafetensorsError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct SafetensorsTensor {
    enum class DType { f32, f16, bf16 } dtype = DType::f32;
    std::vector<std::int64_t> shape;  // outermost first, as numpy has it
    std::uint64_t begin = 0;          // byte range inside the data section
    std::uint64_t end = 0;

    std::uint64_t element_count() const;
};

class SafetensorsFile {
  public:
    // Opens and checks the header: known types, byte ranges inside the file that fit the shapes.
    explicit SafetensorsFile(const std::filesystem::path& path);

    const std::map<std::string, SafetensorsTensor>& tensors() const { return tensors_; }
    // The tensor's values as 32-bit floats, in the file's order.
    std::vector<float> read_f32(const SafetensorsTensor& tensor);

  private:
    std::filesystem::path path_;
    std::ifstream in_;
    std::uint64_t data_start_ = 0;
    std::map<std::string, SafetensorsTensor> tensors_;
};

}  // namespace mirelo::models
