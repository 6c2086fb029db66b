/*
 * Turns a Whisper model in the transformers layout into a single model file for whisper.cpp.
 * config.json gives the dimensions, from which a table of expected tensors is built with their
 * names in both formats, their shapes and how they are stored. The weights must match that table
 * exactly before the first byte is written. Then come the header, the mel filters, the vocabulary
 * and the tensors, one after another in table order. The file has no index, so the order and width
 * of each written value are part of the format. On failure the unfinished file is removed, and
 * callers get a ModelConversionError for bad input, a failed write or a cancel.
 */
#include "models/whisper_converter.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "models/ggml_weights.h"
#include "models/gpt2_bytes.h"
#include "models/half_float.h"
#include "models/mel_filters.h"
#include "models/output_file.h"
#include "models/safetensors_file.h"

namespace mirelo::models {

namespace fs = std::filesystem;

namespace {

// Written as a little-endian integer, so the first four bytes on disk read "lmgg".
constexpr std::uint32_t FILE_MAGIC = 0x67676d6c;  // "ggml"
constexpr std::int32_t FILE_TYPE_F16 = 1;         // mostly f16
constexpr int N_FFT = 400;                        // 25 ms at 16 kHz
// The weights tied to the token embedding: whisper.cpp uses the embedding itself.
constexpr std::string_view TIED_OUTPUT_PROJECTION = "proj_out.weight";
// Far beyond any Whisper model; keeps every size product inside 64 bits.
constexpr std::int64_t MAX_SETTING = 1 << 20;

[[noreturn]] void invalid(const std::string& message) {
    throw ModelConversionError(ModelConversionError::Cause::invalid_model, message);
}

// The model's dimensions, from config.json, in the order whisper.cpp reads them.
struct HyperParameters {
    std::int32_t n_vocab = 0;
    std::int32_t n_audio_ctx = 0;
    std::int32_t n_audio_state = 0;
    std::int32_t n_audio_head = 0;
    std::int32_t n_audio_layer = 0;
    std::int32_t n_text_ctx = 0;
    std::int32_t n_text_state = 0;
    std::int32_t n_text_head = 0;
    std::int32_t n_text_layer = 0;
    std::int32_t n_mels = 0;
};

// A file that cannot be opened is an io error, while one that does not parse makes the model
// invalid. The text in what starts the user's message.
nlohmann::json read_json(const fs::path& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw ModelConversionError(ModelConversionError::Cause::io,
                                   std::string(what) + "を開けません: " + path.string());
    }
    try {
        return nlohmann::json::parse(in);
    } catch (const nlohmann::json::exception&) {
        invalid(std::string(what) + "が壊れています: " + path.string());
    }
}

// Returns a whole number from 1 to 1048576 and refuses anything else, including a JSON float such
// as 80.0. Callers depend on the lower bound, since head counts are used as divisors, and on the
// upper one, since they multiply the result by 4 in 32 bits.
std::int32_t setting(const nlohmann::json& config, const char* key) {
    const auto found = config.find(key);
    if (found == config.end() || !found->is_number_integer()) {
        invalid(std::string("設定 ") + key + " がありません");
    }
    const auto value = found->get<std::int64_t>();
    if (value <= 0 || value > MAX_SETTING) {
        invalid(std::string("設定 ") + key + " の値がおかしいです");
    }
    return static_cast<std::int32_t>(value);
}

HyperParameters read_hyper_parameters(const fs::path& config_json) {
    const nlohmann::json config = read_json(config_json, "設定ファイル (config.json) ");
    if (!config.is_object()) {
        invalid("設定ファイル (config.json) が壊れています");
    }
    HyperParameters h;
    h.n_vocab = setting(config, "vocab_size");
    h.n_audio_ctx = setting(config, "max_source_positions");
    h.n_audio_state = setting(config, "d_model");
    h.n_audio_head = setting(config, "encoder_attention_heads");
    h.n_audio_layer = setting(config, "encoder_layers");
    h.n_text_ctx = setting(config, "max_target_positions");
    // The config has one d_model for encoder and decoder, but the file stores a width for each.
    h.n_text_state = h.n_audio_state;
    h.n_text_head = setting(config, "decoder_attention_heads");
    h.n_text_layer = setting(config, "decoder_layers");
    h.n_mels = setting(config, "num_mel_bins");
    // whisper.cpp builds its layers with a feed-forward width of 4 * d_model.
    for (const char* key : {"encoder_ffn_dim", "decoder_ffn_dim"}) {
        // A missing key is accepted and the factor of 4 assumed; a key that is there must agree,
        // so a d_model of 384 needs 1536. A different width would also contradict the shapes that
        // feed_forward() expects.
        if (config.contains(key) && setting(config, key) != 4 * h.n_audio_state) {
            invalid(std::string("設定 ") + key + " が d_model の 4 倍ではありません");
        }
    }
    // Each head works on an equal share of the width: 384 with 6 heads gives 64 per head, while
    // 384 with 7 is refused.
    if (h.n_audio_state % h.n_audio_head != 0 || h.n_text_state % h.n_text_head != 0) {
        invalid("注意機構のヘッド数が d_model を割り切りません");
    }
    return h;
}

// How a tensor is stored in whisper.cpp's file.
enum class Storage {
    f32,          // vectors and positional embeddings
    conv_bias,    // f32, reshaped from [d] to [d, 1]
    conv_weight,  // always f16
    matrix,       // f16, or q8_0 in a q8_0 file
};

struct ExpectedTensor {
    std::string source;               // the safetensors name, without "model."
    std::string target;               // whisper.cpp's name
    std::vector<std::int64_t> shape;  // in the safetensors file, outermost first
    Storage storage = Storage::f32;
};

// Lists the tensors of a model, with helpers that add a whole building block under its two names.
// The order of the calls becomes the order of the tensors in the output file.
class TensorTable {
  public:
    void add(std::string source, std::string target, std::vector<std::int64_t> shape,
             Storage storage) {
        tensors_.push_back({std::move(source), std::move(target), std::move(shape), storage});
    }
    // A linear layer: weight [out, in] and bias [out] (without a bias where Whisper has none).
    void linear(const std::string& source, const std::string& target, std::int64_t out,
                std::int64_t in, bool with_bias = true) {
        add(source + ".weight", target + ".weight", {out, in}, Storage::matrix);
        if (with_bias) {
            add(source + ".bias", target + ".bias", {out}, Storage::f32);
        }
    }
    void layer_norm(const std::string& source, const std::string& target, std::int64_t size) {
        add(source + ".weight", target + ".weight", {size}, Storage::f32);
        add(source + ".bias", target + ".bias", {size}, Storage::f32);
    }
    // Self- or cross-attention: the key projection has no bias.
    void attention(const std::string& source, const std::string& target, std::int64_t d) {
        linear(source + ".q_proj", target + ".query", d, d);
        linear(source + ".k_proj", target + ".key", d, d, false);
        linear(source + ".v_proj", target + ".value", d, d);
        linear(source + ".out_proj", target + ".out", d, d);
    }
    // The first layer widens d to 4 * d and the second narrows it back. The source keeps this
    // block's norm directly under the layer as final_layer_norm, and the target calls it mlp_ln.
    void feed_forward(const std::string& source, const std::string& target, std::int64_t d) {
        linear(source + ".fc1", target + ".mlp.0", 4 * d, d);
        linear(source + ".fc2", target + ".mlp.2", d, 4 * d);
        layer_norm(source + ".final_layer_norm", target + ".mlp_ln", d);
    }
    const std::vector<ExpectedTensor>& tensors() const { return tensors_; }

  private:
    std::vector<ExpectedTensor> tensors_;
};

// Yields 11 tensors outside the layers, 15 per encoder layer and 24 per decoder layer, the extra 9
// being cross-attention and its norm. A model with 4 layers on each side therefore has 11 + 60 +
// 96 = 167.
std::vector<ExpectedTensor> expected_tensors(const HyperParameters& h) {
    const std::int64_t d = h.n_audio_state;
    TensorTable table;
    // Outermost first, the shape is output channels, input channels and kernel width. Only this
    // first convolution takes the mel bands as input; the second goes from d to d.
    table.add("encoder.conv1.weight", "encoder.conv1.weight", {d, h.n_mels, 3},
              Storage::conv_weight);
    table.add("encoder.conv1.bias", "encoder.conv1.bias", {d}, Storage::conv_bias);
    table.add("encoder.conv2.weight", "encoder.conv2.weight", {d, d, 3}, Storage::conv_weight);
    table.add("encoder.conv2.bias", "encoder.conv2.bias", {d}, Storage::conv_bias);
    table.add("encoder.embed_positions.weight", "encoder.positional_embedding", {h.n_audio_ctx, d},
              Storage::f32);
    table.layer_norm("encoder.layer_norm", "encoder.ln_post", d);
    for (int i = 0; i < h.n_audio_layer; ++i) {
        const std::string source = "encoder.layers." + std::to_string(i);
        const std::string target = "encoder.blocks." + std::to_string(i);
        table.attention(source + ".self_attn", target + ".attn", d);
        table.layer_norm(source + ".self_attn_layer_norm", target + ".attn_ln", d);
        table.feed_forward(source, target, d);
    }
    // Stored as a matrix, so the embedding is quantised in a q8_0 file, unlike the positional
    // embeddings, which stay f32.
    table.add("decoder.embed_tokens.weight", "decoder.token_embedding.weight", {h.n_vocab, d},
              Storage::matrix);
    table.add("decoder.embed_positions.weight", "decoder.positional_embedding", {h.n_text_ctx, d},
              Storage::f32);
    table.layer_norm("decoder.layer_norm", "decoder.ln", d);
    for (int i = 0; i < h.n_text_layer; ++i) {
        const std::string source = "decoder.layers." + std::to_string(i);
        const std::string target = "decoder.blocks." + std::to_string(i);
        table.attention(source + ".self_attn", target + ".attn", d);
        table.layer_norm(source + ".self_attn_layer_norm", target + ".attn_ln", d);
        table.attention(source + ".encoder_attn", target + ".cross_attn", d);
        table.layer_norm(source + ".encoder_attn_layer_norm", target + ".cross_attn_ln", d);
        table.feed_forward(source, target, d);
    }
    return table.tensors();
}

// Lets names with and without the prefix match the same table: "model.encoder.conv1.bias" becomes
// "encoder.conv1.bias". Searching backwards from position 0 tests the start of the name alone.
std::string without_model_prefix(const std::string& name) {
    constexpr std::string_view PREFIX = "model.";
    return name.rfind(PREFIX, 0) == 0 ? name.substr(PREFIX.size()) : name;
}

std::string shape_text(const std::vector<std::int64_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i > 0 ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

// The safetensors entry of each expected tensor; every one present with its shape, and nothing
// else in the file.
std::vector<const SafetensorsTensor*> match_tensors(const SafetensorsFile& weights,
                                                    const std::vector<ExpectedTensor>& expected) {
    // The pointers lead into the map held by weights, so the result is usable only as long as that
    // SafetensorsFile lives.
    std::map<std::string, const SafetensorsTensor*> by_name;
    for (const auto& [name, tensor] : weights.tensors()) {
        const std::string source = without_model_prefix(name);
        // Left out here, because otherwise it would remain in by_name and be refused below as an
        // unknown tensor.
        if (source != TIED_OUTPUT_PROJECTION) {
            by_name.emplace(source, &tensor);
        }
    }
    std::vector<const SafetensorsTensor*> matched;
    for (const ExpectedTensor& tensor : expected) {
        const auto found = by_name.find(tensor.source);
        if (found == by_name.end()) {
            invalid("テンソル " + tensor.source + " がありません");
        }
        if (found->second->shape != tensor.shape) {
            invalid("テンソル " + tensor.source + " の形 " + shape_text(found->second->shape) +
                    " が設定の " + shape_text(tensor.shape) + " と合いません");
        }
        // The result runs parallel to expected: entry i is the source of expected tensor i, which
        // write_model() relies on.
        matched.push_back(found->second);
        // Removing each match leaves just the tensors that the table does not know. If the file
        // has more layers than config.json says, the surplus ones are caught this way instead of
        // being dropped silently.
        by_name.erase(found);
    }
    if (!by_name.empty()) {
        invalid("知らないテンソルがあります: " + by_name.begin()->first);
    }
    return matched;
}

// Writes little-endian values (every system this program is built for is little-endian).
class ModelWriter {
  public:
    explicit ModelWriter(OutputFile& out) : out_(out) {}
    void int32(std::int32_t value) { out_.write(&value, sizeof value); }
    void uint32(std::uint32_t value) { out_.write(&value, sizeof value); }
    void bytes(std::string_view data) { out_.write(data.data(), data.size()); }
    void floats(const std::vector<float>& values) {
        out_.write(values.data(), values.size() * sizeof(float));
    }

  private:
    // Only borrowed: the OutputFile must outlive the writer, and its owner decides between
    // finish() and abandon().
    OutputFile& out_;
};

void write_header(ModelWriter& out, const HyperParameters& h, std::int32_t file_type) {
    out.uint32(FILE_MAGIC);
    // Eleven 32-bit integers without names or separators, so the reader tells them apart by
    // position alone. The file type comes last.
    for (const std::int32_t value :
         {h.n_vocab, h.n_audio_ctx, h.n_audio_state, h.n_audio_head, h.n_audio_layer, h.n_text_ctx,
          h.n_text_state, h.n_text_head, h.n_text_layer, h.n_mels, file_type}) {
        out.int32(value);
    }
    // The two sizes of the filter bank precede its values: the number of mel bands and 400 / 2 + 1
    // = 201 frequency bins.
    out.int32(h.n_mels);
    out.int32(N_FFT / 2 + 1);
    out.floats(slaney_mel_filters(h.n_mels, N_FFT));
}

// The tokens by id, as raw bytes. <|endoftext|> and the tokens after it are whisper.cpp's own
// special tokens, which it numbers itself.
std::vector<std::string> read_vocabulary(const fs::path& vocab_json, const HyperParameters& h) {
    const nlohmann::json vocab = read_json(vocab_json, "語彙ファイル (vocab.json) ");
    if (!vocab.is_object()) {
        invalid("語彙ファイル (vocab.json) が壊れています");
    }
    // The JSON object is walked in the order of the token texts; this map puts the tokens in order
    // of id.
    std::map<std::int64_t, std::string> by_id;
    for (const auto& [token, id] : vocab.items()) {
        // Comes before the end-of-text token is skipped, so that token's id is checked as well.
        if (!id.is_number_integer() || id.get<std::int64_t>() < 0 ||
            id.get<std::int64_t>() >= h.n_vocab) {
            invalid("語彙ファイル (vocab.json) の番号がおかしいです: " + token);
        }
        if (token == "<|endoftext|>") {
            continue;
        }
        // The vocabulary spells bytes as printable characters; the model file needs the bytes
        // themselves.
        const std::optional<std::string> bytes = gpt2_token_bytes(token);
        if (!bytes) {
            invalid("語彙ファイル (vocab.json) の語が読めません: " + token);
        }
        // Without this check emplace() would keep the first token of an id and drop the second
        // without a word.
        if (!by_id.emplace(id.get<std::int64_t>(), *bytes).second) {
            invalid("語彙ファイル (vocab.json) に同じ番号が二度あります: " + token);
        }
    }
    std::vector<std::string> tokens;
    for (auto& [id, bytes] : by_id) {
        // Ids are not written to the file, so a token's position has to equal its id. With ids 0,
        // 1 and 3 the loop reaches 3 while tokens holds 2 entries, and the vocabulary is refused.
        // The same happens to an id that follows the skipped end-of-text token.
        if (id != static_cast<std::int64_t>(tokens.size())) {
            invalid("語彙ファイル (vocab.json) の番号が飛んでいます: " + std::to_string(id));
        }
        tokens.push_back(std::move(bytes));
    }
    return tokens;
}

// The count is that of the tokens written, which can be lower than n_vocab in the header. Each
// token carries its length in bytes, so it may contain any byte, even zero.
void write_vocabulary(ModelWriter& out, const std::vector<std::string>& tokens) {
    out.int32(static_cast<std::int32_t>(tokens.size()));
    for (const std::string& token : tokens) {
        out.uint32(static_cast<std::uint32_t>(token.size()));
        out.bytes(token);
    }
}

// The chosen weight type affects matrices alone. Vectors, biases and positional embeddings keep
// full precision, and convolution weights stay f16 even in a q8_0 file.
StoredType stored_type(Storage storage, WeightType weights) {
    switch (storage) {
        case Storage::f32:
        case Storage::conv_bias:
            return StoredType::f32;
        case Storage::conv_weight:
            return StoredType::f16;
        case Storage::matrix:
            return weights == WeightType::q8_0 ? StoredType::q8_0 : StoredType::f16;
    }
    return StoredType::f32;
}

// Returns the raw bytes as they go into the file: 4 per value for f32 and 2 for f16. row_length is
// used for q8_0 alone.
std::string encoded(const std::vector<float>& values, StoredType type, std::int64_t row_length) {
    switch (type) {
        case StoredType::f32:
            return std::string(reinterpret_cast<const char*>(values.data()),
                               values.size() * sizeof(float));
        case StoredType::f16: {
            std::string bytes(values.size() * 2, '\0');
            for (std::size_t i = 0; i < values.size(); ++i) {
                const std::uint16_t half = float_to_half(values[i]);
                std::memcpy(bytes.data() + 2 * i, &half, 2);
            }
            return bytes;
        }
        case StoredType::q8_0:
            return quantise_q8_0(values, row_length);
    }
    return {};
}

void write_tensor(ModelWriter& out, const ExpectedTensor& tensor, StoredType type,
                  const std::vector<float>& values) {
    // ggml counts dimensions innermost first; a convolution's bias is a [d, 1] matrix.
    std::vector<std::int64_t> dimensions(tensor.shape.rbegin(), tensor.shape.rend());
    // Shape [384, 80, 3] has become 3, 80, 384 by now, and a bias of shape [384] becomes 1, 384.
    // The values need no reordering, because only the way of counting the dimensions changes.
    if (tensor.storage == Storage::conv_bias) {
        dimensions.insert(dimensions.begin(), 1);
    }
    // The sizes of the variable parts come first: the number of dimensions and the length of the
    // name, then the type, the dimensions, the name and the data. The numeric values of StoredType
    // go into the file as they are, so they belong to the format.
    out.int32(static_cast<std::int32_t>(dimensions.size()));
    out.int32(static_cast<std::int32_t>(tensor.target.size()));
    out.int32(static_cast<std::int32_t>(type));
    for (const std::int64_t size : dimensions) {
        out.int32(static_cast<std::int32_t>(size));
    }
    out.bytes(tensor.target);
    // The front is the length of a row; for a matrix [out, in] that is in, the same number that
    // write_model() checks as shape.back().
    out.bytes(encoded(values, type, dimensions.front()));
}

// A null flag means that the conversion cannot be cancelled.
bool cancelled(const ConversionOptions& options) {
    return options.cancel != nullptr && options.cancel->load();
}

void write_model(OutputFile& file, SafetensorsFile& weights, const HyperParameters& h,
                 const std::vector<std::string>& tokens, WeightType weight_type,
                 const ConversionOptions& options) {
    const std::vector<ExpectedTensor> expected = expected_tensors(h);
    // Matching and the q8_0 check below need only the header of the weights, so an unsuitable
    // model is refused before the long part of the work starts.
    const std::vector<const SafetensorsTensor*> sources = match_tensors(weights, expected);
    if (weight_type == WeightType::q8_0) {
        for (const ExpectedTensor& tensor : expected) {
            if (tensor.storage == Storage::matrix && !fits_q8_0(tensor.shape.back())) {
                invalid("テンソル " + tensor.source + " の行の長さ " +
                        std::to_string(tensor.shape.back()) + " は q8_0 にできません (32 の倍数)");
            }
        }
    }
    // Counts the matched tensors alone, leaving out a skipped output projection, so that done ends
    // exactly at total.
    std::uint64_t total = 0;
    for (const SafetensorsTensor* source : sources) {
        total += source->end - source->begin;
    }

    ModelWriter out(file);
    write_header(out, h, weight_type == WeightType::q8_0 ? q8_0_file_type() : FILE_TYPE_F16);
    write_vocabulary(out, tokens);
    std::uint64_t done = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // Looked at once per tensor, so a cancel takes effect after the current one is written. It
        // is thrown rather than returned, which makes convert_whisper_model() remove the partial
        // file.
        if (cancelled(options)) {
            throw ModelConversionError(ModelConversionError::Cause::cancelled,
                                       "モデルの変換を中止しました");
        }
        // Loaded inside the loop and released after each round, so memory use follows the largest
        // tensor and not the whole model.
        const std::vector<float> values = weights.read_f32(*sources[i]);
        write_tensor(out, expected[i], stored_type(expected[i].storage, weight_type), values);
        // Progress is measured in source bytes, which differ from the bytes written whenever the
        // type changes: an f32 matrix stored as f16 takes half the space.
        done += sources[i]->end - sources[i]->begin;
        if (options.on_progress) {
            options.on_progress(done, total);
        }
    }
}

}  // namespace

void convert_whisper_model(const fs::path& safetensors, const fs::path& config_json,
                           const fs::path& vocab_json, const fs::path& out_file, WeightType weights,
                           const ConversionOptions& options) {
    // The small JSON files are read first, so an error in them shows up before the weights are
    // opened or an output file exists.
    const HyperParameters h = read_hyper_parameters(config_json);
    const std::vector<std::string> tokens = read_vocabulary(vocab_json, h);
    try {
        SafetensorsFile source(safetensors);
        // Stays outside the inner try: if out_file already exists, create_new() fails and the
        // existing file must not be deleted by the cleanup. The weights are opened before it, so a
        // damaged header leaves no output file behind.
        OutputFile file = OutputFile::create_new(out_file);
        try {
            write_model(file, source, h, tokens, weights, options);
            // Inside the inner try, because a failing sync or close also means that the file may
            // be incomplete and has to go.
            file.finish();
        } catch (...) {
            // Closed first: Windows cannot remove an open file.
            file.abandon();
            std::error_code ignored;
            // The overload with an error code does not throw, so a failed removal cannot replace
            // the error that is being reported.
            fs::remove(out_file, ignored);
            throw;
        }
    } catch (const SafetensorsError& error) {
        // Also reached when reading a tensor fails halfway through; the cleanup above has run by
        // then.
        invalid(error.what());
    } catch (const FileWriteError& error) {
        // Keeps a full disk apart from other write failures, so that the caller can tell the user
        // to free some space.
        throw ModelConversionError(error.disk_full ? ModelConversionError::Cause::disk_full
                                                   : ModelConversionError::Cause::io,
                                   std::string("モデルのファイルを書けません: ") + error.what());
    }
}

}  // namespace mirelo::models
