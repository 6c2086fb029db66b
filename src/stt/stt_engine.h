#pragma once
// The speech-to-text engines: the cloud engine that talks to the OpenAI-compatible transcription
// API of Groq or OpenAI, the placeholder that stands in when no engine can be made, and the
// factory that picks one from the settings (the cloud engine, or the one on this machine,
// stt/local/local_whisper_engine.h). The interface they share is stt/engine_interface.h.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "audio/upload_encoding.h"
#include "base/logging.h"
#include "settings/settings_manager.h"
#include "stt/engine_interface.h"
#include "stt/http_client.h"

namespace mirelo {

// The prefix Groq gives its API keys; a key of this form is sent to Groq.
inline constexpr const char* GROQ_KEY_PREFIX = "gsk_";
inline constexpr const char* GROQ_BASE_URL = "https://api.groq.com/openai/v1";
inline constexpr const char* OPENAI_BASE_URL = "https://api.openai.com/v1";
inline constexpr const char* GROQ_MODEL = "whisper-large-v3";
inline constexpr const char* DEFAULT_MODEL = "whisper-1";

// The audio file of one request: its bytes, file name and content type. A WAV by default, so
// callers that hold a WAV file pass just its bytes.
struct AudioUpload {
    AudioUpload(std::span<const std::uint8_t> wav_bytes) : bytes(wav_bytes) {}
    AudioUpload(const std::vector<std::uint8_t>& wav_bytes) : bytes(wav_bytes) {}
    AudioUpload(std::span<const std::uint8_t> file_bytes, std::string name, std::string type)
        : bytes(file_bytes), file_name(std::move(name)), content_type(std::move(type)) {}

    // A WAV on disk, streamed from the file while the request is sent.
    static AudioUpload wav_file(std::filesystem::path path) {
        AudioUpload upload(std::span<const std::uint8_t>{});
        upload.file = std::move(path);
        return upload;
    }

    std::span<const std::uint8_t> bytes;
    std::string file_name = "recording.wav";
    std::string content_type = "audio/wav";
    std::filesystem::path file;  // when set, the body is this file's content
};

// Base addresses that replace the standard ones (hand-edited settings); empty means standard.
struct CloudEndpoints {
    std::string groq_base_url;
    std::string openai_base_url;
};

// Whether a key has the form of a Groq key.
bool is_groq_key(const std::string& api_key);
// The Groq API base: the `groq_base_url` setting when present and non-empty, else Groq's own.
std::string groq_base_url(const SettingsSource& settings);
// The replacement base addresses named in the settings.
CloudEndpoints cloud_endpoints(const SettingsSource& settings);

class CloudSTTEngine : public STTEngine {
  public:
    // Groq keys go to Groq with "whisper-large-v3" (the model argument is then ignored); every
    // other key goes to OpenAI with `model`. Takes are uploaded as `upload_format` (the factory
    // passes the settings' choice; WAV, which every server reads, when built directly). Throws
    // when the HTTP client cannot be made.
    explicit CloudSTTEngine(std::string api_key, std::string model = DEFAULT_MODEL,
                            CloudEndpoints endpoints = {}, HttpClientOptions options = {},
                            upload::UploadFormat upload_format = upload::UploadFormat::wav);

    // Encodes the take in the engine's upload format (WAV, with a warning, when that encoder
    // fails) and sends it; `sent_bytes` is the size of the uploaded file.
    Transcription transcribe(std::span<const std::int16_t> samples,
                             const std::optional<std::string>& language = "ja",
                             const std::string& initial_prompt = "") override;
    // Sends the take in the engine's upload format without encoding it again where it can: the
    // upload made while recording when it has that format, the WAV file itself for WAV; else as
    // transcribe() does.
    Transcription transcribe_take(const TakeAudio& take,
                                  const std::optional<std::string>& language = "ja",
                                  const std::string& initial_prompt = "") override;
    // The request itself: one POST of the file as it is.
    Transcription transcribe_file(const AudioUpload& audio,
                                  const std::optional<std::string>& language = "ja",
                                  const std::string& initial_prompt = "");
    // "Cloud (Groq whisper-large-v3)" or "Cloud (OpenAI whisper-1)".
    std::string get_name() const override;
    void warm_up() override;

    bool is_groq() const { return is_groq_; }
    const std::string& model() const { return model_; }
    // The base the engine was given: Groq's (or its replacement); none for OpenAI's standard one.
    const std::optional<std::string>& base_url() const { return base_url_; }
    // The base requests actually go to.
    const std::string& request_base_url() const { return _client->base_url(); }
    const std::string& api_key() const { return api_key_; }
    upload::UploadFormat upload_format() const { return upload_format_; }

  private:
    std::string api_key_;
    bool is_groq_;
    upload::UploadFormat upload_format_;
    std::optional<std::string> base_url_;
    std::string model_;
    std::unique_ptr<HttpClient> _client;
    Logger log_{"stt_engine"};
};

class ErrorSTTEngine : public STTEngine {
  public:
    explicit ErrorSTTEngine(std::string error_message);

    // Pastes the reason: ("【STTエラー: {error_message}】", 0.0).
    Transcription transcribe(std::span<const std::int16_t> samples,
                             const std::optional<std::string>& language = "ja",
                             const std::string& initial_prompt = "") override;
    // "エラー ({error_message})".
    std::string get_name() const override;

    const std::string& error_message() const { return error_message_; }

  private:
    std::string error_message_;
    Logger log_{"stt_engine"};
};

// The engine the settings ask for; never throws (an ErrorSTTEngine stands in).
//   stt_backend "cloud" (the default; any other value warns and counts as it): the cloud engine
//     of the chosen provider; without its key, the local engine on a model that is present (the
//     configured one, else the recommended, else the most accurate one in the models folder),
//     and the placeholder only when there is none.
//   stt_backend "local": the local engine on the configured model (`local_model_path`, else
//     `local_model` in the models folder), loading at once; a placeholder that says which model
//     is missing and where to get it when its file is not there.
std::shared_ptr<STTEngine> create_stt_engine(const SettingsSource& settings,
                                             HttpClientOptions options = {});
// A CloudSTTEngine, or an ErrorSTTEngine when the chosen provider has no key; may throw while
// creating the HTTP client.
std::shared_ptr<STTEngine> _create_cloud_engine(const SettingsSource& settings,
                                                HttpClientOptions options = {});
// The local engine on the configured model, or an ErrorSTTEngine naming the missing model.
std::shared_ptr<STTEngine> _create_local_engine(const SettingsSource& settings);

// The settings' backend: "cloud" or "local" (another value warns and gives "cloud").
std::string stt_backend(const SettingsSource& settings);
// The idle time after which the local engine frees its model: `local_unload_minutes` (0 keeps
// it loaded; a negative value warns and gives the default of 5; at most a week).
std::chrono::milliseconds local_unload_after(const SettingsSource& settings);

struct ConnectionTestResult {
    bool ok = false;
    std::string error;  // the failure's text when not ok
};

// The Groq key test: one list-models request (GET {base}/models) with `api_key` as bearer.
// Blocks; run it off the GUI thread. Never throws.
ConnectionTestResult test_groq_connection(const std::string& base_url, const std::string& api_key,
                                          HttpClientOptions options = {});

}  // namespace mirelo
