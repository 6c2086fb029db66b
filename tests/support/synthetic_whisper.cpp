/*
 * Builds a tiny Whisper checkpoint in memory and writes it to a folder. The table of tensor names
 * and shapes drives the weights file: each entry is filled from a formula on its name and index,
 * so a test can compute any expected element again without reading the file. The configuration
 * comes from the same dimensions. Helpers for scratch folders and whole-file reading and writing
 * complete the set.
 */
#include "support/synthetic_whisper.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "models/half_float.h"

namespace mirelo::testing {

namespace fs = std::filesystem;

namespace {

void add_layer_norm(std::map<std::string, std::vector<std::int64_t>>& shapes,
                    const std::string& prefix, std::int64_t d) {
    shapes[prefix + ".weight"] = {d};
    shapes[prefix + ".bias"] = {d};
}

void add_attention(std::map<std::string, std::vector<std::int64_t>>& shapes,
                   const std::string& prefix, std::int64_t d) {
    for (const char* projection : {"q_proj", "k_proj", "v_proj", "out_proj"}) {
        shapes[prefix + "." + projection + ".weight"] = {d, d};
        // Whisper's key projection has no bias, so a block gets four weights but three biases.
        if (std::string(projection) != "k_proj") {
            shapes[prefix + "." + projection + ".bias"] = {d};
        }
    }
}

void add_feed_forward(std::map<std::string, std::vector<std::int64_t>>& shapes,
                      const std::string& prefix, std::int64_t d) {
    // Weight shapes are {outputs, inputs}: with d = 8, fc1 widens 8 to 32 as {32, 8} and fc2
    // narrows it back as {8, 32}.
    shapes[prefix + ".fc1.weight"] = {4 * d, d};
    shapes[prefix + ".fc1.bias"] = {4 * d};
    shapes[prefix + ".fc2.weight"] = {d, 4 * d};
    shapes[prefix + ".fc2.bias"] = {d};
    add_layer_norm(shapes, prefix + ".final_layer_norm", d);
}

std::size_t element_count(const std::vector<std::int64_t>& shape) {
    // Starting from 1 makes an empty shape count as one element, a scalar.
    std::size_t count = 1;
    for (const std::int64_t size : shape) {
        count *= static_cast<std::size_t>(size);
    }
    return count;
}

}  // namespace

std::map<std::string, std::vector<std::int64_t>> SyntheticWhisper::tensor_shapes() const {
    const std::int64_t d = d_model;
    std::map<std::string, std::vector<std::int64_t>> shapes;
    // Convolution weights are {output channels, input channels, kernel width}; the first layer
    // takes the mel bins in, the second works on d channels.
    shapes["model.encoder.conv1.weight"] = {d, mel_bins, 3};
    shapes["model.encoder.conv1.bias"] = {d};
    shapes["model.encoder.conv2.weight"] = {d, d, 3};
    shapes["model.encoder.conv2.bias"] = {d};
    shapes["model.encoder.embed_positions.weight"] = {audio_ctx, d};
    add_layer_norm(shapes, "model.encoder.layer_norm", d);
    for (int i = 0; i < encoder_layers; ++i) {
        const std::string layer = "model.encoder.layers." + std::to_string(i);
        add_attention(shapes, layer + ".self_attn", d);
        add_layer_norm(shapes, layer + ".self_attn_layer_norm", d);
        add_feed_forward(shapes, layer, d);
    }
    shapes["model.decoder.embed_tokens.weight"] = {vocab_size, d};
    shapes["model.decoder.embed_positions.weight"] = {text_ctx, d};
    add_layer_norm(shapes, "model.decoder.layer_norm", d);
    for (int i = 0; i < decoder_layers; ++i) {
        const std::string layer = "model.decoder.layers." + std::to_string(i);
        add_attention(shapes, layer + ".self_attn", d);
        add_layer_norm(shapes, layer + ".self_attn_layer_norm", d);
        add_attention(shapes, layer + ".encoder_attn", d);
        add_layer_norm(shapes, layer + ".encoder_attn_layer_norm", d);
        add_feed_forward(shapes, layer, d);
    }
    // Omissions come before additions, so a name in both lists ends up present. An extra name that
    // already exists has its shape replaced by {d}, and omitting an unknown name changes nothing.
    for (const std::string& name : omit) {
        shapes.erase(name);
    }
    for (const std::string& name : extra) {
        shapes[name] = {d};
    }
    return shapes;
}

float SyntheticWhisper::value(const std::string& name, std::size_t index) {
    // A per-name offset in [0, 1) and a small ramp, both exact in half precision.
    const std::size_t name_hash = std::hash<std::string>{}(name) % 64;
    // Name offset 32 and index 5 give 0.5 + 5/1024 - 0.25 = 0.2548828125. Results are multiples of
    // 1/1024 between -0.25 and 1, which fit the 11 significant bits of a half. The ramp restarts
    // after 256 elements. The hash may differ between standard libraries, so expected values
    // should come from this function, not from written constants.
    return static_cast<float>(name_hash) / 64.0F + static_cast<float>(index % 256) / 1024.0F -
           0.25F;
}

std::string SyntheticWhisper::config_json() const {
    // The factor 4 in the two ffn entries repeats the one in add_feed_forward; the configuration
    // and the tensor shapes agree only while both stay equal.
    const nlohmann::json config = {
        {"model_type", "whisper"},          {"d_model", d_model},
        {"encoder_attention_heads", heads}, {"decoder_attention_heads", heads},
        {"encoder_layers", encoder_layers}, {"decoder_layers", decoder_layers},
        {"encoder_ffn_dim", 4 * d_model},   {"decoder_ffn_dim", 4 * d_model},
        {"num_mel_bins", mel_bins},         {"max_source_positions", audio_ctx},
        {"max_target_positions", text_ctx}, {"vocab_size", vocab_size},
    };
    return config.dump(2);
}

std::string SyntheticWhisper::vocab_json() const {
    nlohmann::json vocab = nlohmann::json::object();
    for (std::size_t id = 0; id < tokens.size(); ++id) {
        // The position in `tokens` is the id. A token listed twice keeps its later id, and the
        // number of tokens is not tied to `vocab_size`.
        vocab[tokens[id]] = id;
    }
    return vocab.dump();
}

// The layout is an 8-byte header length, the JSON header, then the raw data. The data is collected
// first because the header needs the offsets.
std::string SyntheticWhisper::safetensors() const {
    nlohmann::json header = {{"__metadata__", {{"format", "pt"}}}};
    std::string data;
    for (const auto& [name, shape] : tensor_shapes()) {
        const std::size_t count = element_count(shape);
        // Offsets count from the start of the data, not of the file, and follow on without gaps.
        // With the default sizes in F32, the first name in map order is the decoder's {4, 8}
        // position table at 0 to 128, and the {16, 8} token table follows at 128 to 640.
        const std::size_t begin = data.size();
        for (std::size_t i = 0; i < count; ++i) {
            const float v = value(name, i);
            if (half_precision) {
                const std::uint16_t half = models::float_to_half(v);
                data.append(reinterpret_cast<const char*>(&half), 2);
            } else {
                data.append(reinterpret_cast<const char*>(&v), 4);
            }
        }
        header[name] = {{"dtype", half_precision ? "F16" : "F32"},
                        {"shape", shape},
                        {"data_offsets", {begin, data.size()}}};
    }
    const std::string text = header.dump();
    std::string file(8, '\0');
    const std::uint64_t length = text.size();
    for (int i = 0; i < 8; ++i) {
        // Shifting writes the length low byte first whatever the host's byte order: 300 becomes
        // 0x2C, 0x01 and six zero bytes.
        file[static_cast<std::size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    return file + text + data;
}

void SyntheticWhisper::write(const fs::path& dir) const {
    // `dir` must exist already: nothing here creates it, and a file that cannot be opened throws.
    write_whole_file(dir / "model.safetensors", safetensors());
    write_whole_file(dir / "config.json", config_json());
    write_whole_file(dir / "vocab.json", vocab_json());
}

ScratchDir::ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "mirelo-models-XXXXXX").string();
    // mkdtemp replaces the six X in place, so it needs a writable string, and `pattern` holds the
    // real name only after the call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    // A test may have taken rights away from the folder. Giving the owner's back lets remove_all
    // list and empty it; errors are dropped because a destructor must not throw.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
}

std::string read_whole_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + file.string());
    }
    std::ostringstream text;
    // An empty file makes this insertion set the fail bit of `text`, but str() still returns the
    // empty string, so empty and unreadable files stay distinct.
    text << in.rdbuf();
    return text.str();
}

void write_whole_file(const fs::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Writing to a stream that did not open leaves it failed, so this one check also reports a
    // file that could not be opened.
    if (!out) {
        throw std::runtime_error("cannot write " + file.string());
    }
}

}  // namespace mirelo::testing
