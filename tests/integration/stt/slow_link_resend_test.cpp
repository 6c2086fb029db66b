// A long take over a slow uplink: a 60 s take (a 1.9 MB WAV) crosses a 64 kbit/s link in about
// four minutes, longer than any fixed limit on a whole request would allow. The dictation fails
// first (the service is away) and is kept; the resend of the kept take then goes through the
// throttling proxy to the loopback server with the client's own limits, and is pasted.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/dictation_pipeline.h"
#include "app/signal_bridge.h"
#include "audio/wav_encoding.h"
#include "history/history_store.h"
#include "stt/stt_engine.h"
#include "support/fake_settings.h"
#include "support/http/loopback_http_server.h"
#include "support/http/throttling_proxy.h"
#include "unit/history/history_test_support.h"

namespace mirelo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::FakeSettings;
using testing::LoopbackHttpServer;
using testing::TempFolder;
using testing::ThrottlingProxy;
using Clock = std::chrono::steady_clock;

constexpr int RATE = 16000;
constexpr double LINK_BYTES_PER_SECOND = 64'000.0 / 8;

// The same take on every call.
class OneTakeMicrophone : public RecordingSource {
  public:
    explicit OneTakeMicrophone(WavBytes wav) : wav_(std::move(wav)) {}
    void start_recording() override {
        std::lock_guard lock(mutex_);
        ++take_id_;
        recording_ = true;
    }
    RecordingResult stop_recording() override {
        std::lock_guard lock(mutex_);
        recording_ = false;
        return {wav_, static_cast<double>(wav_.size() - 44) / (2.0 * RATE), MissingAudio::none, {}};
    }
    double get_last_rms() const override { return 2500.0; }
    std::string get_last_device_name() const override { return "RigMic"; }
    bool is_recording() const override {
        std::lock_guard lock(mutex_);
        return recording_;
    }
    std::uint64_t take_id() const override {
        std::lock_guard lock(mutex_);
        return take_id_;
    }
    void cleanup() override {}

  private:
    mutable std::mutex mutex_;
    WavBytes wav_;
    bool recording_ = false;
    std::uint64_t take_id_ = 0;
};

WavBytes sixty_second_take() {
    std::vector<std::int16_t> samples(60 * RATE);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = static_cast<double>(i) / RATE;
        samples[i] = static_cast<std::int16_t>(4000 * std::sin(2 * 3.14159265 * 220 * t) *
                                               (0.6 + 0.4 * std::sin(2 * 3.14159265 * 3 * t)));
    }
    return wav::wav_16k_mono(samples);
}

TEST(SlowUplink, TheResendOfASixtySecondTakeCrossesA64KbitLink) {
    const int port = testing::unused_loopback_port();
    ThrottlingProxy link(port, LINK_BYTES_PER_SECOND);
    HttpClientOptions options;  // the client's own limits
    options.initial_retry_delay = 10ms;
    const auto engine = std::make_shared<CloudSTTEngine>("sk-test-0123456789", "whisper-1",
                                                         CloudEndpoints{"", link.url("/v1")},
                                                         options, upload::UploadFormat::wav);
    EngineSlot engine_slot(engine);

    TempFolder folder;
    FakeSettings settings;
    HistoryStore history(folder.path(), settings);
    history.load();
    const WavBytes take = sixty_second_take();
    OneTakeMicrophone microphone(take);
    SignalBridge bridge;
    std::vector<std::string> pasted;
    PipelineParts parts;
    parts.settings = &settings;
    parts.audio = &microphone;
    parts.engine = &engine_slot;
    parts.bridge = &bridge;
    parts.process_text = [](const std::string& raw) { return raw; };
    parts.initial_prompt = [] { return std::string(); };
    parts.paste = [&pasted](const std::string& text, const std::function<void()>& before_paste,
                            const std::function<void()>& sent) {
        if (before_paste) {
            before_paste();
        }
        pasted.push_back(text);
        if (sent) {
            sent();
        }
        return std::make_pair(true, 5.0);
    };
    parts.reset_hotkey = [] {};
    parts.beep = [](int, int) {};
    parts.remember_focus = [] { return platform::FocusTarget(0); };
    parts.restore_focus = [](platform::FocusTarget) { return false; };
    parts.start_worker = [](std::function<void()> work) { work(); };  // inline
    parts.history = &history;
    const auto pipeline = DictationPipeline::create(std::move(parts));

    // The service is away: the take fails and stays in the outbox.
    pipeline->_on_hotkey_press();
    pipeline->_on_hotkey_release();
    ASSERT_EQ(history.records().size(), 1u);
    const HistoryRecord failed = history.records()[0];
    ASSERT_EQ(failed.status, HistoryStatus::failed);
    EXPECT_EQ(failed.error, "Connection error.");

    // The service is back, behind the slow link.
    LoopbackHttpServer server(port);
    server.set_default_answer({.body = "遅い回線でも届きました。\n"});
    const auto start = Clock::now();
    pipeline->resend(failed.id);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();

    EXPECT_THAT(pasted, ElementsAre("遅い回線でも届きました。"));
    EXPECT_EQ(history.record(failed.id)->status, HistoryStatus::done);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto* file = requests[0].part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->body.size(), take.size()) << "the whole take arrived";
    // 1.9 MB at 8 kB/s: the link itself needs four minutes, well past three.
    EXPECT_GT(took, 200.0);
    EXPECT_GE(link.bytes_passed(), take.size());
}

}  // namespace
}  // namespace mirelo
