#pragma once
// The interface of every speech-to-text engine, as the dictation pipeline calls it. An engine
// receives the take's samples, not a file: how they travel is the engine's business (the cloud
// engine encodes an upload, the local engine hands them to its model).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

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

class STTEngine {
  public:
    virtual ~STTEngine() = default;
    // The recognised text of a take (16 kHz mono 16-bit samples) and the time recognition took;
    // throws when it fails. A language of "auto" or none lets the recogniser choose; an empty
    // prompt is not used. Several takes may be recognised at once from different threads.
    virtual Transcription transcribe(std::span<const std::int16_t> samples,
                                     const std::optional<std::string>& language = "ja",
                                     const std::string& initial_prompt = "") = 0;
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
