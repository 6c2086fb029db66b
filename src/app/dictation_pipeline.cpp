#include "app/dictation_pipeline.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <thread>

#include <QString>

#include "app/signal_bridge.h"
#include "app/startup.h"
#include "audio/wav_encoding.h"
#include "base/secret_mask.h"
#include "base/unicode.h"
#include "platform/machine.h"
#include "platform/platform.h"

namespace mirelo {
namespace {

using Clock = std::chrono::steady_clock;

// Compared with the whole normalised text, so an entry must contain none of the characters in
// IGNORED_IN_FILTER, or it could not match. A longer sentence that merely contains one of these
// phrases is not caught.
constexpr std::array<std::u32string_view, 3> PHANTOM_PHRASES = {
    U"チャンネル登録お願いします", U"ありがとうございました", U"ご視聴ありがとうございました"};
constexpr std::u32string_view IGNORED_IN_FILTER = U" \u3000。、?？!！";

// Both RMS bounds are exclusive and in 16-bit units: a take at exactly 500.0 is no longer tested
// against the phrases.
constexpr double PHRASE_RMS_BOUND = 500.0;
constexpr double SHORT_TEXT_RMS_BOUND = 220.0;
// Counted in code points after the ignored characters are removed; six still counts as short.
constexpr std::size_t SHORT_TEXT_MAX_CHARS = 6;
constexpr double SHORT_TEXT_MAX_SECONDS = 6.0;
// Applied only to takes that came back without audio, to tell a quiet microphone from other
// causes.
constexpr double SILENCE_RMS = 100.0;
constexpr int QUIET_TAKES_BEFORE_SETTINGS = 3;
constexpr std::size_t LOGGED_TEXT_CHARS = 50;

double elapsed_ms(Clock::time_point since, Clock::time_point until) {
    return std::chrono::duration<double, std::milli>(until - since).count();
}

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is needed
// because the release and the resend call shared_from_this().
std::shared_ptr<DictationPipeline> DictationPipeline::create(PipelineParts parts) {
    return std::shared_ptr<DictationPipeline>(new DictationPipeline(std::move(parts)));
}

// Required parts are checked first, then empty optional functions get their real behaviour, so
// later code calls them without a test. `history` and `paste_keystroke_available` may stay null
// and are tested where they are used.
DictationPipeline::DictationPipeline(PipelineParts parts) : parts_(std::move(parts)) {
    if (parts_.settings == nullptr || parts_.audio == nullptr || parts_.engine == nullptr ||
        parts_.bridge == nullptr || !parts_.process_text || !parts_.initial_prompt ||
        !parts_.paste || !parts_.reset_hotkey) {
        throw std::invalid_argument("DictationPipeline: a required part is missing");
    }
    if (!parts_.beep) {
        parts_.beep = play_feedback_sound;
    }
    if (!parts_.remember_focus) {
        parts_.remember_focus = platform::current_focus_target;
    }
    if (!parts_.restore_focus) {
        parts_.restore_focus = platform::activate_focus_target;
    }
    if (!parts_.sleep) {
        parts_.sleep = [](std::chrono::milliseconds duration) {
            std::this_thread::sleep_for(duration);
        };
    }
    if (!parts_.now) {
        parts_.now = [] { return Clock::now(); };
    }
    if (!parts_.start_worker) {
        // Detached: a dictation still waiting for the service must not hold up the end of the
        // program. The owner checks active_workers() before it destroys what workers use.
        parts_.start_worker = [](std::function<void()> work) {
            // A detached thread cannot be joined, so the worker count is what tells the owner that
            // it has ended.
            std::thread(std::move(work)).detach();
        };
    }
}

bool DictationPipeline::_audio_feedback() const {
    return parts_.settings->value(keys::enable_audio_feedback);
}

// A failure's text may quote what the service answered, and some services echo the key they
// were given: neither the log nor the status window shows it.
std::string DictationPipeline::_masked(const std::string& text) const {
    return mask_secrets(text, api_key_values(*parts_.settings));
}

// Called from the hotkey thread and from workers; with Qt's default connection type the signal is
// queued when the receiver lives in another thread.
void DictationPipeline::_emit_error(const std::string& message) {
    Q_EMIT parts_.bridge->error_occurred(qt_text(message));
}

void DictationPipeline::_emit_resume_poll() {
    Q_EMIT parts_.bridge->timer_start_requested(POLL_INTERVAL_MS);
}

// ---- the hotkey thread ----

void DictationPipeline::_on_hotkey_press() {
    try {
        _paste_target_app.store(parts_.remember_focus());
    } catch (...) {
        _paste_target_app.store(0);
    }
    try {
        Q_EMIT parts_.bridge->timer_stop_requested();
        if (_audio_feedback()) {
            parts_.beep(1000, 80);
        }
        if (const auto engine = parts_.engine->get()) {
            // The connection gets ready while the user speaks; warm_up() returns at once.
            engine->warm_up();
        }
        {
            std::lock_guard lock(take_mutex_);
            try {
                parts_.audio->start_recording();
            } catch (...) {
                current_take_.store(parts_.audio->take_id());
                throw;
            }
            current_take_.store(parts_.audio->take_id());
        }
        Q_EMIT parts_.bridge->recording_started();
    } catch (const std::exception& error) {
        logger.error("録音開始エラー: %s", _masked(error.what()).c_str());
        _emit_error(_masked(error.what()));
        _emit_resume_poll();
    } catch (...) {
        logger.error("録音開始エラー: %s", "unknown failure");
        _emit_error("unknown failure");
        _emit_resume_poll();
    }
}

void DictationPipeline::_on_hotkey_release() {
    try {
        if (_audio_feedback()) {
            parts_.beep(800, 100);
        }
        const std::uint64_t take = current_take_.load();
        {
            std::lock_guard lock(workers_mutex_);
            ++active_workers_;
        }
        try {
            parts_.start_worker([self = shared_from_this(), take] {
                self->_process_recording(take);
                self->_worker_finished();
            });
        } catch (...) {
            _worker_finished();
            throw;
        }
    } catch (const std::exception& error) {
        // Only a thread that cannot be started gets here; the take is then ended at once so the
        // microphone does not stay open.
        logger.error("処理パイプラインエラー: %s", _masked(error.what()).c_str());
        _emit_error(_masked(error.what()));
        _clean_up_own_take(current_take_.load());
        _emit_resume_poll();
    }
}

void DictationPipeline::_worker_finished() {
    // Changing the count under the mutex keeps a waiter from missing the change between testing
    // its condition and going to sleep.
    std::lock_guard lock(workers_mutex_);
    --active_workers_;
    workers_changed_.notify_all();
}

int DictationPipeline::active_workers() const {
    std::lock_guard lock(workers_mutex_);
    return active_workers_;
}

bool DictationPipeline::wait_until_idle(std::chrono::milliseconds limit) const {
    std::unique_lock lock(workers_mutex_);
    // Returns at once when the count is already zero. A true result lasts only until the next
    // release or resend raises the count again.
    return workers_changed_.wait_for(lock, limit, [this] { return active_workers_ == 0; });
}

// ---- the worker ----

void DictationPipeline::_process_recording(std::uint64_t take) {
    const Clock::time_point started = parts_.now();
    std::string failed_record;
    try {
        _run_dictation(take, started, failed_record);
    } catch (const std::exception& failure) {
        _handle_failure(failure, take);
    } catch (...) {
        _handle_failure(std::runtime_error("unknown failure"), take);
    }
    _offer_resend(failed_record);
    _emit_resume_poll();
    // A long take's blocks and upload were freed; the allocator keeps such memory unless told.
    platform::release_free_memory();
}

void DictationPipeline::resend(const std::string& record_id,
                               std::optional<platform::FocusTarget> target) {
    platform::FocusTarget focus = 0;
    if (target) {
        focus = *target;
    } else {
        try {
            focus = parts_.remember_focus();
        } catch (...) {
            focus = 0;
        }
    }
    {
        std::lock_guard lock(workers_mutex_);
        ++active_workers_;
    }
    try {
        parts_.start_worker([self = shared_from_this(), record_id, focus] {
            self->_process_resend(record_id, focus);
            self->_worker_finished();
        });
    } catch (const std::exception& error) {
        _worker_finished();
        logger.error("処理パイプラインエラー: %s", _masked(error.what()).c_str());
        _emit_error(_masked(error.what()));
    }
}

void DictationPipeline::_process_resend(const std::string& record_id,
                                        platform::FocusTarget target) {
    const Clock::time_point started = parts_.now();
    std::string failed_record;
    try {
        if (parts_.history == nullptr) {
            throw std::runtime_error("再送信する録音が見つかりません");
        }
        const WavBytes audio = parts_.history->begin_resend(record_id);
        logger.info("録音を再送信します: %s", record_id.c_str());
        Q_EMIT parts_.bridge->resend_started();
        Delivery delivery;
        delivery.audio = &audio;
        const std::size_t samples =
            audio.size() > wav::HEADER_SIZE ? (audio.size() - wav::HEADER_SIZE) / 2 : 0;
        std::vector<std::int16_t> pcm(samples);
        if (samples > 0) {
            std::memcpy(pcm.data(), audio.data() + wav::HEADER_SIZE, samples * 2);
        }
        delivery.duration = static_cast<double>(samples) / SAMPLE_RATE;
        delivery.rms = wav::rms(pcm);
        delivery.focus = target;
        delivery.record = record_id;
        _deliver(delivery, started, failed_record);
    } catch (const std::exception& failure) {
        logger.error("処理パイプラインエラー: %s", _masked(failure.what()).c_str());
        _emit_error(_masked(failure.what()));
    }
    _offer_resend(failed_record);
}

void DictationPipeline::_offer_resend(const std::string& record) {
    if (!record.empty()) {
        Q_EMIT parts_.bridge->resend_offered(qt_text(record));
    }
}

bool DictationPipeline::_is_current_take(std::uint64_t take) const {
    // The answer stays true only while take_mutex_ is held, because a press may begin a newer take
    // right after. Code that stops the microphone on this answer must hold the lock across both
    // steps.
    return parts_.audio->take_id() == take;
}

std::optional<DictationPipeline::OwnTake> DictationPipeline::_stop_own_take(std::uint64_t take) {
    std::lock_guard lock(take_mutex_);
    if (!_is_current_take(take)) {
        return std::nullopt;
    }
    OwnTake own;
    // Two releases for one press carry the same id and both pass the check above; the second gets
    // a result without audio, which _reject_missing_audio() sorts out.
    own.result = parts_.audio->stop_recording();
    own.rms = parts_.audio->get_last_rms();
    own.device = parts_.audio->get_last_device_name();
    return own;
}

void DictationPipeline::_run_dictation(std::uint64_t take, Clock::time_point started,
                                       std::string& failed_record) {
    const std::optional<OwnTake> stopped = _stop_own_take(take);
    if (!stopped) {
        // Another worker already ended this take and a newer one is running: that one, its
        // status window and its hotkey state belong to the newer dictation.
        logger.info("録音データなし（無音/短すぎ）。スキップ。");
        return;
    }
    const RecordingResult& recording = stopped->result;
    if (!recording.has_audio()) {
        _reject_missing_audio(*stopped, take);
        return;
    }

    _low_input_count.store(0);
    Q_EMIT parts_.bridge->processing_started();

    const auto engine = parts_.engine->get();
    Delivery delivery;
    delivery.audio = recording.audio ? &*recording.audio : nullptr;
    delivery.file = recording.file;
    delivery.encoded = recording.encoded ? &*recording.encoded : nullptr;
    delivery.duration = recording.duration;
    delivery.rms = stopped->rms;
    delivery.focus = _paste_target_app.load();
    delivery.record = _keep_in_outbox(*stopped, engine ? engine->get_name() : std::string());
    // The take went on from memory: once the dictation has shown its outcome, the user learns
    // that it is lost when the program ends (a failure's own message and resend offer win).
    const auto tell_not_saved = [&] {
        if (!recording.not_saved.empty()) {
            Q_EMIT parts_.bridge->take_not_saved(qt_text(recording.not_saved));
        }
    };
    try {
        _deliver(delivery, started, failed_record);
    } catch (...) {
        tell_not_saved();
        throw;
    }
    tell_not_saved();
}

// The kept recording is the WAV of the samples exactly as it is sent, whatever form a request
// may use later.
std::string DictationPipeline::_keep_in_outbox(const OwnTake& stopped,
                                               const std::string& engine_name) {
    if (parts_.history == nullptr || !stopped.result.has_audio()) {
        return {};
    }
    TakeInfo info;
    info.duration_sec = stopped.result.duration;
    info.device = stopped.device;
    info.engine = engine_name;
    if (!stopped.result.file.empty()) {
        // Written while it was recorded: the file is the kept recording.
        return parts_.history->keep_recorded(stopped.result.file, info);
    }
    return parts_.history->keep(*stopped.result.audio, info);
}

void DictationPipeline::_deliver(const Delivery& delivery, Clock::time_point started,
                                 std::string& failed_record) {
    try {
        _transcribe_and_paste(delivery, started, failed_record);
    } catch (const std::exception& failure) {
        // Marks the record and rethrows, leaving the error message to the caller. Failures settled
        // inside _transcribe_and_paste() do not throw, so they do not come through here.
        if (parts_.history != nullptr && !delivery.record.empty()) {
            parts_.history->mark_failed(delivery.record, failure.what());
            failed_record = delivery.record;
        }
        throw;
    }
}

// The engine gets the take as it is held: the cloud engine sends the upload made while recording
// or the WAV file itself; the others hear its samples.
Transcription DictationPipeline::_recognise(STTEngine& engine, const Delivery& delivery,
                                            const std::optional<std::string>& language) {
    TakeAudio take;
    if (delivery.audio != nullptr) {
        take.wav = *delivery.audio;
    }
    take.wav_file = delivery.file;
    take.encoded = delivery.encoded;
    return engine.transcribe_take(take, language, parts_.initial_prompt());
}

void DictationPipeline::_transcribe_and_paste(const Delivery& delivery, Clock::time_point started,
                                              std::string& failed_record) {
    HistoryStore* const history = delivery.record.empty() ? nullptr : parts_.history;
    const auto settle_done = [&](const std::string& text, const std::string& note) {
        if (history != nullptr) {
            history->mark_done(delivery.record, text, note);
        }
    };
    const auto settle_failed = [&](const std::string& error, const std::string& text) {
        if (history != nullptr) {
            history->mark_failed(delivery.record, error, text);
            failed_record = delivery.record;
        }
    };

    const std::string language_setting = parts_.settings->value(keys::stt_language);
    const std::optional<std::string> language =
        language_setting == "auto" ? std::nullopt : std::optional<std::string>(language_setting);
    const auto engine = parts_.engine->get();
    if (!engine) {
        throw std::runtime_error("STTエンジンがありません");
    }
    const Transcription heard = _recognise(*engine, delivery, language);
    // Without a key the placeholder engine answers with the reason, which is pasted; the take
    // itself was never heard, so it stays for a resend once a key is set.
    const auto* placeholder = dynamic_cast<const ErrorSTTEngine*>(engine.get());
    if (heard.text.empty()) {
        logger.info("STT結果が空です。スキップ。");
        settle_done({}, "認識結果が空です");
        _emit_error("認識結果が空です");
        return;
    }

    const std::string text = parts_.process_text(heard.text);
    if (text.empty()) {
        logger.info("整形後テキストが空です。スキップ。");
        settle_done({}, "整形後テキストが空です");
        _emit_error("整形後テキストが空です");
        return;
    }

    if (_should_reject_low_conf_text(text, delivery.rms, delivery.duration)) {
        logger.info("低入力時の誤認識候補を破棄: text='%s', RMS=%.1f, duration=%.2fs", text.c_str(),
                    delivery.rms, delivery.duration);
        settle_done({}, "音声が小さすぎるため認識をスキップしました");
        _emit_error("音声が小さすぎるため認識をスキップしました");
        return;
    }

    // On the disk the moment the chord went out, before anything else: a take whose text reached
    // the target is never left resendable by a crash or a fault after that, which would paste it
    // twice.
    bool recorded = false;
    const auto record_delivered = [&] {
        if (placeholder == nullptr && !recorded) {
            recorded = true;
            settle_done(text, {});
        }
    };
    // Inside the paste's turn: a paste still waiting ahead of this one goes to its own window. A
    // window that cannot be brought back gets no paste (it would land in whatever window is in
    // front): the take stays failed, with its recording, for a resend.
    std::pair<bool, double> pasted;
    try {
        pasted = parts_.paste(
            text,
            [this, &delivery] {
                _pasting_target.store(delivery.focus);
                if (!_restore_focus(delivery.focus)) {
                    throw platform::FocusTargetLost("the target window is gone");
                }
            },
            record_delivered);
    } catch (const platform::FocusTargetLost&) {
        settle_failed("貼り付け先のウィンドウに戻れませんでした", text);
        _emit_error("貼り付け先のウィンドウに戻れませんでした");
        return;
    }
    const auto [success, paste_ms] = pasted;
    if (success) {
        record_delivered();  // a paste that does not report its chord
    }
    const double total_ms = elapsed_ms(started, parts_.now());
    {
        std::lock_guard lock(latency_mutex_);
        _latency_log.push_back({delivery.duration * 1000.0, heard.elapsed_ms, paste_ms, total_ms,
                                static_cast<int>(to_u32(text).size()), success});
    }
    logger.info(
        "レイテンシ: STT=%.0fms (エンコード=%.0fms, アップロード=%.0fms, サービス=%.0fms), "
        "貼り付け=%.0fms, 合計=%.0fms, 送信=%zuバイト | テキスト='%s'",
        heard.elapsed_ms, heard.encode_ms, heard.upload_ms, heard.service_ms, paste_ms, total_ms,
        heard.sent_bytes, first_code_points(text, LOGGED_TEXT_CHARS).c_str());
    if (!success && parts_.paste_keystroke_available && !parts_.paste_keystroke_available()) {
        // No paste key can be sent here: the text waits on the clipboard for the user's Ctrl+V.
        settle_done(text, {});
        Q_EMIT parts_.bridge->copied_to_clipboard(qt_text(text));
    } else if (!success) {
        settle_failed("貼り付けに失敗しました", text);
        _emit_error("貼り付けに失敗しました");
    } else if (placeholder != nullptr) {
        settle_failed(placeholder->error_message(), {});
        Q_EMIT parts_.bridge->paste_done(qt_text(text), total_ms);
    } else {
        Q_EMIT parts_.bridge->paste_done(qt_text(text), total_ms);
    }
}

void DictationPipeline::_reject_missing_audio(const OwnTake& stopped, std::uint64_t take) {
    // Only `none` goes on to the length and level checks below; the other reasons return from
    // inside the switch.
    switch (stopped.result.missing) {
        case MissingAudio::none:
            break;
        case MissingAudio::nothing_to_stop:
            // The take was already ended (a second release for one press); the dictation that
            // ended it shows its outcome.
            logger.info("録音データなし（無音/短すぎ）。スキップ。");
            return;
        case MissingAudio::start_failed:
        case MissingAudio::start_timed_out:
        case MissingAudio::no_blocks:
            _reject_take_without_samples(stopped, take);
            return;
    }
    const long long min_recording_ms = parts_.settings->value(keys::min_recording_ms);
    const double rms = stopped.rms;
    // Length is tested before level, so a short and quiet take resets the counter instead of
    // adding to it. With a minimum of 300 ms, a take of 0.25 s gives 250 and is rejected here.
    if (stopped.result.duration * 1000.0 < static_cast<double>(min_recording_ms)) {
        _low_input_count.store(0);
        logger.info("録音が短すぎるためスキップしました。");
        _emit_error("録音が短すぎます");
        return;
    }
    if (rms < SILENCE_RMS) {
        // fetch_add() returns the old value, so adding 1 gives this take's own place in the series
        // even when workers overlap. Takes 1 and 2 show the level; take 3 asks for the settings
        // window, and so does each further one until the counter is reset.
        const int count = _low_input_count.fetch_add(1) + 1;
        logger.warning("低入力を検出: count=%d, RMS=%.1f, mic=%s", count, rms,
                       stopped.device.c_str());
        if (count >= QUIET_TAKES_BEFORE_SETTINGS) {
            _emit_error("マイク入力が小さすぎます。設定からマイクを選び直してください。");
            Q_EMIT parts_.bridge->open_settings_requested();
        } else {
            _emit_error(fmt::sprintf("マイク入力が小さいです (RMS=%.1f)", rms));
        }
        return;
    }
    // Long enough and loud enough, yet without audio: the level is not to blame, so the quiet
    // series ends.
    _low_input_count.store(0);
    logger.info("録音データなし（無音/短すぎ）。スキップ。");
    _emit_error("録音データがありません");
    if (_is_current_take(take)) {
        parts_.reset_hotkey();
    }
}

// A take that never delivered a sample is not a short take: the stream failed or the microphone
// is dead. It counts toward the too-quiet prompt, so a microphone that keeps failing leads the
// user to the settings window like a silent one.
void DictationPipeline::_reject_take_without_samples(const OwnTake& stopped, std::uint64_t take) {
    const RecordingResult& result = stopped.result;
    // The stream's own error text is preferred, as it says more than the general "no recording
    // data" message.
    const std::string message =
        result.missing == MissingAudio::start_failed && !result.start_error.empty()
            ? result.start_error
            : std::string("録音データがありません");
    // The counter is shared with quiet takes, so one silent take followed by two failed starts
    // already reaches the limit of 3.
    const int count = _low_input_count.fetch_add(1) + 1;
    logger.warning("録音データなし: count=%d, reason=%s, mic=%s", count, message.c_str(),
                   stopped.device.c_str());
    if (count >= QUIET_TAKES_BEFORE_SETTINGS) {
        _emit_error("マイク入力が小さすぎます。設定からマイクを選び直してください。");
        Q_EMIT parts_.bridge->open_settings_requested();
    } else {
        _emit_error(message);
    }
    if (_is_current_take(take)) {
        parts_.reset_hotkey();
    }
}

bool DictationPipeline::_restore_focus(platform::FocusTarget target) {
    if (target == 0) {
        return true;
    }
    try {
        if (parts_.restore_focus(target)) {
            parts_.sleep(FOCUS_SETTLE);
        }
    } catch (const platform::FocusTargetLost& lost) {
        logger.warning("フォーカス復元に失敗: %s", lost.what());
        return false;
    } catch (const std::exception& failure) {
        // The window manager could not be asked; the paste goes where the focus is.
        logger.log_with_failure(spdlog::level::debug, failure, "フォーカス復元に失敗: %s",
                                failure.what());
    }
    return true;
}

void DictationPipeline::_handle_failure(const std::exception& failure, std::uint64_t take) {
    logger.error("処理パイプラインエラー: %s", _masked(failure.what()).c_str());
    _emit_error(_masked(failure.what()));
    _clean_up_own_take(take);
    // A newer take has its own pressed hotkey; forgetting it would lose that dictation's release.
    if (_is_current_take(take)) {
        parts_.reset_hotkey();
    }
}

void DictationPipeline::_clean_up_own_take(std::uint64_t take) {
    try {
        // Held through the check, the stop and the clean-up, so a press waits until the old stream
        // is closed and cannot have its new one closed instead.
        std::lock_guard lock(take_mutex_);
        if (!_is_current_take(take)) {
            return;  // a newer take is running; it goes on
        }
        // The result is dropped because this dictation has already failed.
        if (parts_.audio->is_recording()) {
            (void)parts_.audio->stop_recording();
        }
        parts_.audio->cleanup();
    } catch (const std::exception& failure) {
        // This runs while another failure is being handled; a second exception must not escape and
        // keep the caller from resuming the poll.
        logger.log_with_failure(spdlog::level::debug, failure,
                                "録音クリーンアップ中に例外が発生: %s", failure.what());
    }
}

// ---- the filter and the figures ----

bool DictationPipeline::_should_reject_low_conf_text(const std::string& text, double rms,
                                                     double duration_sec) {
    // Trims the ends, then drops the ignored characters anywhere in the text: " はい。" becomes "はい",
    // two code points.
    std::u32string normalized(trim_whitespace(to_u32(text)));
    std::erase_if(normalized, [](char32_t c) {
        return IGNORED_IN_FILTER.find(c) != std::u32string_view::npos;
    });
    // Length of the take plays no part here. "ありがとうございました。" at RMS 450 is rejected; at RMS 500 it
    // passes both tests.
    if (rms < PHRASE_RMS_BOUND && std::find(PHANTOM_PHRASES.begin(), PHANTOM_PHRASES.end(),
                                            normalized) != PHANTOM_PHRASES.end()) {
        return true;
    }
    // All three conditions must hold. "はい。" at RMS 200 over 1.5 s is rejected, but at RMS 230 it
    // is kept. Text made only of ignored characters has length 0 and counts as short.
    return rms < SHORT_TEXT_RMS_BOUND && normalized.size() <= SHORT_TEXT_MAX_CHARS &&
           duration_sec <= SHORT_TEXT_MAX_SECONDS;
}

std::vector<LatencyRecord> DictationPipeline::latency_log() const {
    std::lock_guard lock(latency_mutex_);
    // Returns a copy, so the caller can read it while workers go on adding records.
    return _latency_log;
}

std::optional<LatencyStats> DictationPipeline::get_latency_stats() const {
    std::vector<double> totals;
    {
        // Only the copying happens under the lock; sorting works on the private list, so a worker
        // is not held up.
        std::lock_guard lock(latency_mutex_);
        for (const LatencyRecord& record : _latency_log) {
            if (record.success) {
                totals.push_back(record.total_elapsed_ms);
            }
        }
    }
    // Also guards the front() and back() calls and the division below, which need at least one
    // value.
    if (totals.empty()) {
        return std::nullopt;
    }
    std::sort(totals.begin(), totals.end());
    const std::size_t n = totals.size();
    // Nearest-rank percentile turned into a zero-based index. For 30 values, 28.5 rounds up to 29
    // and gives index 28, the second largest; for 10 values it gives index 9, the largest; for one
    // value, index 0.
    const double p95_rank = std::ceil(static_cast<double>(n) * 0.95) - 1.0;
    const std::size_t p95_index =
        std::min(n - 1, static_cast<std::size_t>(std::max(0.0, p95_rank)));
    LatencyStats stats;
    stats.count = static_cast<int>(n);
    // With an even count this is the upper of the two middle values, not their mean: for 4 values
    // it is the third smallest.
    stats.p50 = totals[n / 2];
    stats.p95 = totals[p95_index];
    stats.min = totals.front();
    stats.max = totals.back();
    stats.avg = std::accumulate(totals.begin(), totals.end(), 0.0) / static_cast<double>(n);
    return stats;
}

}  // namespace mirelo
