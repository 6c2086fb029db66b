#pragma once
// The interface of every speech-to-text engine, as the dictation pipeline calls it. An engine
// receives the take's samples, not a file: how they travel is the engine's business (the cloud
// engine encodes an upload, the local engine hands them to its model).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/upload_encoding.h"

namespace mirelo {

struct Transcription {
    std::string text;
    double elapsed_ms = 0.0;
    std::size_t sent_bytes = 0;  // bytes uploaded; 0 when nothing left the machine
    // Where the time went, in ms: making the upload from the samples, sending it (connection and
    // retries included), and the service's work up to the end of its answer. An engine on this
    // machine spends all of it as the service.
    double encode_ms = 0.0;
    double upload_ms = 0.0;
    double service_ms = 0.0;
};

// A take as the pipeline holds it: its WAV in memory or on disk, and the upload that was encoded
// while it was recorded, when there is one.
struct TakeAudio {
    std::span<const std::uint8_t> wav;            // the WAV in memory; empty when in wav_file
    std::filesystem::path wav_file;               // the WAV on disk
    const upload::UploadBody* encoded = nullptr;  // made while recording; null when none
};

// The take's 16 kHz mono samples, read from memory or from its file; none when the WAV is not
// one the recorder makes.
std::optional<std::vector<std::int16_t>> samples_of(const TakeAudio& take);

// Thrown when a take's WAV cannot be read (edited or damaged on disk).
inline constexpr const char* UNREADABLE_TAKE =
    "録音データを読み込めません (16 kHz モノラルの WAV ではありません)";

class STTEngine {
  public:
    virtual ~STTEngine() = default;
    // The recognised text of a take (16 kHz mono 16-bit samples) and the time recognition took;
    // throws when it fails. A language of "auto" or none lets the recogniser choose; an empty
    // prompt is not used. Several takes may be recognised at once from different threads.
    virtual Transcription transcribe(std::span<const std::int16_t> samples,
                                     const std::optional<std::string>& language = "ja",
                                     const std::string& initial_prompt = "") = 0;
    // The same for a take as the pipeline holds it; an engine that sends files may send the
    // take's own (see CloudSTTEngine). By default: transcribe() of its samples.
    virtual Transcription transcribe_take(const TakeAudio& take,
                                          const std::optional<std::string>& language = "ja",
                                          const std::string& initial_prompt = "");
    // The display name shown by the tray, the status window and the settings window.
    virtual std::string get_name() const = 0;
    // The hotkey went down: a take is coming. Gets ready for it (a connection, a model) in the
    // background; returns at once, never throws.
    virtual void warm_up() {}
    // The program quits: running recognitions end as soon as they can, each with a failure.
    // Returns at once, never throws.
    virtual void cancel() {}
};

}  // namespace mirelo
