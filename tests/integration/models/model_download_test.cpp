// The download manager against a hub on loopback: a whole install, progress, cancel and resume,
// servers that cannot resume or stop mid-file, wrong checksums, a full disk, missing models, no
// network, the proxy variables; and that no file is ever at the model's name before it is whole.
#include "models/model_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "models/whisper_converter.h"
#include "platform/private_files.h"
#include "support/fake_model_hub.h"
#include "support/file_size_limit.h"
#include "support/synthetic_whisper.h"

namespace mirelo::testing {
namespace {

namespace fs = std::filesystem;
using models::DownloadOptions;
using models::DownloadProgress;
using models::ModelDownloadError;
using Kind = ModelDownloadError::Kind;
using Stage = DownloadProgress::Stage;
using ::testing::HasSubstr;

constexpr const char* REPO = "test-owner/whisper-synthetic";

// A made-up model large enough (about 1.3 MB of weights) to be sent in many pieces.
SyntheticWhisper served_model() {
    // Called anew for the hub's files, for weights_ and for the expected result, so it must give
    // the same bytes each time or the comparisons fail.
    SyntheticWhisper model;
    model.d_model = 64;
    model.audio_ctx = 32;
    return model;
}

models::ModelInfo catalogue_entry(models::WeightType weights = models::WeightType::f16) {
    models::ModelInfo info;
    info.name = weights == models::WeightType::q8_0 ? "synthetic-q8_0" : "synthetic";
    info.display_name = "whisper synthetic";
    info.short_name = "whisper synthetic";
    info.hub_repo = REPO;
    info.weights = weights;
    // Counts towards the space an install asks for, so changing it can move the 66 MB expected in
    // the free-space test.
    info.file_bytes = 1'000'000;
    return info;
}

// Unsets a variable for the test's duration, or sets it.
class ScopedVariable {
  public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            // Copied into a string, because the pointer from getenv may no longer hold after
            // setenv. An empty value is kept as such, distinct from a variable that was not set.
            saved_ = old;
        }
        value != nullptr ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

  private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass literals.
    const char* name_;
    std::optional<std::string> saved_;
};

// The fixture shared by the tests: a hub, a scratch folder and options whose callbacks record what
// an install reports. GoogleTest builds a new one for each test, so no faults, partial files or
// reports carry over. The callbacks capture this and options_ points at cancel_, so installs must
// run while the fixture lives.
class ModelDownload : public ::testing::Test {
  protected:
    ModelDownload() : hub_(REPO, hub_files()) {
        options_.hub_endpoint = hub_.endpoint();
        options_.on_progress = [this](const DownloadProgress& progress) {
            reports_.push_back(progress);
            report_times_.push_back(std::chrono::steady_clock::now());
            // Looked for at each report before the last stage; at done the file is expected to be
            // there.
            if (progress.stage != Stage::done && fs::exists(model_file())) {
                file_seen_early_ = true;
            }
            // Cancels from inside the progress callback, at the first report that has reached the
            // mark. Reports are spaced out in time, so the bytes kept can be well beyond
            // cancel_at_; tests therefore compare with partial_bytes() and not with the mark.
            if (cancel_at_ && progress.stage == Stage::downloading &&
                progress.done_bytes >= *cancel_at_) {
                cancel_ = true;
            }
        };
        options_.cancel = &cancel_;
        // Plenty, unless a test says otherwise: the real disk's space is not this test's subject.
        options_.free_space = [](const fs::path&) { return 100ULL << 30; };
    }

    // Static because the constructor calls it to build hub_, before later members such as weights_
    // exist.
    static std::map<std::string, std::string> hub_files() {
        const SyntheticWhisper model = served_model();
        return {{"model.safetensors", model.safetensors()},
                {"config.json", model.config_json()},
                {"vocab.json", model.vocab_json()}};
    }
    const std::string& weights() const { return weights_; }

    fs::path models_dir() const { return dir_.path() / "models"; }
    // Follows the current model_, so a test that replaces model_ also moves the path that the
    // callback and the checks look at.
    fs::path model_file() const { return models::model_file_path(models_dir(), model_); }
    fs::path install() { return models::install_model(model_, models_dir(), options_); }
    // Runs an install that must fail and hands back its error. Another type of exception passes
    // through and fails the test.
    ModelDownloadError install_failure() {
        try {
            install();
        } catch (const ModelDownloadError& error) {
            return error;
        }
        ADD_FAILURE() << "the install succeeded";
        // ADD_FAILURE does not stop the test, so the caller still needs an error to look at; this
        // one is a placeholder.
        return ModelDownloadError(Kind::io, "");
    }
    std::uint64_t partial_bytes() const {
        return models::partial_download_bytes(model_, models_dir());
    }
    // What converting the served files directly gives.
    std::string expected_model_file() const {
        // Converts the same files without the hub or the download manager, with the weight type of
        // the current model_. Equal bytes then show both that the download arrived intact and that
        // the install converted it the same way.
        const ScratchDir reference;
        served_model().write(reference.path());
        models::convert_whisper_model(
            reference.path() / "model.safetensors", reference.path() / "config.json",
            reference.path() / "vocab.json", reference.path() / "out.bin", model_.weights);
        return read_whole_file(reference.path() / "out.bin");
    }
    // The weights in 41 pieces: at least 41 times `delay_ms` for the whole file.
    void send_slowly(int delay_ms = 5) {
        FakeHub::Faults faults;
        // At 32768 bytes a piece, a cancel mark of 300000 is passed in the tenth piece, at 327680.
        // The default 5 ms delay stretches the transfer to about 205 ms, which leaves time for a
        // progress report mid-file; unpaced, the file could be complete before a cancel is
        // noticed.
        faults.piece_bytes = 32 * 1024;
        faults.piece_delay_ms = delay_ms;
        // Replaces the whole set of faults, so a fault set earlier is lost, and a later set_faults
        // ends the slow sending.
        hub_.set_faults(faults);
    }

    ScratchDir dir_;
    FakeHub hub_;
    models::ModelInfo model_ = catalogue_entry();
    DownloadOptions options_;
    std::atomic<bool> cancel_{false};
    std::optional<std::uint64_t> cancel_at_;
    std::vector<DownloadProgress> reports_;
    std::vector<std::chrono::steady_clock::time_point> report_times_;
    bool file_seen_early_ = false;
    const std::string weights_ = served_model().safetensors();
};

TEST_F(ModelDownload, InstallsTheConvertedModelAndRemovesTheDownloads) {
    // Gives the progress callback several chances to catch a file at the model's name too early.
    send_slowly();
    const fs::path placed = install();

    EXPECT_EQ(placed, model_file());
    EXPECT_EQ(read_whole_file(placed), expected_model_file());
    EXPECT_TRUE(models::is_model_present(models_dir(), model_));
    EXPECT_FALSE(file_seen_early_) << "the model's name held a file before it was whole";
    EXPECT_EQ(partial_bytes(), 0U);
    // Only the model, the partial-download folder and its lock are left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(models_dir())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("ggml-synthetic.bin", ".partial"));
    struct stat info {};
    ASSERT_EQ(::stat(models_dir().c_str(), &info), 0);
    // The folder's mode must be exactly 0700, while the file is only required to give group and
    // others no access.
    EXPECT_EQ(info.st_mode & 0777, 0700U);
    ASSERT_EQ(::stat(placed.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0077, 0U);
}

TEST_F(ModelDownload, ProgressGoesThroughTheStagesWithBytesSpeedAndTimeLeft) {
    // 41 pieces at 20 ms take at least 820 ms.
    send_slowly(20);  // more than the half second the speed needs to settle
    install();

    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.front().stage, Stage::checking);
    EXPECT_EQ(reports_.back().stage, Stage::done);
    // The total covers the three files together, not just the weights, so progress does not start
    // over with each file.
    const std::uint64_t total = weights().size() + hub_files().at("config.json").size() +
                                hub_files().at("vocab.json").size();
    bool speed_seen = false;
    bool converting_seen = false;
    for (std::size_t i = 0; i < reports_.size(); ++i) {
        const DownloadProgress& report = reports_[i];
        if (i > 0) {
            // Compares the enum's numeric values, so this relies on Stage listing its stages in
            // the order they happen.
            EXPECT_GE(static_cast<int>(report.stage), static_cast<int>(reports_[i - 1].stage));
        }
        // The spacing and the growth of done_bytes are checked between neighbours of one stage;
        // the first report of a new stage may follow the previous one at once.
        const bool same_stage = i > 0 && reports_[i - 1].stage == report.stage;
        if (same_stage && report.stage != Stage::done) {
            // At most ten a second within a stage (less what taking the time itself costs).
            EXPECT_GE(report_times_[i] - report_times_[i - 1], std::chrono::milliseconds(95));
        }
        if (report.stage == Stage::downloading) {
            EXPECT_EQ(report.total_bytes, total);
            EXPECT_LE(report.done_bytes, total);
            if (same_stage) {
                EXPECT_GE(report.done_bytes, reports_[i - 1].done_bytes);
            }
            // Reports without a speed are passed over, because the time left is only checked once
            // there is a speed to derive it from.
            if (report.bytes_per_second > 0) {
                speed_seen = true;
                EXPECT_GE(report.seconds_left, 0.0);
            }
        }
        converting_seen = converting_seen || report.stage == Stage::converting;
    }
    EXPECT_TRUE(speed_seen) << "no report gave a speed";
    EXPECT_TRUE(converting_seen);
}

TEST_F(ModelDownload, ACancelledDownloadKeepsItsPartAndTheNextOneResumesWithARange) {
    send_slowly();
    cancel_at_ = 300'000;
    const ModelDownloadError cancelled = install_failure();
    EXPECT_EQ(cancelled.kind, Kind::cancelled);
    EXPECT_THAT(cancelled.what(), HasSubstr("中止"));
    const std::uint64_t kept = partial_bytes();
    // A range and not an exact count, since where the cancel lands depends on timing.
    EXPECT_GT(kept, 0U);
    EXPECT_LT(kept, weights().size());
    EXPECT_FALSE(fs::exists(model_file()));

    // Both must be reset: the flag would stop the next install, and the mark would set it again as
    // soon as the resumed download reported 300000 bytes.
    cancel_ = false;
    cancel_at_.reset();
    // Without this, the search below would find the first run's downloading report instead of the
    // resumed one.
    reports_.clear();
    install();

    const std::vector<RecordedRequest> requests = hub_.large_file_requests();
    // One GET per install: the first without a Range, the second asking from the first missing
    // byte to the end.
    ASSERT_EQ(requests.size(), 2U);
    EXPECT_EQ(requests[0].header("Range"), std::nullopt);
    EXPECT_EQ(requests[1].header("Range"), "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(read_whole_file(model_file()), expected_model_file());
    const auto resumed = std::find_if(reports_.begin(), reports_.end(), [](const auto& report) {
        return report.stage == Stage::downloading;
    });
    ASSERT_NE(resumed, reports_.end());
    EXPECT_EQ(resumed->done_bytes, kept) << "the resumed part counts as done";
}

// A server that cannot resume: the partial file is dropped and the file fetched whole.
struct NoResumeCase {
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    FakeHub::Faults faults;
};

class ServerThatCannotResume : public ModelDownload,
                               public ::testing::WithParamInterface<NoResumeCase> {};

// Starts from a cancelled download, so that the second install has a part to resume and sends a
// Range. A server that ignores it answers 200 with the file from its first byte; appending that to
// the part would give a wrong file, which the comparison with the expected model catches.
TEST_P(ServerThatCannotResume, GetsTheWholeFileAgain) {
    send_slowly();
    cancel_at_ = 300'000;
    EXPECT_EQ(install_failure().kind, Kind::cancelled);
    cancel_ = false;
    cancel_at_.reset();
    // Set after the cancelled run, which needs the slow sending that this replaces.
    hub_.set_faults(GetParam().faults);

    install();

    EXPECT_EQ(read_whole_file(model_file()), expected_model_file());
    EXPECT_EQ(partial_bytes(), 0U);
}

INSTANTIATE_TEST_SUITE_P(
    ModelDownload, ServerThatCannotResume,
    ::testing::Values(NoResumeCase{"ignoring_the_range", {.ignore_range = true}},
                      NoResumeCase{"refusing_the_range", {.refuse_range = true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModelDownload, AServerThatStopsMidFileLeavesAPartToResumeFrom) {
    // The hub announces the full length but closes after 400000 bytes, so the client can tell that
    // the file is incomplete.
    hub_.set_faults({.stop_after = 400'000});
    const ModelDownloadError stopped = install_failure();

    EXPECT_EQ(stopped.kind, Kind::network);
    EXPECT_THAT(stopped.what(), HasSubstr("再開"));
    // Exact this time: each byte that arrived before the close must have reached the partial file,
    // or the Range below would start elsewhere.
    EXPECT_EQ(partial_bytes(), 400'000U);
    EXPECT_FALSE(fs::exists(model_file()));

    // The fault was used up by the first transfer, so this one runs to the end.
    install();
    EXPECT_EQ(hub_.large_file_requests().back().header("Range"), "bytes=400000-");
    EXPECT_EQ(read_whole_file(model_file()), expected_model_file());
}

TEST_F(ModelDownload, AFileThatDoesNotMatchTheHubsChecksumIsDeleted) {
    // 64 hex digits, the form of a real SHA-256, so the install fails on the comparison and not on
    // a malformed value.
    hub_.set_faults({.announced_sha256 = std::string(64, 'a')});
    const ModelDownloadError corrupt = install_failure();

    EXPECT_EQ(corrupt.kind, Kind::checksum);
    EXPECT_STREQ(corrupt.what(), "ダウンロードしたファイルが壊れています（チェックサム不一致）");
    // A part left here would be resumed by the next install and fail the same check again.
    EXPECT_EQ(partial_bytes(), 0U);
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownload, TooLittleFreeSpaceIsToldBeforeAnythingIsFetched) {
    // 50 MB in decimal units, as the message counts them: below the 66 MB needed, though far more
    // than the download itself.
    options_.free_space = [](const fs::path&) { return 50ULL * 1000 * 1000; };
    const ModelDownloadError full = install_failure();

    EXPECT_EQ(full.kind, Kind::disk_full);
    // The download (1.4 MB), the converted file (1 MB) and the margin (64 MB).
    EXPECT_STREQ(full.what(), "ディスクの空き容量が足りません（必要: 66 MB、空き: 50 MB）");
    // Counts GETs of the weights alone; the sizes may still be asked for beforehand.
    EXPECT_TRUE(hub_.large_file_requests().empty());
}

TEST_F(ModelDownload, ADiskThatFillsWhileWritingIsADiskFullError) {
    // Declared outside the block so that the size limit is gone before the checks run. Its initial
    // kind is not the expected one, so the placeholder cannot pass for a result.
    ModelDownloadError full(Kind::io, "");
    {
        // Well below the roughly 1.3 MB of weights, so the limit is met during the download.
        const FileSizeLimit full_after(200'000);
        full = install_failure();
    }
    EXPECT_EQ(full.kind, Kind::disk_full);
    EXPECT_THAT(full.what(), HasSubstr("ディスクの空き容量が足りません"));
    EXPECT_FALSE(fs::exists(model_file()));
}

TEST_F(ModelDownload, AModelTheHubDoesNotHaveIsNotFound) {
    // Changes the entry and not the hub, which answers 404 for paths outside its own repository.
    model_.hub_repo = "test-owner/whisper-missing";
    const ModelDownloadError missing = install_failure();

    EXPECT_EQ(missing.kind, Kind::not_found);
    EXPECT_STREQ(missing.what(), "モデルが見つかりません: test-owner/whisper-missing");
}

TEST_F(ModelDownload, NoServerIsANetworkError) {
    options_.hub_endpoint = "http://127.0.0.1:" + std::to_string(unused_loopback_port());
    const ModelDownloadError offline = install_failure();

    EXPECT_EQ(offline.kind, Kind::network);
    EXPECT_THAT(offline.what(), HasSubstr("ネットワークに接続できません: "));
}

TEST_F(ModelDownload, TheHubEndpointComesFromHfEndpointWhenNotGiven) {
    // The added slash checks that the address is joined without doubling it: the hub would answer
    // 404 to a path starting with "//test-owner".
    const ScopedVariable endpoint("HF_ENDPOINT", (hub_.endpoint() + "/").c_str());
    // An endpoint given in the options would hide the variable.
    options_.hub_endpoint.clear();
    install();
    EXPECT_TRUE(models::is_model_present(models_dir(), model_));
}

TEST_F(ModelDownload, TheProxyVariablesAreHonoured) {
    // The proxy refuses; what matters is that it was asked, for the hub's absolute address.
    LoopbackHttpServer proxy;
    proxy.set_default_answer({.status = 502, .body = "no upstream"});
    const ScopedVariable http_proxy("http_proxy", proxy.base_url().c_str());
    // Both spellings are unset, because an exemption for loopback addresses in the surrounding
    // environment would send the request past the proxy.
    const ScopedVariable no_proxy("no_proxy", nullptr);
    const ScopedVariable upper_no_proxy("NO_PROXY", nullptr);
    // The proxy was reached and answered 502, so this is an HTTP error and not a network one.
    EXPECT_EQ(install_failure().kind, Kind::http);

    ASSERT_GE(proxy.request_count(), 1U);
    // A client sends a proxy the absolute address as its request target, where a direct request
    // carries just the path.
    EXPECT_EQ(proxy.requests().front().path,
              hub_.endpoint() + "/" + REPO + "/resolve/main/model.safetensors");
    EXPECT_EQ(hub_.server().request_count(), 0U);
}

TEST_F(ModelDownload, AnInstallAlreadyRunningElsewhereIsRefused) {
    // No install has run yet, so the folder for the lock file must be made first.
    fs::create_directories(models_dir() / ".partial");
    int error_number = 0;
    // The lock's name is the repository's with "--" for the slash. It must match the one
    // install_model uses, or the two would not meet.
    const platform::FileDescriptor other = platform::lock_file_exclusively(
        models_dir() / ".partial" / "test-owner--whisper-synthetic.lock", error_number);
    ASSERT_GE(other, 0);
    const ModelDownloadError busy = install_failure();
    // Deleting must respect the same lock, or it could remove a part that another install is still
    // writing.
    EXPECT_THROW(models::delete_model(model_, models_dir()), std::runtime_error);
    // Released before the last install, which shows that the refusal ends with the lock and leaves
    // nothing behind that blocks a retry.
    platform::close_file(other);

    EXPECT_EQ(busy.kind, Kind::io);
    EXPECT_THAT(busy.what(), HasSubstr("ダウンロード中"));
    install();
}

TEST_F(ModelDownload, DeletingRemovesTheModelAndItsPartialDownload) {
    install();
    models::delete_model(model_, models_dir());
    EXPECT_FALSE(fs::exists(model_file()));

    send_slowly();
    cancel_at_ = 300'000;
    // The error is not looked at; this install is run for the part it leaves.
    install_failure();
    // Stops the test if no part was left, since the deletion below would then prove nothing.
    ASSERT_GT(partial_bytes(), 0U);
    models::delete_model(model_, models_dir());
    EXPECT_EQ(partial_bytes(), 0U);
    models::delete_model(model_, models_dir());  // nothing left: not an error
}

TEST_F(ModelDownload, AQ8ZeroModelIsConvertedFromTheSameDownload) {
    // Set before the install, because the file name, the conversion and the expected bytes are all
    // taken from model_. The repository is unchanged, so the hub serves the same files as for f16.
    model_ = catalogue_entry(models::WeightType::q8_0);
    install();
    EXPECT_EQ(read_whole_file(model_file()), expected_model_file());
}

}  // namespace
}  // namespace mirelo::testing
