#include "stt/stt_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "base/unicode.h"

namespace mirelo {
namespace {

constexpr std::size_t LOG_PREVIEW_CHARS = 50;
constexpr const char* TRANSCRIPTION_PATH = "/audio/transcriptions";
constexpr const char* MODELS_PATH = "/models";

const Logger& engine_log() {
    static const Logger log("stt_engine");
    return log;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string setting_text(const SettingsSource& settings, const SettingKey<TextSetting>& key) {
    return trim_whitespace_utf8(settings.value(key));
}

}  // namespace

bool is_groq_key(const std::string& api_key) {
    return api_key.rfind(GROQ_KEY_PREFIX, 0) == 0;
}

std::string groq_base_url(const SettingsSource& settings) {
    const std::string replacement = setting_text(settings, keys::groq_base_url);
    return replacement.empty() ? std::string(GROQ_BASE_URL) : replacement;
}

CloudEndpoints cloud_endpoints(const SettingsSource& settings) {
    return CloudEndpoints{setting_text(settings, keys::groq_base_url),
                          setting_text(settings, keys::openai_base_url)};
}

CloudSTTEngine::CloudSTTEngine(std::string api_key, std::string model, CloudEndpoints endpoints,
                               HttpClientOptions options, upload::UploadFormat upload_format)
    : api_key_(std::move(api_key)), is_groq_(is_groq_key(api_key_)), upload_format_(upload_format) {
    std::string request_base;
    if (is_groq_) {
        base_url_ =
            endpoints.groq_base_url.empty() ? std::string(GROQ_BASE_URL) : endpoints.groq_base_url;
        model_ = GROQ_MODEL;
        request_base = *base_url_;
    } else {
        if (!endpoints.openai_base_url.empty()) {
            base_url_ = endpoints.openai_base_url;
        }
        model_ = std::move(model);
        request_base = base_url_.value_or(OPENAI_BASE_URL);
    }
    _client = std::make_unique<HttpClient>(request_base, api_key_, options);
}

Transcription CloudSTTEngine::transcribe(std::span<const std::int16_t> samples,
                                         const std::optional<std::string>& language,
                                         const std::string& initial_prompt) {
    const upload::UploadBody body = upload::prepare_upload(samples, upload_format_);
    return transcribe_file(AudioUpload(body.bytes, body.file_name, body.content_type), language,
                           initial_prompt);
}

Transcription CloudSTTEngine::transcribe_file(const AudioUpload& audio,
                                              const std::optional<std::string>& language,
                                              const std::string& initial_prompt) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<FormField> fields;
    fields.push_back({"model", model_, "", ""});
    fields.push_back(
        {"file", std::string(reinterpret_cast<const char*>(audio.bytes.data()), audio.bytes.size()),
         audio.file_name, audio.content_type});
    fields.push_back({"response_format", "text", "", ""});
    if (language && !language->empty() && *language != "auto") {
        fields.push_back({"language", *language, "", ""});
    }
    if (!initial_prompt.empty()) {
        fields.push_back({"prompt", initial_prompt, "", ""});
    }

    const HttpResponse answer = _client->post_form(TRANSCRIPTION_PATH, fields);
    std::string text = trim_whitespace_utf8(answer.body);
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    log_.info("[Cloud STT] %.0fms: '%s'", elapsed_ms,
              first_code_points(text, LOG_PREVIEW_CHARS).c_str());
    return Transcription{std::move(text), elapsed_ms, audio.bytes.size()};
}

std::string CloudSTTEngine::get_name() const {
    return std::string("Cloud (") + (is_groq_ ? "Groq" : "OpenAI") + " " + model_ + ")";
}

void CloudSTTEngine::warm_up() {
    _client->warm_up();
}

ErrorSTTEngine::ErrorSTTEngine(std::string error_message)
    : error_message_(std::move(error_message)) {}

Transcription ErrorSTTEngine::transcribe(std::span<const std::int16_t>,
                                         const std::optional<std::string>&, const std::string&) {
    log_.error("[STT Error] %s", error_message_.c_str());
    return Transcription{"【STTエラー: " + error_message_ + "】", 0.0};
}

std::string ErrorSTTEngine::get_name() const {
    return "エラー (" + error_message_ + ")";
}

std::shared_ptr<STTEngine> _create_cloud_engine(const SettingsSource& settings,
                                                HttpClientOptions options) {
    // The factory's own fallback, unlike the table's: a provider of another JSON type is OpenAI.
    const std::string provider = settings.get_string(keys::cloud_provider.name, "openai");
    const std::string key = settings.get_string(provider + "_api_key", "");
    if (key.empty()) {
        const std::string message = upper(provider) + " APIキーが未設定";
        engine_log().error("%s", message.c_str());
        return std::make_shared<ErrorSTTEngine>(message);
    }
    return std::make_shared<CloudSTTEngine>(key, DEFAULT_MODEL, cloud_endpoints(settings), options,
                                            upload::choose_upload_format(settings));
}

std::shared_ptr<STTEngine> create_stt_engine(const SettingsSource& settings,
                                             HttpClientOptions options) {
    std::string message;
    try {
        return _create_cloud_engine(settings, options);
    } catch (const std::exception& e) {
        message = std::string("STTエンジンの初期化に失敗: ") + e.what();
        engine_log().log_with_failure(spdlog::level::err, e, "%s", message.c_str());
    } catch (...) {
        message = "STTエンジンの初期化に失敗: unknown error";
        engine_log().error("%s", message.c_str());
    }
    return std::make_shared<ErrorSTTEngine>(message);
}

ConnectionTestResult test_groq_connection(const std::string& base_url, const std::string& api_key,
                                          HttpClientOptions options) {
    try {
        HttpClient client(base_url, api_key, options);
        client.get(MODELS_PATH);
        return ConnectionTestResult{true, ""};
    } catch (const std::exception& e) {
        return ConnectionTestResult{false, e.what()};
    } catch (...) {
        return ConnectionTestResult{false, "unknown error"};
    }
}

}  // namespace mirelo
