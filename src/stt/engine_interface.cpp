/*
 * Brings a recorded take to an engine as samples. samples_of() decodes the WAV from disk when a
 * path is set, otherwise from memory, and reports failure as an empty optional, which
 * transcribe_take() turns into an exception before transcribe() is reached.
 */
#include "stt/engine_interface.h"

#include <fstream>
#include <stdexcept>
#include <system_error>

#include "audio/wav_encoding.h"

namespace mirelo {
namespace {

// A take's file larger than this is not read into memory (a 16 kHz mono take of about 70 min).
constexpr std::uintmax_t MAX_TAKE_FILE_BYTES = 128ull * 1024 * 1024;

}  // namespace

std::optional<std::vector<std::int16_t>> samples_of(const TakeAudio& take) {
    if (take.wav_file.empty()) {
        return wav::samples_of_16k_mono(take.wav);
    }
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(take.wav_file, error);
    std::ifstream in(take.wav_file, std::ios::binary);
    // Checked before the buffer is allocated, since its length comes straight from the file size.
    if (error || !in || size > MAX_TAKE_FILE_BYTES) {
        return std::nullopt;
    }
    wav::Bytes bytes(static_cast<std::size_t>(size));
    // A file that shrank after it was measured gives a short read, which sets the stream's fail
    // state.
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
        return std::nullopt;
    }
    return wav::samples_of_16k_mono(bytes);
}

Transcription STTEngine::transcribe_take(const TakeAudio& take,
                                         const std::optional<std::string>& language,
                                         const std::string& initial_prompt) {
    const auto samples = samples_of(take);
    if (!samples) {
        throw std::runtime_error(UNREADABLE_TAKE);
    }
    // The engine gets a view of this local vector, valid only until transcribe() returns.
    return transcribe(*samples, language, initial_prompt);
}

}  // namespace mirelo
