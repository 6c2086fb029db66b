#pragma once
// GPT-2's byte-level tokens: vocab.json spells every byte of a token as one printable character
// (bytes_to_unicode), so that tokens are valid text; whisper.cpp wants the raw bytes back. Many
// Japanese tokens hold only part of a character's UTF-8 sequence, so the bytes are never
// re-encoded.

#include <optional>
#include <string>
#include <string_view>

namespace mirelo::models {

// The raw bytes a token of vocab.json stands for; none when `token` is not valid UTF-8 or holds
// a character outside GPT-2's byte alphabet.
std::optional<std::string> gpt2_token_bytes(std::string_view token);

}  // namespace mirelo::models
