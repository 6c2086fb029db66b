/*
 * Builds a speech-to-text engine from the settings and carries out the requests of the cloud one.
 * create_stt_engine picks the backend and turns an exception on the way into an ErrorSTTEngine,
 * whose transcription is the error text. In CloudSTTEngine, samples, recorded takes and ready
 * uploads all end in transcribe_file, which posts one form, extracts the transcript and masks the
 * API key in it. The key's prefix fixes the server and the model when the engine is constructed,
 * and the upload format is fixed there too.
 */
#include "stt/stt_engine.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <span>
#include <system_error>
#include <vector>

#include "audio/wav_encoding.h"
#include "base/secret_mask.h"
#include "base/unicode.h"
#include "models/model_catalogue.h"
#include "stt/local/local_whisper_engine.h"

namespace mirelo {
namespace {

constexpr std::size_t LOG_PREVIEW_CHARS = 50;
constexpr const char* TRANSCRIPTION_PATH = "/audio/transcriptions";
constexpr const char* MODELS_PATH = "/models";

// A function-local static, so the logger is built at its first use and not during static
// initialisation.
const Logger& engine_log() {
    static const Logger log("stt_engine");
    return log;
}

// The lambda takes unsigned char because std::toupper is undefined for negative values, which the
// bytes of Japanese UTF-8 text are where char is signed.
std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string setting_text(const SettingsSource& settings, const SettingKey<TextSetting>& key) {
    return trim_whitespace_utf8(settings.value(key));
}

namespace fs = std::filesystem;

// A week: a longer idle time is as good as never, and minutes beyond it would overflow.
constexpr long long MAX_UNLOAD_MINUTES = 7 * 24 * 60;

// A file the local engine can be given; whether it is a whole model is the engine's to find out.
bool is_present_file(const fs::path& file) {
    // With an error_code the query does not throw: a path that cannot be examined counts as not
    // present.
    std::error_code error;
    return fs::is_regular_file(file, error);
}

std::string model_names() {
    std::string names;
    for (const models::ModelInfo& model : models::model_catalogue()) {
        names += (names.empty() ? "" : ", ") + model.name;
    }
    return names;
}

// The provider whose key the cloud engine uses. Absent, it is OpenAI (the factory's own fallback,
// older settings files have no such key); present but not a text, it is the default of the key
// table, as the warning of the typed reader says.
std::string cloud_provider(const SettingsSource& settings) {
    const Json stored = settings.get(keys::cloud_provider.name, "openai");
    // A stored text is returned as it stands, neither trimmed nor compared with the known
    // providers; it becomes part of a setting's name in api_key_of.
    if (stored.is_string()) {
        return stored.get<std::string>();
    }
    return settings.value(keys::cloud_provider);
}

// A key as it is sent: white space around it (a pasted line break, a leading space) is no part
// of any key, and would hide the Groq prefix.
std::string api_key_of(const SettingsSource& settings, const std::string& provider) {
    // The provider is the first half of the setting's name: "groq" reads "groq_api_key". A missing
    // key gives an empty string, which the callers take as not set.
    return trim_whitespace_utf8(settings.get_string(provider + "_api_key", ""));
}

// The provider's key, as _create_cloud_engine reads it.
bool has_cloud_key(const SettingsSource& settings) {
    return !api_key_of(settings, cloud_provider(settings)).empty();
}

// A JSON answer (its media type application/json or ...+json) carries the transcript in "text".
bool is_json_answer(const HttpResponse& answer) {
    const auto type = answer.headers.find("content-type");
    if (type == answer.headers.end()) {
        return false;
    }
    // Drops parameters: "application/json; charset=utf-8" becomes "application/json". Without a
    // semicolon find gives npos, and substr then takes the whole value.
    std::string media = type->second.substr(0, type->second.find(';'));
    media = upper(trim_whitespace_utf8(media));
    // The second form accepts types such as application/problem+json; both sides are in upper
    // case, so the header's own case does not matter.
    return media == "APPLICATION/JSON" ||
           (media.starts_with("APPLICATION/") && media.ends_with("+JSON"));
}

// The transcript of a successful answer: the plain text body, or the "text" member of a JSON
// one. A JSON answer without it fails rather than pasting the JSON into the user's document.
std::string transcript_of(const HttpResponse& answer, const std::string& api_key) {
    // An answer without a content type also lands here, and its body is taken as the transcript.
    if (!is_json_answer(answer)) {
        return trim_whitespace_utf8(answer.body);
    }
    // With exceptions turned off, a body that is not valid JSON gives a discarded value. That is
    // no object, so it reaches the throw below like an object without "text".
    const Json parsed = Json::parse(answer.body, nullptr, false);
    if (parsed.is_object()) {
        const auto text = parsed.find("text");
        if (text != parsed.end() && text->is_string()) {
            return trim_whitespace_utf8(text->get<std::string>());
        }
    }
    // The body may echo the key and the error text can reach the user, so the key is masked before
    // the body is quoted. The span views the one string as a list of one secret.
    const std::string masked = mask_secrets(answer.body, std::span(&api_key, 1));
    throw HttpError("認識結果を読み取れません: JSON の応答に文字列の text がありません - " +
                    quoted_answer(masked));
}

// Used for the configured model with load_now true and for the keyless fallback with it false. The
// callers have already looked for the file; its content is not examined here.
std::shared_ptr<STTEngine> make_local_engine(const SettingsSource& settings, const fs::path& file,
                                             const std::string& model_name, bool load_now) {
    LocalEngineOptions options;
    options.model_file = file;
    options.model_name = model_name;
    options.threads = local_thread_count(settings.value(keys::local_threads));
    options.unload_after = local_unload_after(settings);
    options.load_now = load_now;
    return std::make_shared<LocalWhisperEngine>(std::move(options));
}

// Without a key: the local engine on a model that is there, or none. The model loads at the
// first press, not now: the user never chose this engine.
std::shared_ptr<STTEngine> engine_on_present_model(const SettingsSource& settings) {
    const auto model = models::model_for_keyless_dictation(
        setting_text(settings, keys::local_model), setting_text(settings, keys::local_model_path));
    // Null is no failure here: create_stt_engine then goes on to _create_cloud_engine, which
    // answers the missing key with the placeholder.
    if (!model) {
        return nullptr;
    }
    engine_log().info("APIキーが未設定のため、ローカルモデルで認識します: %s",
                      model->display_name.c_str());
    return make_local_engine(settings, model->file, model->engine_name, false);
}

}  // namespace

bool is_groq_key(const std::string& api_key) {
    // A search from the end that may start no later than index 0 can match only there, so this is
    // a prefix test. It is case-sensitive.
    return api_key.rfind(GROQ_KEY_PREFIX, 0) == 0;
}

std::string groq_base_url(const SettingsSource& settings) {
    const std::string replacement = setting_text(settings, keys::groq_base_url);
    // The CloudSTTEngine constructor applies the same fallback to its endpoints; the two must
    // agree, or a connection test against this address would say nothing about the engine's
    // requests.
    return replacement.empty() ? std::string(GROQ_BASE_URL) : replacement;
}

CloudEndpoints cloud_endpoints(const SettingsSource& settings) {
    return CloudEndpoints{setting_text(settings, keys::groq_base_url),
                          setting_text(settings, keys::openai_base_url)};
}

// is_groq_ is computed from the member api_key_, because the parameter has been moved from by
// then. This relies on api_key_ being declared before is_groq_ in the class, as members are
// initialised in declaration order.
CloudSTTEngine::CloudSTTEngine(std::string api_key, std::string model, CloudEndpoints endpoints,
                               HttpClientOptions options, upload::UploadFormat upload_format)
    : api_key_(std::move(api_key)), is_groq_(is_groq_key(api_key_)), upload_format_(upload_format) {
    std::string request_base;
    // Only the key's form decides: a Groq key stored under another provider's setting still goes
    // to Groq, with Groq's model.
    if (is_groq_) {
        base_url_ =
            endpoints.groq_base_url.empty() ? std::string(GROQ_BASE_URL) : endpoints.groq_base_url;
        model_ = GROQ_MODEL;
        request_base = *base_url_;
    } else {
        // For OpenAI, base_url_ stays unset unless the address was replaced, so base_url() can
        // tell the two cases apart; request_base receives the real address either way.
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
    const auto start = std::chrono::steady_clock::now();
    // AudioUpload only views these bytes, so body must stay alive until transcribe_file returns.
    const upload::UploadBody body = upload::prepare_upload(samples, upload_format_);
    const double encode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // transcribe_file starts its own clock, so its elapsed time leaves out the encoding, which is
    // reported separately in encode_ms.
    Transcription heard = transcribe_file(
        AudioUpload(body.bytes, body.file_name, body.content_type), language, initial_prompt);
    heard.encode_ms = encode_ms;
    return heard;
}

Transcription CloudSTTEngine::transcribe_take(const TakeAudio& take,
                                              const std::optional<std::string>& language,
                                              const std::string& initial_prompt) {
    // The cases run from the least work to the most. An upload made during recording is used only
    // if its format is this engine's; otherwise it is ignored and the take is sent from its WAV or
    // its samples.
    if (take.encoded != nullptr && take.encoded->format == upload_format_) {
        return transcribe_file(
            AudioUpload(take.encoded->bytes, take.encoded->file_name, take.encoded->content_type),
            language, initial_prompt);
    }
    // A WAV on disk takes precedence over the bytes in memory, which are used only when no file
    // path is set.
    if (upload_format_ == upload::UploadFormat::wav) {
        return take.wav_file.empty()
                   ? transcribe_file(AudioUpload(take.wav), language, initial_prompt)
                   : transcribe_file(AudioUpload::wav_file(take.wav_file), language,
                                     initial_prompt);
    }
    // Reached when the format is not WAV and no matching upload exists: the samples are fetched
    // from the take and encoded anew by transcribe().
    const auto samples = samples_of(take);
    if (!samples) {
        throw std::runtime_error(UNREADABLE_TAKE);
    }
    return transcribe(*samples, language, initial_prompt);
}

Transcription CloudSTTEngine::transcribe_file(const AudioUpload& audio,
                                              const std::optional<std::string>& language,
                                              const std::string& initial_prompt) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<FormField> fields;
    fields.push_back({"model", model_, "", ""});
    // The body is read in place, from the caller's bytes or from the file: no copy of the take.
    fields.push_back({"file", {}, audio.file_name, audio.content_type, audio.bytes, audio.file});
    // Asks for plain text; transcript_of still understands JSON, in case a server answers with it
    // anyway.
    fields.push_back({"response_format", "text", "", ""});
    // No language, an empty one and "auto" mean the same: the field is left out and the service
    // detects the language.
    if (language && !language->empty() && *language != "auto") {
        fields.push_back({"language", *language, "", ""});
    }
    if (!initial_prompt.empty()) {
        fields.push_back({"prompt", initial_prompt, "", ""});
    }

    const HttpResponse answer = _client->post_form(TRANSCRIPTION_PATH, fields);
    // A transcript that quotes the key is as unlikely as it would be harmful on screen.
    std::string text = mask_secrets(transcript_of(answer, api_key_), std::span(&api_key_, 1));
    const double elapsed_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // Logs the masked text, so the key does not reach the log through the transcript. The cut
    // counts code points, not bytes, so a Japanese character is not split.
    log_.info("[Cloud STT] %.0fms: '%s'", elapsed_ms,
              first_code_points(text, LOG_PREVIEW_CHARS).c_str());
    // The error_code keeps a failed size query from throwing away a transcript that has already
    // arrived; the size is then reported as 0. For bytes in memory it stays clear.
    std::error_code size_error;
    const std::size_t sent =
        audio.file.empty()
            ? audio.bytes.size()
            : static_cast<std::size_t>(std::filesystem::file_size(audio.file, size_error));
    // Moves text away, so the log line that quotes it has to come before.
    Transcription heard{std::move(text), elapsed_ms, size_error ? 0 : sent};
    heard.upload_ms = answer.upload_ms;
    heard.service_ms = answer.service_ms;
    return heard;
}

std::string CloudSTTEngine::get_name() const {
    return std::string("Cloud (") + (is_groq_ ? "Groq" : "OpenAI") + " " + model_ + ")";
}

void CloudSTTEngine::warm_up() {
    _client->warm_up();
}

ErrorSTTEngine::ErrorSTTEngine(std::string error_message)
    : error_message_(std::move(error_message)) {}

// Returns the reason like a transcript instead of throwing, so the caller needs no separate path
// for a missing engine. The audio is ignored and the time is 0.0; the error is logged again at
// each attempt.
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
    const std::string provider = cloud_provider(settings);
    // Looks the key up exactly as has_cloud_key does, so the factory's test and this one agree on
    // whether a key is set.
    const std::string key = api_key_of(settings, provider);
    if (key.empty()) {
        // The provider "openai" gives "OPENAI APIキーが未設定".
        const std::string message = upper(provider) + " APIキーが未設定";
        engine_log().error("%s", message.c_str());
        return std::make_shared<ErrorSTTEngine>(message);
    }
    // The endpoints and the upload format are read once, here; a later change of these settings
    // takes effect only in a newly created engine.
    return std::make_shared<CloudSTTEngine>(key, DEFAULT_MODEL, cloud_endpoints(settings), options,
                                            upload::choose_upload_format(settings));
}

std::string stt_backend(const SettingsSource& settings) {
    const std::string backend = trim_whitespace_utf8(settings.value(keys::stt_backend));
    // The match is exact after trimming: "Local" is unknown, warns and gives "cloud".
    if (backend == "cloud" || backend == "local") {
        return backend;
    }
    engine_log().warning("stt_backend の値が不明です (%s)。cloud を使います", backend.c_str());
    return "cloud";
}

std::chrono::milliseconds local_unload_after(const SettingsSource& settings) {
    long long minutes = settings.value(keys::local_unload_minutes);
    if (minutes < 0) {
        engine_log().warning("local_unload_minutes が負の値です (%lld)。%lld 分を使います", minutes,
                             keys::local_unload_minutes.fallback);
        minutes = keys::local_unload_minutes.fallback;
    }
    // The cap is applied while the value is still in minutes, before the conversion to
    // milliseconds multiplies it by 60000. For example, 20000 becomes 10080 minutes, or 604800000
    // ms; 0 passes through unchanged.
    return std::chrono::minutes(std::min(minutes, MAX_UNLOAD_MINUTES));
}

std::shared_ptr<STTEngine> _create_local_engine(const SettingsSource& settings) {
    const std::string model_path = trim_whitespace_utf8(settings.value(keys::local_model_path));
    const std::string model_name = trim_whitespace_utf8(settings.value(keys::local_model));
    std::string message;
    // A configured path takes precedence over the model name. If its file is missing the name is
    // not tried, so the user learns of the wrong path instead of getting another model.
    if (!model_path.empty()) {
        // The setting is UTF-8, while a path built from a plain narrow string would be read in the
        // system's code page on Windows.
        const fs::path file = fs::u8path(model_path);
        if (is_present_file(file)) {
            // The file name without its last extension serves as the model's name: "my-model.bin"
            // gives "my-model".
            return make_local_engine(settings, file, path_utf8(file.stem()), true);
        }
        message = "ローカルモデルのファイルがありません: " + model_path +
                  "。設定の「音声認識」ページで選び直してください";
    } else if (const models::ModelInfo* model = models::find_model(model_name)) {
        // Ends up as the part in brackets of the message below: the path where the model was
        // expected, or the exception's text if the lookup failed.
        std::string where;
        try {
            const fs::path directory = models::default_models_directory();
            if (models::is_model_present(directory, *model)) {
                return make_local_engine(settings, models::model_file_path(directory, *model),
                                         model->short_name, true);
            }
            where = path_utf8(models::model_file_path(directory, *model));
        } catch (const std::exception& e) {
            where = e.what();
        }
        message = "ローカルモデル " + model->display_name + " がありません (" + where +
                  ")。設定の「音声認識」ページでダウンロードするか、mirelo --download-model " +
                  model->name + " を実行してください";
    } else {
        message = "ローカルモデル「" + model_name + "」は一覧にありません。" + model_names() +
                  " のどれかを local_model に指定してください";
    }
    engine_log().error("%s", message.c_str());
    return std::make_shared<ErrorSTTEngine>(message);
}

std::shared_ptr<STTEngine> create_stt_engine(const SettingsSource& settings,
                                             HttpClientOptions options) {
    std::string message;
    try {
        if (stt_backend(settings) == "local") {
            return _create_local_engine(settings);
        }
        // The local fallback is tried only when the cloud key is missing; with a key, a model on
        // disk is not looked for.
        if (!has_cloud_key(settings)) {
            if (auto local = engine_on_present_model(settings)) {
                return local;
            }
        }
        // Also reached without a key when no local model was found; the result is then the
        // placeholder that names the provider.
        return _create_cloud_engine(settings, options);
    } catch (const std::exception& e) {
        message = std::string("STTエンジンの初期化に失敗: ") + e.what();
        engine_log().log_with_failure(spdlog::level::err, e, "%s", message.c_str());
    } catch (...) {
        message = "STTエンジンの初期化に失敗: unknown error";
        engine_log().error("%s", message.c_str());
    }
    // Reached only after one of the handlers has set message, since each path through the try
    // block returns.
    return std::make_shared<ErrorSTTEngine>(message);
}

ConnectionTestResult test_groq_connection(const std::string& base_url, const std::string& api_key,
                                          HttpClientOptions options) {
    try {
        // Constructed inside the try block, so that a client that cannot be made is reported as a
        // failed test too.
        HttpClient client(base_url, api_key, options);
        // The answer is dropped: the test passes when the request returns without an exception.
        client.get(MODELS_PATH);
        return ConnectionTestResult{true, ""};
    } catch (const std::exception& e) {
        return ConnectionTestResult{false, e.what()};
    } catch (...) {
        return ConnectionTestResult{false, "unknown error"};
    }
}

}  // namespace mirelo
