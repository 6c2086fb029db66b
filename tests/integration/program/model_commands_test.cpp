// `mirelo --list-models` and `mirelo --download-model NAME` as a script would run them: the real
// program, without a display, against a model hub on loopback (HF_ENDPOINT).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/fake_model_hub.h"
#include "support/synthetic_whisper.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Each test gets its own scratch directory and its own hub. run() points the program at both
// through environment variables, and the tests then compare three things: the printed output, the
// files under models_dir() and the requests the hub counted.
class ModelCommands : public ::testing::Test {
  protected:
    // The hub offers this one model only; the failure case that asks for "base" depends on that.
    ModelCommands() : hub_("openai/whisper-tiny", served_files()) {}

    // Static because it runs in the constructor's initializer list, before the members are ready.
    // The reduced dimensions keep the weights small, and the timing of the interrupted download is
    // based on that size.
    static std::map<std::string, std::string> served_files() {
        SyntheticWhisper model;
        model.d_model = 64;
        model.audio_ctx = 32;
        return {{"model.safetensors", model.safetensors()},
                {"config.json", model.config_json()},
                {"vocab.json", model.vocab_json()}};
    }

    fs::path home() const { return dir_.path() / "home"; }
    // Has to match the XDG_DATA_HOME that run() sets: the program adds "mirelo/models" below it.
    fs::path models_dir() const { return dir_.path() / "data" / "mirelo" / "models"; }

    // An empty `endpoint` selects the fixture's hub; the offline case passes an address of its
    // own.
    std::unique_ptr<ChildProcess> run(const std::vector<std::string>& arguments,
                                      const std::string& endpoint = "") {
        fs::create_directories(home());
        std::vector<std::string> env = {
            "HOME=" + home().string(), "XDG_DATA_HOME=" + (dir_.path() / "data").string(),
            "LANG=C.UTF-8", "HF_ENDPOINT=" + (endpoint.empty() ? hub_.endpoint() : endpoint)};
        for (const char* name : {"PATH", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
            // getenv returns null for an unset variable, and appending null to a string is
            // undefined, so unset names are left out.
            if (const char* value = std::getenv(name)) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        // The counter gives each run its own path (run1, run2), so a second run in the same test
        // does not share the first one's.
        return std::make_unique<ChildProcess>(MIRELO_PROGRAM, env,
                                              dir_.path() / ("run" + std::to_string(++runs_)),
                                              std::nullopt, arguments);
    }

    ScratchDir dir_;
    FakeHub hub_;
    int runs_ = 0;
};

TEST_F(ModelCommands, ListModelsShowsTheCatalogueAndWhatIsDownloaded) {
    fs::create_directories(models_dir());
    // These 4096 letters are no real model, yet the row below has to read 148 MB and downloaded.
    // The size is thus the catalogue's, and the mark does not depend on valid contents.
    write_whole_file(models_dir() / "ggml-base.bin", std::string(4096, 'm'));
    auto program = run({"--list-models"});

    ASSERT_EQ(program->wait_for_exit(30s), 0) << program->output();
    const std::string output = program->output();
    EXPECT_THAT(output, HasSubstr("保存先: " + models_dir().string()));
    // The trailing space keeps "base " from being satisfied by the "base-q8_0" row.
    for (const char* name : {"tiny ", "base ", "base-q8_0 ", "small ", "small-q8_0 *"}) {
        EXPECT_THAT(output, HasSubstr(std::string("  ") + name)) << output;
    }
    // " +" accepts any column padding, while the escaped dots match only a literal point.
    EXPECT_THAT(output,
                ::testing::ContainsRegex("base +148 MB +28\\.6 % / 24\\.9 % +ダウンロード済み"));
    EXPECT_THAT(output,
                ::testing::ContainsRegex("tiny +78 MB +53\\.7 % / 36\\.5 % +未ダウンロード"));
    EXPECT_FALSE(fs::exists(home() / ".velquin")) << "the program started";
}

TEST_F(ModelCommands, DownloadModelInstallsItWithAProgressBar) {
    auto program = run({"--download-model", "tiny"});

    ASSERT_EQ(program->wait_for_exit(120s), 0) << program->output();
    const std::string output = program->output();
    EXPECT_THAT(output, HasSubstr("ダウンロード中 ["));
    EXPECT_THAT(output, HasSubstr("100%"));
    EXPECT_THAT(output, HasSubstr("変換中 ["));
    EXPECT_EQ(output.find('\r'), std::string::npos) << "a bar redrawn into a file: " << output;
    EXPECT_THAT(
        output,
        HasSubstr("インストールしました: " + (models_dir() / "ggml-tiny.bin").string() + "\n"));
    // A lower bound rather than an exact size, enough to rule out an empty or truncated result.
    EXPECT_GT(fs::file_size(models_dir() / "ggml-tiny.bin"), 100'000U);
    EXPECT_FALSE(fs::exists(home() / ".velquin")) << "the program started";

    // Once there, asking again fetches nothing.
    const std::size_t requests = hub_.server().request_count();
    // Uses the "=" spelling, where the first run passed the name as a separate argument, so both
    // forms are covered.
    auto again = run({"--download-model=tiny"});
    ASSERT_EQ(again->wait_for_exit(30s), 0) << again->output();
    EXPECT_THAT(again->output(),
                HasSubstr("インストール済みです: " + (models_dir() / "ggml-tiny.bin").string()));
    // The count covers every request, so even a small metadata lookup would fail this.
    EXPECT_EQ(hub_.server().request_count(), requests);
}

TEST_F(ModelCommands, CtrlCStopsTheDownloadAndTheNextRunResumesIt) {
    FakeHub::Faults slow;
    slow.piece_bytes = 16 * 1024;
    // 1.3 MB in pieces of 16 KiB is about 80 pieces, and 80 times 50 ms gives the four seconds.
    slow.piece_delay_ms = 50;  // 1.3 MB in about four seconds
    hub_.set_faults(slow);
    auto program = run({"--download-model", "tiny"});
    const fs::path partial =
        models_dir() / ".partial" / "openai--whisper-tiny" / "model.safetensors.part";
    // Waits up to 300 times 20 ms, 6 s, for the first bytes on disk, so the signal lands in
    // mid-download. exists() comes first because file_size() throws for a missing file.
    for (int i = 0; i < 300 && !(fs::exists(partial) && fs::file_size(partial) > 0); ++i) {
        std::this_thread::sleep_for(20ms);
    }
    program->signal(SIGINT);

    ASSERT_EQ(program->wait_for_exit(30s), 1) << program->output();
    EXPECT_THAT(program->output(), HasSubstr("ダウンロードを中止しました"));
    // Progress reported about ten times a second, printed once per tenth done.
    const std::string output = program->output();
    // Ten reports a second over a four-second download would make about 40 lines; one per tenth
    // leaves room for the closing messages within 16.
    EXPECT_LE(std::count(output.begin(), output.end(), '\n'), 16) << output;
    EXPECT_THAT(program->output(), HasSubstr("続きから再開します"));
    // Read after the exit, when the file no longer grows, so it is exactly where the next run has
    // to continue.
    const std::uintmax_t kept = fs::file_size(partial);
    EXPECT_GT(kept, 0U);
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-tiny.bin"));

    hub_.set_faults({});
    auto resumed = run({"--download-model", "tiny"});
    ASSERT_EQ(resumed->wait_for_exit(120s), 0) << resumed->output();
    // With 32768 bytes kept, the header has to be "bytes=32768-": the rest of the file, with
    // nothing fetched twice.
    EXPECT_EQ(hub_.large_file_requests().back().header("Range"),
              "bytes=" + std::to_string(kept) + "-");
    EXPECT_TRUE(fs::exists(models_dir() / "ggml-tiny.bin"));
}

// `name` becomes part of the test's name, so it has to be unique and use only letters, digits and
// underscores. `output` lists fragments that must all appear, in any order.
struct FailureCase {
    const char* name;
    std::vector<std::string> arguments;
    bool offline;
    std::vector<std::string> output;
};

class ModelCommandFailure : public ModelCommands,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ModelCommandFailure, ExitsOneWithTheReason) {
    // Nothing listens on this port, so the connection fails locally without touching a real
    // network.
    const std::string offline = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    auto program = run(GetParam().arguments, GetParam().offline ? offline : "");

    ASSERT_EQ(program->wait_for_exit(60s), 1) << program->output();
    for (const std::string& expected : GetParam().output) {
        EXPECT_THAT(program->output(), HasSubstr(expected));
    }
    EXPECT_FALSE(fs::exists(models_dir() / "ggml-tiny.bin"));
}

// "large" is not in the catalogue, whereas "base" is a known name that this hub does not serve, so
// the two reach different messages. Expected texts ending in a newline also pin the end of the
// line; the network one stops at the colon and leaves the reason open.
INSTANTIATE_TEST_SUITE_P(
    ModelCommands, ModelCommandFailure,
    ::testing::Values(
        FailureCase{"an_unknown_name",
                    {"--download-model", "large"},
                    false,
                    {"そのモデルはありません: large\n",
                     "使えるモデル: tiny, base, base-q8_0, small, small-q8_0\n"}},
        FailureCase{"no_name", {"--download-model"}, false, {"モデル名を指定してください。"}},
        FailureCase{"a_model_the_hub_lacks",
                    {"--download-model", "base"},
                    false,
                    {"モデルが見つかりません: openai/whisper-base\n"}},
        FailureCase{
            "no_network", {"--download-model", "tiny"}, true, {"ネットワークに接続できません: "}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelo::testing
