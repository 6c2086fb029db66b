/*
 * Walks the bytes of a model file once from front to back and turns them into a StoredModel. The
 * order of the reads is the file's layout: magic, header numbers, filter sizes and values, tokens,
 * then tensors until the bytes run out. One cursor holds the position, so a read added, dropped or
 * moved shifts what follows it. Tensor data stays as raw bytes until f32_values or f16_values
 * decodes it.
 */
#include "model_file_reader.h"

#include <cstring>
#include <stdexcept>

#include "models/half_float.h"

namespace mirelo::testing {
namespace {

class Cursor {
  public:
    // Only refers to the bytes, so the string must outlive the cursor.
    explicit Cursor(const std::string& bytes) : bytes_(bytes) {}
    template <typename T>
    T next() {
        T value{};
        std::memcpy(&value, take(sizeof value).data(), sizeof value);
        return value;
    }
    std::string take(std::size_t size) {
        // at_ never passes the end, so this subtraction cannot wrap, whereas at_ + size could for
        // a huge size such as a negative length after its cast.
        if (size > bytes_.size() - at_) {
            throw std::runtime_error("the model file ends early at " + std::to_string(at_));
        }
        std::string piece = bytes_.substr(at_, size);
        at_ += size;
        return piece;
    }
    bool at_end() const { return at_ == bytes_.size(); }

  private:
    const std::string& bytes_;
    std::size_t at_ = 0;
};

std::size_t data_bytes(std::int32_t type, const std::vector<std::int32_t>& ne) {
    std::size_t count = 1;
    for (const std::int32_t size : ne) {
        count *= static_cast<std::size_t>(size);
    }
    switch (type) {
        case 0:
            return count * 4;
        case 1:
            return count * 2;
        case 8:
            // Whole blocks only: 32 * 128 values are 128 blocks or 4352 bytes, and a count that is
            // no multiple of 32 loses its remainder.
            return count / 32 * 34;  // a block: an f16 scale and 32 bytes
        default:
            throw std::runtime_error("unknown tensor type " + std::to_string(type));
    }
}

}  // namespace

StoredModel read_model_file(const std::string& bytes) {
    Cursor in(bytes);
    StoredModel model;
    model.magic = in.next<std::uint32_t>();
    for (std::int32_t& value : model.hparams) {
        value = in.next<std::int32_t>();
    }
    model.n_mel = in.next<std::int32_t>();
    model.n_fft = in.next<std::int32_t>();
    model.filters = f32_values(in.take(static_cast<std::size_t>(model.n_mel * model.n_fft) * 4));
    const auto n_tokens = in.next<std::int32_t>();
    for (std::int32_t i = 0; i < n_tokens; ++i) {
        model.tokens.push_back(in.take(in.next<std::uint32_t>()));
    }
    // The file gives no tensor count, so the end of the bytes is the only stop; a partial record
    // throws.
    while (!in.at_end()) {
        const auto n_dims = in.next<std::int32_t>();
        const auto name_length = in.next<std::int32_t>();
        StoredTensor tensor;
        tensor.type = in.next<std::int32_t>();
        for (std::int32_t i = 0; i < n_dims; ++i) {
            tensor.ne.push_back(in.next<std::int32_t>());
        }
        const std::string name = in.take(static_cast<std::size_t>(name_length));
        tensor.data = in.take(data_bytes(tensor.type, tensor.ne));
        model.tensor_order.push_back(name);
        // A repeated name replaces the earlier tensor here but stays twice in tensor_order, which
        // lets a test notice it.
        model.tensors[name] = std::move(tensor);
    }
    return model;
}

std::vector<float> f32_values(const std::string& data) {
    std::vector<float> values(data.size() / 4);
    std::memcpy(values.data(), data.data(), values.size() * 4);
    return values;
}

std::vector<float> f16_values(const std::string& data) {
    std::vector<float> values(data.size() / 2);
    for (std::size_t i = 0; i < values.size(); ++i) {
        std::uint16_t half = 0;
        std::memcpy(&half, data.data() + 2 * i, 2);
        values[i] = models::half_to_float(half);
    }
    return values;
}

}  // namespace mirelo::testing
