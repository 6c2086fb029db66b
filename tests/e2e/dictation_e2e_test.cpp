// The real program under the test rig: a private home whose settings send Groq requests to a
// loopback server (which decodes the FLAC upload it receives), XTest holding the right Alt key
// while espeak-ng speech plays into the virtual microphone, and a text field in another process
// (or a program in a terminal emulator) that receives the paste. Without a key, a network or a
// speech service, the same dictation runs on the local engine and a real model
// (MIRELO_TEST_MODELS_DIR).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "base/unicode.h"
#include "e2e/switchable_port.h"
#include "e2e/tray_host.h"
#include "support/child_process.h"
#include "support/http/loopback_http_server.h"
#include "support/upload_decoding.h"
#include "support/x11_display.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

constexpr const char* HEARD = "えーと、今日は晴れ。。";
constexpr const char* PASTED = "今日は晴れ。";

// The number written after `marker` in the first log line that starts with `line`, or -1.
long long number_after(const std::string& log, const std::string& line, const std::string& marker) {
    const std::size_t line_at = log.find(line);
    const std::size_t at = line_at == std::string::npos ? line_at : log.find(marker, line_at);
    if (at == std::string::npos) {
        return -1;
    }
    return std::atoll(log.c_str() + at + marker.size());
}

int run(const std::string& command) {
    return std::system(command.c_str());
}

class DictationE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        MIRELO_REQUIRE_ENV("DISPLAY");
        MIRELO_REQUIRE_ENV("PULSE_SERVER");
        MIRELO_REQUIRE_ENV("MIRELO_RIG_SINK");
        root_ = fs::path(::testing::TempDir()) / ("mirelo_e2e_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "home" / ".velquin");
        speech_ = root_ / "speech.wav";
        ASSERT_NO_FATAL_FAILURE(record_speech("こんにちは、今日は晴れです"));
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr);
        hotkey_code_ = XKeysymToKeycode(display_, XK_Alt_R);
        ASSERT_NE(hotkey_code_, 0);
    }
    void TearDown() override {
        program_.reset();
        target_.reset();
        if (display_ != nullptr) {
            XDeleteProperty(display_, DefaultRootWindow(display_),
                            XInternAtom(display_, "_NET_ACTIVE_WINDOW", False));
            XTestFakeKeyEvent(display_, hotkey_code_, False, CurrentTime);
            XCloseDisplay(display_);
        }
        fs::remove_all(root_);
    }

    std::vector<std::string> environment() const {
        std::vector<std::string> env = {"HOME=" + (root_ / "home").string(),
                                        "XDG_DATA_HOME=" + data_home().string(), "NO_AT_BRIDGE=1",
                                        "LANG=C.UTF-8", "QT_QPA_PLATFORM=xcb"};
        for (const char* name :
             {"PATH", "DISPLAY", "PULSE_SERVER", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR",
              "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        return env;
    }
    fs::path data_home() const { return root_ / "data"; }

    // What the next dictation speaks into the microphone; espeak-ng reads only kana in Japanese.
    void record_speech(const std::string& text) {
        ASSERT_EQ(
            run("espeak-ng -v ja -w '" + speech_.string() + "' '" + text + "' >/dev/null 2>&1"), 0)
            << "espeak-ng is needed (scripts/install-deps installs it)";
    }

    // The settings a user would have after entering a Groq key; the base URL and the upload
    // format are hand-edited.
    void write_settings(int port) {
        std::ofstream out(root_ / "home" / ".velquin" / "settings.json");
        out << R"({"groq_api_key": "gsk_e2e_rig_key", "groq_base_url": "http://127.0.0.1:)" << port
            << R"(/openai/v1", "upload_format": "flac", "log_level": "DEBUG"})";
    }

    void start_target() {
        target_ = std::make_unique<ChildProcess>(MIRELO_PASTE_TARGET, environment(),
                                                 root_ / "target.out");
        ASSERT_TRUE(ChildProcess::wait_for_text(root_ / "target.out", "READY ", 20s))
            << "the paste target did not start";
        const std::string out = ChildProcess::read_text(root_ / "target.out");
        const std::size_t at = out.find("READY ") + 6;
        const unsigned long window = std::stoul(out.substr(at, out.find('\n', at) - at));
        // No window manager on the rig: the field gets the focus by hand.
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        XSync(display_, False);
        ASSERT_TRUE(ChildProcess::wait_for_text(root_ / "target.out", "ACTIVE", 10s));
    }

    // xterm running `cat > received`, with the focus, published as the active window the way a
    // window manager would, so the program's press records it as the paste target.
    void start_terminal_target() {
        const fs::path received = root_ / "received";
        std::vector<std::string> env = environment();
        env.push_back("LC_ALL=C.UTF-8");
        target_ = std::make_unique<ChildProcess>(
            "/usr/bin/xterm", env, root_ / "xterm.out", std::nullopt,
            std::vector<std::string>{"-T", "MireloE2ETerminal", "-u8", "-e", "sh", "-c",
                                     "cat > '" + received.string() + "'"});
        const fs::path id_file = root_ / "xterm.id";
        ASSERT_EQ(run("timeout 20 xdotool search --sync --onlyvisible --name MireloE2ETerminal "
                      "> '" +
                      id_file.string() + "'"),
                  0)
            << "the xterm window did not appear";
        const unsigned long window = std::stoul(ChildProcess::read_text(id_file));
        XSetInputFocus(display_, window, RevertToPointerRoot, CurrentTime);
        const long active = static_cast<long>(window);
        XChangeProperty(display_, DefaultRootWindow(display_),
                        XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), XA_WINDOW, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&active), 1);
        XSync(display_, False);
        // The shell creates the file when `cat` starts: from then on the terminal reads keys.
        for (int i = 0; i < 200 && !fs::exists(received); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(fs::exists(received)) << "cat did not start in the xterm";
    }

    // Without a network the program runs in a network namespace of its own, which has no
    // interface but a loopback that is down: no address, not even 127.0.0.1, can be reached.
    // The X server, the sound server and the session bus are reached over socket files, which
    // a network namespace does not hide.
    enum class Network { host, none };

    void start_program(Network network = Network::host) {
        if (network == Network::none) {
            program_ = std::make_unique<ChildProcess>(
                "/usr/bin/unshare", environment(), root_ / "program.out", std::nullopt,
                std::vector<std::string>{"--net", "--", MIRELO_PROGRAM});
        } else {
            program_ = std::make_unique<ChildProcess>(MIRELO_PROGRAM, environment(),
                                                      root_ / "program.out");
        }
        ASSERT_TRUE(ChildProcess::wait_for_text(
            root_ / "program.out", "Mirelo は稼働中です。ホットキーで音声入力を開始してください。",
            60s))
            << ChildProcess::read_text(root_ / "program.out");
        std::this_thread::sleep_for(1s);  // the hook thread selects its events
    }

    // Holds the hotkey while the speech plays into the virtual microphone, then lets it go.
    void dictate() {
        ASSERT_NO_FATAL_FAILURE(press_and_speak());
        release_hotkey();
    }
    // Presses the hotkey and plays the speech; the key stays down.
    void press_and_speak() {
        XTestFakeKeyEvent(display_, hotkey_code_, True, CurrentTime);
        XFlush(display_);
        std::this_thread::sleep_for(400ms);  // the stream opens
        ASSERT_EQ(run("paplay --device=" + std::string(std::getenv("MIRELO_RIG_SINK")) + " '" +
                      speech_.string() + "'"),
                  0);
        std::this_thread::sleep_for(200ms);
    }
    void release_hotkey() {
        XTestFakeKeyEvent(display_, hotkey_code_, False, CurrentTime);
        XFlush(display_);
    }

    std::string log_text() const {
        return ChildProcess::read_text(root_ / "home" / ".velquin" / "velquin.log");
    }
    bool wait_for_log(const std::string& text, std::chrono::milliseconds limit) const {
        return ChildProcess::wait_for_text(root_ / "home" / ".velquin" / "velquin.log", text,
                                           limit);
    }
    // `mirelo <command>` from a second start, as a desktop binding or a pedal would run it.
    int remote(const std::string& command) {
        ChildProcess second(MIRELO_PROGRAM, environment(), root_ / "remote.out", std::nullopt,
                            {command});
        return second.wait_for_exit(20s);
    }
    std::string remote_output() const { return ChildProcess::read_text(root_ / "remote.out"); }
    void play_speech() {
        ASSERT_EQ(run("paplay --device=" + std::string(std::getenv("MIRELO_RIG_SINK")) + " '" +
                      speech_.string() + "'"),
                  0);
    }
    static std::size_t samples_sent(const RecordedRequest& request) {
        const RecordedPart* file = request.part("file");
        if (file == nullptr) {
            return 0;
        }
        std::string error;
        const auto decoded = decode_flac(
            std::span(reinterpret_cast<const std::uint8_t*>(file->body.data()), file->body.size()),
            &error);
        return decoded ? decoded->samples.size() : 0;
    }
    bool wait_for_pasted(const std::string& field_text) const {
        return ChildProcess::wait_for_text(root_ / "target.out", "TEXT " + field_text + "\n", 30s);
    }

    // The field's text after the last change.
    std::string field_text() const {
        const std::string out = ChildProcess::read_text(root_ / "target.out");
        const std::size_t at = out.rfind("TEXT ");
        if (at == std::string::npos) {
            return {};
        }
        const std::size_t end = out.find('\n', at);
        return out.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
    }

    // Whether the log holds `text` after its first `offset` bytes, within the limit.
    bool wait_for_log_after(const std::string& text, std::size_t offset,
                            std::chrono::milliseconds limit) const {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (log_text().find(text, offset) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(50ms);
        }
        return true;
    }

    static std::vector<RecordedRequest> transcriptions(const LoopbackHttpServer& server) {
        std::vector<RecordedRequest> result;
        for (const RecordedRequest& request : server.requests()) {
            if (request.method == "POST") {
                result.push_back(request);
            }
        }
        return result;
    }

    fs::path root_;
    fs::path speech_;
    Display* display_ = nullptr;
    KeyCode hotkey_code_ = 0;
    std::unique_ptr<ChildProcess> target_;
    std::unique_ptr<ChildProcess> program_;
};

TEST_F(DictationE2ETest, DictatesSurvivesALostServiceAndRecovers) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};  // the warm-up
    });
    SwitchablePort service(server.port());
    write_settings(service.port());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program());

    // 1: a dictation reaches the field in the other process.
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_for_pasted(PASTED)) << ChildProcess::read_text(root_ / "target.out") << "\n"
                                         << log_text();
    const auto requests = transcriptions(server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, "/openai/v1/audio/transcriptions");
    EXPECT_EQ(requests[0].header("Authorization"),
              std::optional<std::string>("Bearer gsk_e2e_rig_key"));
    const RecordedPart* file = requests[0].part("file");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "recording.flac");
    EXPECT_EQ(file->content_type, "audio/flac");
    std::string error;
    const auto decoded = decode_flac(
        std::span(reinterpret_cast<const std::uint8_t*>(file->body.data()), file->body.size()),
        &error);
    ASSERT_TRUE(decoded) << error;
    EXPECT_EQ(decoded->sample_rate, 16000u);
    EXPECT_EQ(decoded->channels, 1u);
    EXPECT_EQ(decoded->bits_per_sample, 16u);
    EXPECT_GT(decoded->samples.size(), 8000u) << "less than half a second of audio";
    // The take's length: the frames the recorder logged at the stream's rate, resampled to 16 kHz.
    const std::string log = log_text();
    const long long stream_rate = number_after(log, "録音開始 (", ", rate=");
    const long long frames = number_after(log, "録音終了 ", "秒, ");
    ASSERT_GT(stream_rate, 0) << log_text();
    ASSERT_GT(frames, 0) << log_text();
    const long long expected = stream_rate == 16000 ? frames : frames * 16000 / stream_rate;
    EXPECT_EQ(static_cast<long long>(decoded->samples.size()), expected);
    const RecordedPart* language = requests[0].part("language");
    ASSERT_NE(language, nullptr);
    EXPECT_EQ(language->body, "ja");
    EXPECT_TRUE(wait_for_log("レイテンシ: STT=", 5s));
    EXPECT_THAT(log_text(), HasSubstr(", 送信=" + std::to_string(file->body.size()) + "バイト |"));
    EXPECT_THAT(log_text(), HasSubstr(std::string("| テキスト='") + PASTED + "'"));
    EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("gsk_e2e_rig_key")));

    // 2: the service is gone: the dictation ends in an error text.
    service.switch_off();
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_for_log("処理パイプラインエラー: ", 60s)) << log_text();

    // 3: the service is back at the same address and the hotkey still works.
    service.switch_on();
    std::this_thread::sleep_for(500ms);
    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_for_pasted(std::string(PASTED) + PASTED))
        << ChildProcess::read_text(root_ / "target.out") << "\n"
        << log_text();
    EXPECT_EQ(transcriptions(server).size(), 2u);
    EXPECT_TRUE(program_->running());
}

// On X11 too a second start with --toggle reaches the running program (users bind it to a mouse
// button or a pedal), and the hotkey keeps working beside it.
TEST_F(DictationE2ETest, TheCommandLineTogglesATakeBesideTheHotkey) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};
    });
    write_settings(server.port());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_THAT(log_text(), HasSubstr("Hotkey backend: XInput2 raw keys (X11), command line (D-Bus "
                                      "com.mirelo.app)"));

    ASSERT_EQ(remote("--toggle"), 0) << remote_output();
    ASSERT_TRUE(wait_for_log("録音開始 (", 10s)) << log_text();
    ASSERT_NO_FATAL_FAILURE(play_speech());
    ASSERT_EQ(remote("--toggle"), 0) << remote_output();
    ASSERT_TRUE(wait_for_pasted(PASTED)) << ChildProcess::read_text(root_ / "target.out") << "\n"
                                         << log_text();
    ASSERT_EQ(transcriptions(server).size(), 1u);
    EXPECT_GT(samples_sent(transcriptions(server)[0]), 8000u) << "less than half a second";

    ASSERT_NO_FATAL_FAILURE(dictate());
    EXPECT_TRUE(wait_for_pasted(std::string(PASTED) + PASTED)) << log_text();
    EXPECT_EQ(transcriptions(server).size(), 2u);
}

// A call that reaches a stopped program times out for its caller; when the program resumes it
// must not carry the command out after all. The next commands then make exactly one take of the
// speech: a stale "toggle" would have started a take that the next one ends at once.
TEST_F(DictationE2ETest, ACommandWhoseCallerGaveUpIsNotCarriedOutLater) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};
    });
    write_settings(server.port());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program());

    program_->signal(SIGSTOP);
    const int stale = remote("--toggle");
    program_->signal(SIGCONT);
    const std::string stale_output = remote_output();
    EXPECT_EQ(stale, 1) << log_text();
    EXPECT_THAT(stale_output, HasSubstr("Mirelo に伝えられませんでした")) << log_text();

    ASSERT_EQ(remote("--toggle"), 0) << remote_output() << "\nthe stale call: " << stale_output
                                     << "\nthe program runs: " << program_->running() << "\n"
                                     << program_->output();
    // Handled in order: the stale call's turn came before this one's.
    EXPECT_THAT(log_text(),
                HasSubstr("\"toggle\" not carried out: its sender had stopped waiting"));
    ASSERT_TRUE(wait_for_log("録音開始 (", 10s)) << log_text();
    ASSERT_NO_FATAL_FAILURE(play_speech());
    ASSERT_EQ(remote("--toggle"), 0) << remote_output();
    ASSERT_TRUE(wait_for_pasted(PASTED)) << ChildProcess::read_text(root_ / "target.out") << "\n"
                                         << log_text();
    const auto requests = transcriptions(server);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_GT(samples_sent(requests[0]), 8000u) << "the take sent is not the one with the speech";
    const std::string log = log_text();
    std::size_t starts = 0;
    for (std::size_t at = log.find("録音開始 ("); at != std::string::npos;
         at = log.find("録音開始 (", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, 1u) << log;
}

// Many toggles in quick succession (a pedal pressed fast, a script), ten callers at a time:
// each one starts or ends a take and exits 0, or exits 1 saying why it did not act. No call
// reports success without an effect: the takes the log shows are exactly the acted starts.
TEST_F(DictationE2ETest, EveryOneOfManyRapidTogglesActsOrSaysWhyNot) {
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};
    });
    write_settings(server.port());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program());

    const std::vector<std::string> reasons = {
        "Mirelo は既に録音中です。\n", "終了する録音がありません。\n",
        "前の録音を終了している途中のため、録音を開始しませんでした。もう一度試してください。\n",
        "Mirelo の応答が間に合わなかったため、このコマンドは実行されませんでした。\n"};
    constexpr int TOTAL = 200;
    constexpr int AT_ONCE = 10;
    int acted = 0;
    std::map<std::string, int> refused;
    for (int round = 0; round < TOTAL / AT_ONCE; ++round) {
        std::vector<std::unique_ptr<ChildProcess>> callers;
        for (int i = 0; i < AT_ONCE; ++i) {
            callers.push_back(std::make_unique<ChildProcess>(
                MIRELO_PROGRAM, environment(), root_ / ("toggle" + std::to_string(i) + ".out"),
                std::nullopt, std::vector<std::string>{"--toggle"}));
        }
        for (auto& caller : callers) {
            const int status = caller->wait_for_exit(30s);
            const std::string output = caller->output();
            if (status == 0) {
                ++acted;
                EXPECT_EQ(output, "");
                continue;
            }
            EXPECT_EQ(status, 1) << output;
            EXPECT_NE(std::find(reasons.begin(), reasons.end(), output), reasons.end()) << output;
            ++refused[output];
        }
    }
    for (const auto& [reason, count] : refused) {
        std::cout << count << " x " << reason;
    }
    std::cout << acted << " acted\n";
    EXPECT_GT(acted, TOTAL / 2);
    const std::string log = log_text();
    std::size_t starts = 0;
    for (std::size_t at = log.find("録音開始 ("); at != std::string::npos;
         at = log.find("録音開始 (", at + 1)) {
        ++starts;
    }
    EXPECT_EQ(starts, static_cast<std::size_t>((acted + 1) / 2)) << log;
    std::size_t not_carried_out = 0;
    for (std::size_t at = log.find("not carried out: "); at != std::string::npos;
         at = log.find("not carried out: ", at + 1)) {
        ++not_carried_out;
    }
    EXPECT_EQ(not_carried_out, static_cast<std::size_t>(TOTAL - acted));
    EXPECT_TRUE(program_->running());
}

// A terminal does not paste on Ctrl+V; the dictation must still arrive, by the chord the
// terminal pastes on, and the log line names it.
TEST_F(DictationE2ETest, DictatesIntoAProgramRunningInATerminal) {
    if (!fs::exists("/usr/bin/xterm")) {
        GTEST_SKIP() << "xterm is needed (scripts/install-deps installs it)";
    }
    LoopbackHttpServer server;
    server.set_handler([](const RecordedRequest& request) {
        if (request.method == "POST") {
            return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
        }
        return ScriptedAnswer{200, {}, ""};  // the warm-up
    });
    write_settings(server.port());
    ASSERT_NO_FATAL_FAILURE(start_terminal_target());
    ASSERT_NO_FATAL_FAILURE(start_program());

    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_for_log("レイテンシ: STT=", 60s)) << log_text();
    EXPECT_THAT(log_text(), HasSubstr("ms (Shift+Insert)"));
    // Return ends the pasted line, so `cat` receives it.
    const KeyCode enter = XKeysymToKeycode(display_, XK_Return);
    XTestFakeKeyEvent(display_, enter, True, CurrentTime);
    XTestFakeKeyEvent(display_, enter, False, CurrentTime);
    XFlush(display_);
    const std::string expected = std::string(PASTED) + "\n";
    for (int i = 0; i < 100 && ChildProcess::read_text(root_ / "received") != expected; ++i) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(ChildProcess::read_text(root_ / "received"), expected) << log_text();
}

// The kept recording is the WAV of the take; the upload is the FLAC of the same samples.
void expect_same_samples(const std::string& kept_wav, const std::string& sent_flac) {
    std::string error;
    const auto decoded = decode_flac(
        std::span(reinterpret_cast<const std::uint8_t*>(sent_flac.data()), sent_flac.size()),
        &error);
    ASSERT_TRUE(decoded) << error;
    constexpr std::size_t header = 44;
    ASSERT_GE(kept_wav.size(), header);
    std::vector<std::int16_t> kept((kept_wav.size() - header) / 2);
    std::memcpy(kept.data(), kept_wav.data() + header, kept.size() * 2);
    EXPECT_EQ(decoded->samples, kept) << "the kept WAV holds the samples that were sent";
}

// The history's records, oldest first.
std::vector<nlohmann::json> history_records(const fs::path& home) {
    std::vector<nlohmann::json> records;
    std::ifstream in(home / ".velquin" / "history.jsonl");
    for (std::string line; std::getline(in, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    return records;
}

TEST_F(DictationE2ETest, AFailedDictationIsKeptAndResentFromTheTray) {
    std::atomic<bool> refuse{true};
    LoopbackHttpServer server;
    server.set_handler([&refuse](const RecordedRequest& request) {
        if (request.method != "POST") {
            return ScriptedAnswer{200, {}, ""};  // the warm-up
        }
        if (refuse.load()) {
            return ScriptedAnswer{503,
                                  {{"Content-Type", "application/json"}},
                                  R"({"error":{"message":"over capacity"}})"};
        }
        return ScriptedAnswer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD};
    });
    write_settings(server.port());
    TrayHost tray;
    ASSERT_TRUE(tray.ok());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(tray.wait_for_icon(20s)) << "the program docked no tray icon";
    const fs::path home = root_ / "home";

    // 1: the service refuses every try; the dictation ends in its error and is kept.
    ASSERT_NO_FATAL_FAILURE(dictate());
    ASSERT_TRUE(wait_for_log("処理パイプラインエラー: Error code: 503", 60s)) << log_text();
    std::vector<nlohmann::json> records = history_records(home);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "failed");
    EXPECT_THAT(records[0]["error"].get<std::string>(), HasSubstr("503"));
    const fs::path kept = home / ".velquin" / "recordings" / records[0]["audio_file"];
    const auto refused = transcriptions(server);
    ASSERT_FALSE(refused.empty());
    const RecordedPart* sent = refused.back().part("file");
    ASSERT_NE(sent, nullptr);
    expect_same_samples(ChildProcess::read_text(kept), sent->body);
    EXPECT_THAT(ChildProcess::read_text(home / ".velquin" / "history.jsonl"),
                ::testing::Not(HasSubstr("gsk_e2e_rig_key")));

    // 2: the service is back; the tray's "最後の録音を再送信" (the third entry) pastes the text.
    refuse.store(false);
    const std::size_t before = transcriptions(server).size();
    tray.choose_menu_entry(3);
    ASSERT_TRUE(wait_for_pasted(PASTED)) << ChildProcess::read_text(root_ / "target.out") << "\n"
                                         << log_text();
    EXPECT_EQ(transcriptions(server).size(), before + 1);
    EXPECT_EQ(transcriptions(server).back().part("file")->body, sent->body);
    // The record is settled right after the paste's closing pause.
    for (int i = 0; i < 100; ++i) {
        records = history_records(home);
        if (records.size() == 1u && records[0]["status"] == "done") {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["status"], "done");
    EXPECT_EQ(records[0]["text"], PASTED);
    EXPECT_FALSE(fs::exists(kept)) << "a delivered take keeps no audio by default";

    // 3: after a restart the history is still there and its window opens from the tray.
    program_.reset();
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(tray.wait_for_icon(20s));
    EXPECT_TRUE(wait_for_log("履歴: 1 件", 5s)) << log_text();
    std::this_thread::sleep_for(4s);  // the start-up balloon next to the icon goes away
    tray.choose_menu_entry(2);
    EXPECT_EQ(run("timeout 10 xdotool search --sync --onlyvisible --name '^Mirelo 履歴$' "
                  ">/dev/null"),
              0)
        << log_text();
    EXPECT_TRUE(program_->running());
}

// Takes in a row, each finishing while the hotkey is held for the next one: a chord sent then
// would be Ctrl+Alt+V, which pastes nothing. Each text waits for the release and lands in the
// field, in order, and each is done once.
TEST_F(DictationE2ETest, ATakeThatFinishesWhileTheNextIsRecordedIsPastedAfterTheRelease) {
    const std::vector<std::string> answers = {"一つ目。", "二つ目。", "三つ目。"};
    std::atomic<int> answered{0};
    LoopbackHttpServer server;
    server.set_handler([&](const RecordedRequest& request) {
        if (request.method != "POST") {
            return ScriptedAnswer{200, {}, ""};  // the warm-up
        }
        const int n = std::min(answered.fetch_add(1), 2);
        ScriptedAnswer answer{200, {{"Content-Type", "text/plain; charset=utf-8"}}, answers[n]};
        answer.delay = 3s;  // a slow service
        return answer;
    });
    write_settings(server.port());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program());

    ASSERT_NO_FATAL_FAILURE(dictate());
    std::string field;
    std::size_t seen = 0;  // of the log, already looked at
    for (int take = 1; take < 3; ++take) {
        SCOPED_TRACE("the hotkey held for take " + std::to_string(take + 1));
        std::this_thread::sleep_for(300ms);
        ASSERT_NO_FATAL_FAILURE(press_and_speak());
        // The earlier take's text comes back while the key is still down for this one.
        ASSERT_TRUE(wait_for_log_after("修飾キーが離されるまで貼り付けを待機します", seen, 10s))
            << log_text();
        std::this_thread::sleep_for(take == 1 ? 1s : 2s);
        EXPECT_EQ(field_text(), field) << "nothing reaches the field while the key is down";
        release_hotkey();
        field += answers[take - 1];
        ASSERT_TRUE(wait_for_pasted(field)) << ChildProcess::read_text(root_ / "target.out") << "\n"
                                            << log_text();
        ASSERT_TRUE(wait_for_log_after("貼り付け完了", seen, 5s)) << log_text();
        seen = log_text().size();  // the next wait is logged anew
    }
    field += answers[2];
    ASSERT_TRUE(wait_for_pasted(field)) << ChildProcess::read_text(root_ / "target.out") << "\n"
                                        << log_text();

    std::vector<nlohmann::json> records;
    for (int i = 0; i < 100; ++i) {
        records = history_records(root_ / "home");
        if (records.size() == 3u && records[2]["status"] == "done") {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(records.size(), 3u) << log_text();
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i]["status"], "done") << i;
        EXPECT_EQ(records[i]["text"], answers[i]) << i;
    }
    // The record says done the moment the chord went out; the log line follows the wait after
    // the chord.
    const auto done_lines = [this] {
        const std::string log = log_text();
        std::size_t lines = 0;
        for (std::size_t at = log.find("貼り付け完了"); at != std::string::npos;
             at = log.find("貼り付け完了", at + 1)) {
            ++lines;
        }
        return lines;
    };
    for (int i = 0; i < 100 && done_lines() < 3u; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(300ms);  // and no fourth one
    EXPECT_EQ(done_lines(), 3u) << log_text();
}

// ---- the recording path: a stalled microphone, a kill during and just after a take ----

// Suspends the rig's sink, whose monitor is the microphone, while it lives: the stream stays open
// and delivers nothing.
class StalledMicrophone {
  public:
    StalledMicrophone() { suspended_ = run("pactl suspend-sink " + sink() + " 1") == 0; }
    ~StalledMicrophone() { run("pactl suspend-sink " + sink() + " 0"); }
    bool suspended() const { return suspended_; }

  private:
    static std::string sink() { return std::getenv("MIRELO_RIG_SINK"); }
    bool suspended_ = false;
};

TEST_F(DictationE2ETest, AStalledMicrophoneEndsEachTakeWithoutAudioAndTheProgramStillQuits) {
    LoopbackHttpServer server;
    server.set_default_answer({200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD});
    write_settings(server.port());
    TrayHost tray;
    ASSERT_TRUE(tray.ok());
    ASSERT_NO_FATAL_FAILURE(start_program());
    ASSERT_TRUE(tray.wait_for_icon(20s)) << "the program docked no tray icon";
    {
        StalledMicrophone stalled;
        ASSERT_TRUE(stalled.suspended());
        // Two holds of 2 s in a row, the second while the device still stalls: each take ends
        // on its own as one without audio, not as a short one.
        for (int take = 1; take <= 2; ++take) {
            XTestFakeKeyEvent(display_, hotkey_code_, True, CurrentTime);
            XFlush(display_);
            std::this_thread::sleep_for(2s);
            XTestFakeKeyEvent(display_, hotkey_code_, False, CurrentTime);
            XFlush(display_);
            ASSERT_TRUE(wait_for_log(
                "録音データなし: count=" + std::to_string(take) + ", reason=録音データがありません",
                10s))
                << "take " << take << "\n"
                << log_text();
        }
        EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("録音が短すぎる")));
        // 「Mireloを終了」 (the fourth entry while no take waits for a resend) ends the program
        // while the device still stalls.
        tray.choose_menu_entry(4);
        // It ends on its own, without a signal. (Under LeakSanitizer the status may be 1: the
        // sound server's ALSA plugin, whose stalled stream was aborted, leaves a few blocks
        // behind in a module that is unloaded by then.)
        const int status = program_->wait_for_exit(15s);
        const std::string output = program_->output();
        EXPECT_NE(status, -1) << "still running 15 s after 「Mireloを終了」\n" << log_text();
        EXPECT_LT(status, 128) << output.substr(output.size() > 6000 ? output.size() - 6000 : 0);
    }
}

struct KeptRecording {
    bool valid = false;
    std::size_t samples = 0;
    double rms = 0.0;
};

// The kept WAV as a service would read it: its header must cover its samples.
KeptRecording read_kept_recording(const fs::path& file) {
    const std::string bytes = ChildProcess::read_text(file);
    KeptRecording kept;
    constexpr std::size_t header = 44;
    if (bytes.size() < header || bytes.compare(0, 4, "RIFF") != 0) {
        return kept;
    }
    std::uint32_t data_size = 0;
    std::memcpy(&data_size, bytes.data() + 40, 4);
    kept.valid = data_size == bytes.size() - header;
    kept.samples = (bytes.size() - header) / 2;
    double sum = 0.0;
    for (std::size_t i = 0; i < kept.samples; ++i) {
        std::int16_t sample = 0;
        std::memcpy(&sample, bytes.data() + header + 2 * i, 2);
        sum += double(sample) * sample;
    }
    kept.rms = kept.samples == 0 ? 0.0 : std::sqrt(sum / double(kept.samples));
    return kept;
}

TEST_F(DictationE2ETest, AKillDuringATakeOrJustAfterItsReleaseKeepsItsSpeechAsAnInterruptedTake) {
    LoopbackHttpServer server;
    // The take is still with the service when the kill comes.
    server.set_default_answer({200, {{"Content-Type", "text/plain; charset=utf-8"}}, HEARD, 3s});
    write_settings(server.port());
    const fs::path home = root_ / "home";
    const std::string sink = std::getenv("MIRELO_RIG_SINK");

    // 1: killed while the hotkey is still held, right after the speech.
    ASSERT_NO_FATAL_FAILURE(start_program());
    XTestFakeKeyEvent(display_, hotkey_code_, True, CurrentTime);
    XFlush(display_);
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(run("paplay --device=" + sink + " '" + speech_.string() + "'"), 0);
    program_->signal(SIGKILL);
    program_->wait_for_exit(10s);
    XTestFakeKeyEvent(display_, hotkey_code_, False, CurrentTime);
    XFlush(display_);

    // 2: killed 0 to 60 ms after the release.
    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(wait_for_log("履歴: 1 件", 5s)) << log_text();
    ASSERT_NO_FATAL_FAILURE(dictate());
    std::this_thread::sleep_for(30ms);
    program_->signal(SIGKILL);
    program_->wait_for_exit(10s);

    ASSERT_NO_FATAL_FAILURE(start_program());
    EXPECT_TRUE(wait_for_log("履歴: 2 件", 5s)) << log_text();
    const std::vector<nlohmann::json> records = history_records(home);
    ASSERT_EQ(records.size(), 2u) << log_text();
    for (const nlohmann::json& record : records) {
        EXPECT_EQ(record["status"], "failed") << record.dump();
        EXPECT_EQ(record["error"], "前回の終了時に処理中でした") << record.dump();
        const KeptRecording kept =
            read_kept_recording(home / ".velquin" / "recordings" / record["audio_file"]);
        EXPECT_TRUE(kept.valid) << record.dump();
        // The speech lasts about two seconds; all of it is there.
        EXPECT_GT(kept.samples, 16000u * 3 / 2) << record.dump();
        EXPECT_GT(kept.rms, 500.0) << record.dump();
    }
    EXPECT_TRUE(program_->running());
}

// ---- no key, no speech service, no network: the local engine ----

// The models the program picks without a key, from the most accurate down, each with the name
// the program shows for it and the part of the spoken loanword it keeps every time (espeak-ng's
// Japanese is rough: small writes "新しいパソコンを買いました", base and tiny garble the word's
// end). The test takes the first the test models folder holds.
struct LocalModel {
    const char* name;
    const char* shown;
    const char* kept;
};
constexpr LocalModel LOCAL_MODELS[] = {{"small-q8_0", "whisper small", "パソコン"},
                                       {"base", "whisper base", "パソコ"},
                                       {"tiny", "whisper tiny", "パ"}};

// "I bought a new computer", in kana: of the sentences tried from tests/speech, the one whose
// loanword came back whole through the microphone every time.
constexpr const char* LOCAL_SPOKEN = "あたらしい パソコンを かいました。";

bool is_japanese_letter(char32_t c) {
    return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF);
}

// A user's first start after installing a model, before entering any key: no key in the
// settings nor in the keyring, no engine chosen, the model in the program's models folder
// (XDG_DATA_HOME), and the program in a network namespace of its own.
class LocalDictationE2ETest : public DictationE2ETest {
  protected:
    void SetUp() override {
        DictationE2ETest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        const char* folder = std::getenv("MIRELO_TEST_MODELS_DIR");
        for (const LocalModel& candidate : LOCAL_MODELS) {
            if (folder == nullptr || *folder == '\0') {
                break;
            }
            const fs::path file =
                fs::path(folder) / ("ggml-" + std::string(candidate.name) + ".bin");
            if (fs::is_regular_file(file)) {
                model_ = &candidate;
                source_model_ = file;
                break;
            }
        }
        if (model_ == nullptr) {
            GTEST_SKIP() << "\n\n*** NO MODEL: set MIRELO_TEST_MODELS_DIR to a folder holding "
                            "ggml-small-q8_0.bin (or base, tiny; scripts/test downloads them); "
                            "dictation on the local engine was NOT tested ***\n";
        }
        if (run("unshare --net true >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "\n\n*** `unshare --net` failed (it needs root): dictation without "
                            "a network was NOT tested ***\n";
        }
        // The cloud tests leave their key in the rig's keyring, where the program would find it.
        for (const char* account : {"groq_api_key", "openai_api_key"}) {
            run(std::string("env -u DISPLAY secret-tool clear server Mirelo user ") + account +
                " >/dev/null 2>&1");
        }
        std::ofstream(root_ / "home" / ".velquin" / "settings.json") << R"({"log_level": "DEBUG"})";
        fs::create_directories(model_file().parent_path());
        ASSERT_NO_FATAL_FAILURE(record_speech(LOCAL_SPOKEN));
    }

    fs::path model_file() const {
        return data_home() / "mirelo" / "models" / ("ggml-" + std::string(model_->name) + ".bin");
    }
    void place_whole_model() const {
        fs::remove(model_file());
        fs::create_symlink(source_model_, model_file());
    }
    // The start of the model, as an interrupted copy leaves it.
    void place_cut_model() const {
        std::ifstream in(source_model_, std::ios::binary);
        std::string start(64 * 1024, '\0');
        in.read(start.data(), static_cast<std::streamsize>(start.size()));
        fs::remove(model_file());
        std::ofstream(model_file(), std::ios::binary) << start;
    }
    std::string engine_name() const { return std::string("ローカル (") + model_->shown + ")"; }

    bool program_has_own_network() const {
        const fs::path program_net =
            fs::path("/proc") / std::to_string(program_->pid()) / "ns" / "net";
        return fs::read_symlink(program_net) != fs::read_symlink("/proc/self/ns/net");
    }

    // The history once it holds `count` records and the last is settled as `status`.
    std::vector<nlohmann::json> wait_for_last_record(std::size_t count,
                                                     const std::string& status) const {
        std::vector<nlohmann::json> records;
        for (int i = 0; i < 600; ++i) {
            records = history_records(root_ / "home");
            if (records.size() == count && records.back()["status"] == status) {
                break;
            }
            std::this_thread::sleep_for(100ms);
        }
        return records;
    }

    // Recognised Japanese: valid UTF-8, mostly kana and kanji, holding the spoken loanword.
    void expect_heard_speech(const std::string& text) const {
        EXPECT_EQ(drop_invalid_utf8(text), text) << "valid UTF-8";
        const std::u32string letters = to_u32(text);
        const auto japanese = std::count_if(letters.begin(), letters.end(), is_japanese_letter);
        EXPECT_GE(japanese, 6) << text;
        EXPECT_THAT(text, HasSubstr(model_->kept));
    }

    const LocalModel* model_ = nullptr;
    fs::path source_model_;
};

TEST_F(LocalDictationE2ETest, DictatesOnTheLocalEngineWithoutKeyOrNetwork) {
    place_whole_model();
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program(Network::none));
    ASSERT_TRUE(program_has_own_network());
    EXPECT_TRUE(wait_for_log("STTエンジン: " + engine_name(), 5s)) << log_text();

    ASSERT_NO_FATAL_FAILURE(dictate());
    const std::vector<nlohmann::json> records = wait_for_last_record(1, "done");
    ASSERT_EQ(records.size(), 1u) << log_text();
    ASSERT_EQ(records[0]["status"], "done") << log_text();
    EXPECT_EQ(records[0]["engine"], engine_name());
    const std::string heard = records[0]["text"];
    expect_heard_speech(heard);
    EXPECT_EQ(field_text(), heard) << ChildProcess::read_text(root_ / "target.out") << log_text();
    EXPECT_TRUE(wait_for_log("レイテンシ: STT=", 5s)) << log_text();
    EXPECT_THAT(log_text(), HasSubstr(", 送信=0バイト |")) << "nothing left the machine";
    EXPECT_THAT(log_text(), ::testing::Not(HasSubstr("処理パイプラインエラー")));
    EXPECT_TRUE(program_->running());
}

// A take the local engine could not recognise (the model was cut short) is kept, and once the
// model is whole the tray's resend recognises it on the same engine.
TEST_F(LocalDictationE2ETest, AFailedLocalTakeIsResentFromTheTray) {
    place_cut_model();
    TrayHost tray;
    ASSERT_TRUE(tray.ok());
    ASSERT_NO_FATAL_FAILURE(start_target());
    ASSERT_NO_FATAL_FAILURE(start_program(Network::none));
    ASSERT_TRUE(tray.wait_for_icon(20s)) << "the program docked no tray icon";

    ASSERT_NO_FATAL_FAILURE(dictate());
    std::vector<nlohmann::json> records = wait_for_last_record(1, "failed");
    ASSERT_EQ(records.size(), 1u) << log_text();
    ASSERT_EQ(records[0]["status"], "failed") << log_text();
    EXPECT_EQ(records[0]["engine"], engine_name());
    EXPECT_THAT(records[0]["error"].get<std::string>(),
                HasSubstr("ローカルモデルを読み込めません"));
    const fs::path kept = root_ / "home" / ".velquin" / "recordings" / records[0]["audio_file"];
    ASSERT_TRUE(fs::exists(kept));

    place_whole_model();
    tray.choose_menu_entry(3);  // 最後の録音を再送信
    records = wait_for_last_record(1, "done");
    ASSERT_EQ(records.size(), 1u) << log_text();
    ASSERT_EQ(records[0]["status"], "done") << log_text();
    const std::string heard = records[0]["text"];
    expect_heard_speech(heard);
    EXPECT_EQ(field_text(), heard) << ChildProcess::read_text(root_ / "target.out") << log_text();
    EXPECT_FALSE(fs::exists(kept)) << "a delivered take keeps no audio by default";
    EXPECT_TRUE(program_->running());
}

}  // namespace
}  // namespace mirelo::testing
