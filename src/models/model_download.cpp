/*
 * Installs a speech model by fetching its source files from the hub, checking them, converting
 * them and placing the result, and also deletes models and counts what unfinished downloads
 * occupy. An install runs in a fixed order under a lock for the hub repository: folders, lock,
 * file information, free space, downloads, conversion, clean-up. Its state between runs is on the
 * disk alone: a file's size under its partial or complete name tells the next run where to go on.
 * Bytes flow from the hub client through a target that appends them to the partial file and passes
 * the counts to the progress reporter. Failures of the steps are turned into ModelDownloadErrors
 * with a kind the caller can tell apart.
 */
#include "models/model_download.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "models/hub_client.h"
#include "models/output_file.h"
#include "models/sha1.h"
#include "models/sha256.h"
#include "models/whisper_converter.h"
#include "platform/private_files.h"

namespace mirelo::models {

namespace fs = std::filesystem;

namespace {

using Kind = ModelDownloadError::Kind;
using Stage = DownloadProgress::Stage;
using Clock = std::chrono::steady_clock;

// These names serve twice: as the file asked for in the hub repository and as its name in the
// local downloads folder.
constexpr const char* WEIGHTS_FILE = "model.safetensors";
constexpr const char* CONFIG_FILE = "config.json";
constexpr const char* VOCAB_FILE = "vocab.json";
// Room left over after the download and the converted file: a disk filled to the last byte
// troubles every other program.
constexpr std::uint64_t SPACE_MARGIN = 64ULL * 1000 * 1000;
constexpr auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);
// Speed and time left are shown once this much of the transfer has been seen.
constexpr auto SPEED_SETTLING = std::chrono::milliseconds(500);

// Where an install keeps its files while it runs: downloads of a hub repository (shared by the
// models converted from it) in <directory>/.partial/<owner>--<name>/, the converted file beside
// its final name until it is whole.
struct InstallPaths {
    fs::path directory;
    fs::path partial_root;
    fs::path downloads;
    fs::path lock_file;
    fs::path model_file;
    fs::path converting_file;

    // The key makes one folder name of the repository: "openai/whisper-small" becomes
    // "openai--whisper-small". The models small and small-q8_0 therefore share downloads and lock,
    // while their model files and converting files differ.
    InstallPaths(const ModelInfo& model, const fs::path& dir) : directory(dir) {
        std::string key = model.hub_repo;
        for (std::size_t at = key.find('/'); at != std::string::npos; at = key.find('/', at)) {
            key.replace(at, 1, "--");
        }
        partial_root = directory / ".partial";
        downloads = partial_root / key;
        // The lock file lies beside the downloads folder, not in it, so removing that folder
        // leaves the lock file in place while it is held.
        lock_file = partial_root / (key + ".lock");
        model_file = model_file_path(directory, model);
        // For small-q8_0 this is ".ggml-small-q8_0.bin.converting". The presence check looks for
        // the final name only, so a half-written conversion is never taken for a model.
        converting_file = directory / ("." + model_file.filename().string() + ".converting");
    }
    // A file has its complete name only after its size and checksum have been checked; until then
    // it grows under the ".part" name.
    fs::path complete(const std::string& file) const { return downloads / file; }
    fs::path partial(const std::string& file) const { return downloads / (file + ".part"); }
};

// Holds the install lock of a hub repository's downloads, so that two installs (the settings
// window and the command line, say) never write the same files.
class InstallLock {
  public:
    // Does not throw: the caller asks held() and then busy(), which tells another holder of the
    // lock from a failure to take it at all, whose text is in reason().
    explicit InstallLock(const fs::path& file) {
        int error_number = 0;
        fd_ = platform::lock_file_exclusively(file, error_number);
        if (fd_ < 0) {
            busy_ = error_number == EBUSY;
            reason_ = std::strerror(error_number);
        }
    }
    ~InstallLock() {
        if (fd_ >= 0) {
            platform::close_file(fd_);
        }
    }
    // The destructor closes the descriptor, so a copy would close it twice.
    InstallLock(const InstallLock&) = delete;
    InstallLock& operator=(const InstallLock&) = delete;
    bool held() const { return fd_ >= 0; }
    bool busy() const { return busy_; }
    const std::string& reason() const { return reason_; }

  private:
    platform::FileDescriptor fd_ = -1;
    bool busy_ = false;
    std::string reason_;
};

[[noreturn]] void fail_io(const std::string& what) {
    throw ModelDownloadError(Kind::io, "モデルのフォルダーに書き込めません: " + what);
}

void remove_quietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A missing or unreadable file counts as empty. A download thus starts at offset 0 when there is
// no partial file, with no case of its own.
std::uint64_t size_or_zero(const fs::path& path) {
    std::error_code error;
    const std::uint64_t size = fs::file_size(path, error);
    return error ? 0 : size;
}

// Sends progress to the caller: each stage's start at once, the rest at most ten times a second.
class ProgressReporter {
  public:
    explicit ProgressReporter(const DownloadOptions& options) : options_(options) {}

    // Resets the whole progress record first, so speed and time left from the download do not
    // linger in a later stage.
    void stage(Stage stage, std::uint64_t done, std::uint64_t total) {
        progress_ = {};
        progress_.stage = stage;
        progress_.done_bytes = done;
        progress_.total_bytes = total;
        _send();
    }
    // The session's download begins with `already` bytes from an earlier one.
    void start_download(std::uint64_t already, std::uint64_t total) {
        started_ = Clock::now();
        resumed_bytes_ = already;
        stage(Stage::downloading, already, total);
    }
    // `done` counts over all files of the install, but the speed counts only what came in this
    // session. With 100 MB from an earlier run, 150 MB done after 5 s and 250 MB in total, the
    // speed is 10 MB/s and 10 s are left.
    void downloaded(std::uint64_t done) {
        progress_.done_bytes = done;
        const auto now = Clock::now();
        const auto elapsed = now - started_;
        // The comparison keeps the unsigned subtraction from wrapping, and the test for more than
        // zero below keeps the speed from being zero when it is divided by.
        const std::uint64_t this_session = done > resumed_bytes_ ? done - resumed_bytes_ : 0;
        if (elapsed >= SPEED_SETTLING && this_session > 0) {
            const double seconds = std::chrono::duration<double>(elapsed).count();
            progress_.bytes_per_second = static_cast<double>(this_session) / seconds;
            progress_.seconds_left =
                static_cast<double>(progress_.total_bytes - done) / progress_.bytes_per_second;
        }
        _send_throttled(now);
    }
    // The session's counts start again (the server sent a file from its start).
    void restarted(std::uint64_t done) {
        // The new base is the end of the files before this one. Keeping the old one would count
        // the bytes dropped by the restart as a head start and give too low a speed.
        resumed_bytes_ = done;
        started_ = Clock::now();
        progress_.done_bytes = done;
        progress_.bytes_per_second = 0;
        progress_.seconds_left = -1;
    }
    // The interval may swallow the last call of a conversion; the done stage that follows is sent
    // regardless of it.
    void converted(std::uint64_t done, std::uint64_t total) {
        progress_.done_bytes = done;
        progress_.total_bytes = total;
        _send_throttled(Clock::now());
    }

  private:
    void _send_throttled(Clock::time_point now) {
        if (now - last_sent_ >= PROGRESS_INTERVAL) {
            _send();
        }
    }
    void _send() {
        // The time is taken before the callback runs, so the interval is measured from the start
        // of one call to the next. The callback is optional and runs inside this call.
        last_sent_ = Clock::now();
        if (options_.on_progress) {
            options_.on_progress(progress_);
        }
    }

    const DownloadOptions& options_;
    DownloadProgress progress_;
    Clock::time_point started_ = Clock::now();
    Clock::time_point last_sent_{};
    std::uint64_t resumed_bytes_ = 0;
};

// The partial file of one download, appended to; a restart empties it.
class PartialFileTarget final : public DownloadTarget {
  public:
    // `offset` must be the partial file's present length, since new bytes go to its end and the
    // progress adds them to that number. Opening the file may throw FileWriteError, which
    // _transfer turns into an io error.
    PartialFileTarget(fs::path path, std::uint64_t before, std::uint64_t offset,
                      ProgressReporter& progress)
        : path_(std::move(path)), before_(before), offset_(offset), progress_(progress) {
        file_.emplace(OutputFile::open_for_appending(path_));
    }
    // The file is let go before its path is removed and opened anew. As it is opened for
    // appending, leaving the old content would put the file's start behind its former beginning.
    void restart() override {
        file_->abandon();
        file_.reset();
        remove_quietly(path_);
        file_.emplace(OutputFile::open_for_appending(path_));
        // From here the received bytes count from the file's start, so the old offset must no
        // longer be added to them.
        offset_ = 0;
        progress_.restarted(before_);
    }
    void append(const char* data, std::size_t size) override { file_->write(data, size); }
    void received(std::uint64_t bytes) override { progress_.downloaded(before_ + offset_ + bytes); }
    // What arrived is on the disk, also when the transfer failed: it is resumed from there.
    void keep() { file_->finish(); }

  private:
    fs::path path_;
    std::uint64_t before_;  // the bytes of the files before this one
    std::uint64_t offset_;
    ProgressReporter& progress_;
    // Optional because a restart puts a new OutputFile in the place of the old one.
    std::optional<OutputFile> file_;
};

// A null flag means that the caller offers no way to cancel.
bool cancelled(const DownloadOptions& options) {
    return options.cancel != nullptr && options.cancel->load();
}

[[noreturn]] void fail_cancelled() {
    throw ModelDownloadError(Kind::cancelled, "ダウンロードを中止しました");
}

// Whether the file is the one the hub announced: its SHA-256, or for a small file the git
// object id (SHA-1 of "blob <size>\0" and the content). Without either, its size only.
bool matches_checksum(const fs::path& file, const HubFileInfo& info,
                      const DownloadOptions& options) {
    if (info.sha256.empty() && info.git_sha1.empty()) {
        return true;
    }
    int error_number = 0;
    const platform::FileDescriptor fd = platform::open_for_reading(file, error_number);
    if (fd < 0) {
        fail_io(file.string() + ": " + std::strerror(error_number));
    }
    Sha256 sha256;
    Sha1 sha1;
    // Git hashes the header together with the content: a file of 12 bytes starts with "blob 12"
    // and a zero byte. That byte is added as a char, since a string literal holding only it would
    // add nothing.
    const std::string blob_header = "blob " + std::to_string(info.size) + '\0';
    sha1.update(blob_header);
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const long long got = platform::read_from_file(fd, buffer.data(), buffer.size());
        if (got < 0) {
            // Saved before the file is closed, because closing may change errno.
            const int error = errno;
            platform::close_file(fd);
            fail_io(file.string() + ": " + std::strerror(error));
        }
        if (got == 0) {
            break;
        }
        // Cancelling is looked at once per block of at most 1 MiB, so checking a large file ends
        // soon after the flag is set.
        if (cancelled(options)) {
            platform::close_file(fd);
            fail_cancelled();
        }
        if (info.sha256.empty()) {
            sha1.update(buffer.data(), static_cast<std::size_t>(got));
        } else {
            sha256.update(buffer.data(), static_cast<std::size_t>(got));
        }
    }
    platform::close_file(fd);
    return info.sha256.empty() ? sha1.hex_digest() == info.git_sha1
                               : sha256.hex_digest() == info.sha256;
}

struct PlannedFile {
    std::string name;
    HubFileInfo info;
};

// One install: the steps from asking the hub to placing the file, under the repository's lock.
class ModelInstaller {
  public:
    // The model and the options are kept by reference and must outlive the installer;
    // install_model runs it within a single expression, which ensures that.
    ModelInstaller(const ModelInfo& model, const fs::path& directory,
                   const DownloadOptions& options)
        : model_(model),
          paths_(model, directory),
          options_(options),
          hub_(options.hub_endpoint, options.cancel),
          progress_(options) {}

    fs::path run() {
        progress_.stage(Stage::checking, 0, 0);
        // The lock file lies in a folder made here, so this has to come before the lock. The lock
        // is then held to the end of the function, through conversion and clean-up, and is
        // released on an exception too.
        _prepare_folders();
        const InstallLock lock(paths_.lock_file);
        if (!lock.held()) {
            if (lock.busy()) {
                throw ModelDownloadError(
                    Kind::io,
                    "このモデルはほかのところでダウンロード中です: " + model_.display_name);
            }
            fail_io(paths_.lock_file.string() + ": " + lock.reason());
        }
        // The weights come first, and the free space check relies on it: it takes the front entry
        // for its estimate of the model's size. All sizes must be known before that check and
        // before the progress total.
        std::vector<PlannedFile> files;
        for (const char* name : {WEIGHTS_FILE, CONFIG_FILE, VOCAB_FILE}) {
            files.push_back({name, hub_.file_info(model_.hub_repo, name)});
        }
        _check_free_space(files);
        _download_all(files);
        _convert();
        // Comes after the model is in place. If the conversion fails, the checked downloads stay,
        // and the next install goes straight on to converting once it has checked them again.
        _remove_downloads();
        progress_.stage(Stage::done, model_.file_bytes, model_.file_bytes);
        return paths_.model_file;
    }

  private:
    void _prepare_folders() {
        try {
            platform::make_private_directory(paths_.directory);
            platform::make_private_directory(paths_.partial_root);
            platform::make_private_directory(paths_.downloads);
        } catch (const std::exception& error) {
            fail_io(error.what());
        }
    }

    // A file under its complete name counts only when its size is exactly the announced one;
    // otherwise the partial file's length is what a resumed download can build on.
    std::uint64_t _bytes_on_disk(const PlannedFile& file) const {
        const std::uint64_t complete = size_or_zero(paths_.complete(file.name));
        return complete == file.info.size ? complete : size_or_zero(paths_.partial(file.name));
    }

    // Adds the margin, the bytes still to fetch and the converted file. For small-q8_0 with 300 of
    // 970 MB already there, that is 64 + 670 + 264 = 998 MB.
    void _check_free_space(const std::vector<PlannedFile>& files) const {
        std::uint64_t needed = SPACE_MARGIN;
        for (const PlannedFile& file : files) {
            // Limited to the announced size, as a partial file that is too long would make the
            // unsigned subtraction below wrap.
            const std::uint64_t have = std::min(_bytes_on_disk(file), file.info.size);
            needed += file.info.size - have;
        }
        // While converting, the download and the new file are on the disk together.
        needed += model_.file_bytes > 0 ? model_.file_bytes : files.front().info.size / 2;
        std::uint64_t free = 0;
        if (options_.free_space) {
            free = options_.free_space(paths_.directory);
        } else {
            std::error_code error;
            const fs::space_info space = fs::space(paths_.directory, error);
            // Unknown (an error): the writes themselves will tell.
            free = error ? needed : space.available;
        }
        if (free < needed) {
            throw ModelDownloadError(
                Kind::disk_full, "ディスクの空き容量が足りません（必要: " + format_size(needed) +
                                     "、空き: " + format_size(free) + "）");
        }
    }

    void _download_all(const std::vector<PlannedFile>& files) {
        std::uint64_t total = 0;
        std::uint64_t already = 0;
        for (const PlannedFile& file : files) {
            total += file.info.size;
            already += std::min(_bytes_on_disk(file), file.info.size);
        }
        progress_.start_download(already, total);
        std::uint64_t before = 0;
        for (const PlannedFile& file : files) {
            _download(file, before);
            // Grows by the announced size also for a file that needed no transfer, so each file
            // keeps its place in the total: with sizes of 900, 20 and 50, the third starts at 920.
            before += file.info.size;
        }
    }

    // Fetches one file into its partial file, resuming what is there, checks it and gives it
    // its complete name.
    void _download(const PlannedFile& file, std::uint64_t before) {
        const fs::path complete = paths_.complete(file.name);
        const fs::path partial = paths_.partial(file.name);
        // The size is compared first because it costs nothing, while the checksum reads the whole
        // file. A complete file that fails it is removed, and the download goes on from whatever
        // partial file there is.
        if (size_or_zero(complete) == file.info.size) {
            if (matches_checksum(complete, file.info, options_)) {
                return;
            }
            remove_quietly(complete);
        }
        if (size_or_zero(partial) > file.info.size) {
            remove_quietly(partial);  // not a beginning of this file
        }
        // At most two requests are made. If the first cannot resume, the partial file is dropped
        // and the second asks from offset 0. Any other transfer that leaves the file short ends in
        // the network error, with the bytes kept for the next install. A partial file that already
        // has the full size skips the loop and is only checked.
        for (int attempt = 0; size_or_zero(partial) < file.info.size; ++attempt) {
            if (cancelled(options_)) {
                fail_cancelled();
            }
            if (!_transfer(file, partial, before) && attempt == 0) {
                remove_quietly(partial);  // the server cannot resume: once more from the start
                continue;
            }
            const std::uint64_t received = size_or_zero(partial);
            if (received < file.info.size) {
                throw ModelDownloadError(Kind::network,
                                         "ダウンロードが途中で止まりました。もう一度始めると"
                                         "続きから再開します");
            }
        }
        if (size_or_zero(partial) != file.info.size ||
            !matches_checksum(partial, file.info, options_)) {
            // Removed, because a full-sized file with wrong content would skip the transfer and
            // fail the same check on every later install.
            remove_quietly(partial);
            throw ModelDownloadError(
                Kind::checksum, "ダウンロードしたファイルが壊れています（チェックサム不一致）");
        }
        _move(partial, complete);
    }

    // One request from the partial file's end; false when the server cannot resume from there.
    bool _transfer(const PlannedFile& file, const fs::path& partial, std::uint64_t before) {
        const std::uint64_t offset = size_or_zero(partial);
        // Optional so that opening the file has its own try block while the target outlives it.
        std::optional<PartialFileTarget> target;
        try {
            target.emplace(partial, before, offset, progress_);
        } catch (const FileWriteError& error) {
            fail_io(error.what());
        }
        TransferResult result = TransferResult::complete;
        try {
            result = hub_.download(model_.hub_repo, file.name, offset, *target);
        } catch (const ModelDownloadError&) {
            // The bytes are finished on disk before the error travels on, so the next install can
            // resume after them. If keeping them fails, that error replaces the transfer's own.
            _keep(*target);
            throw;
        }
        _keep(*target);
        return result == TransferResult::complete;
    }

    // A full disk gets its own kind, so that the user learns to make room; other write errors are
    // reported as io.
    static void _keep(PartialFileTarget& target) {
        try {
            target.keep();
        } catch (const FileWriteError& error) {
            if (error.disk_full) {
                throw ModelDownloadError(Kind::disk_full, "ディスクの空き容量が足りません");
            }
            fail_io(error.what());
        }
    }

    void _move(const fs::path& from, const fs::path& to) const {
        try {
            platform::replace_file(from, to);
        } catch (const std::exception& error) {
            fail_io(error.what());
        }
    }

    void _convert() {
        const fs::path weights = paths_.complete(WEIGHTS_FILE);
        progress_.stage(Stage::converting, 0, size_or_zero(weights));
        remove_quietly(paths_.converting_file);  // left by an install that was stopped
        ConversionOptions conversion;
        conversion.cancel = options_.cancel;
        conversion.on_progress = [this](std::uint64_t done, std::uint64_t total) {
            progress_.converted(done, total);
        };
        try {
            convert_whisper_model(weights, paths_.complete(CONFIG_FILE),
                                  paths_.complete(VOCAB_FILE), paths_.converting_file,
                                  model_.weights, conversion);
        } catch (const ModelConversionError& error) {
            // The cases without a break end in a function that does not return or in a throw, so
            // none falls into the next. Only an invalid model leaves the switch, for the
            // conversion error below it.
            switch (error.cause) {
                case ModelConversionError::Cause::cancelled:
                    fail_cancelled();
                case ModelConversionError::Cause::disk_full:
                    throw ModelDownloadError(Kind::disk_full,
                                             "ディスクの空き容量が足りません（変換中に"
                                             "いっぱいになりました）");
                case ModelConversionError::Cause::io:
                    fail_io(error.what());
                case ModelConversionError::Cause::invalid_model:
                    break;
            }
            throw ModelDownloadError(Kind::conversion,
                                     std::string("モデルを変換できません: ") + error.what());
        }
        // The final name appears only after the conversion has returned without an error, which is
        // what lets a present file count as a complete model.
        _move(paths_.converting_file, paths_.model_file);
    }

    // The downloads are two to four times the model's size; once it is placed they go.
    void _remove_downloads() const {
        std::error_code ignored;
        fs::remove_all(paths_.downloads, ignored);
    }

    const ModelInfo& model_;
    InstallPaths paths_;
    const DownloadOptions& options_;
    HubClient hub_;
    ProgressReporter progress_;
};

}  // namespace

fs::path install_model(const ModelInfo& model, const fs::path& directory,
                       const DownloadOptions& options) {
    // A model that is already there ends the call before any request, lock or progress report.
    if (is_model_present(directory, model)) {
        return model_file_path(directory, model);
    }
    return ModelInstaller(model, directory, options).run();
}

void delete_model(const ModelInfo& model, const fs::path& directory) {
    const InstallPaths paths(model, directory);
    std::error_code error;
    // With neither folder nor model file there is nothing to delete. The lock below is taken only
    // when the folder for partial files exists, since its file lies in there.
    if (!fs::exists(paths.partial_root, error) && !fs::exists(paths.model_file, error)) {
        return;
    }
    std::optional<InstallLock> lock;
    if (fs::exists(paths.partial_root, error)) {
        lock.emplace(paths.lock_file);
        // Only a lock held elsewhere stops the deletion; any other failure to take it does not.
        if (!lock->held() && lock->busy()) {
            throw std::runtime_error("ダウンロード中のモデルは削除できません: " +
                                     model.display_name);
        }
    }
    for (const fs::path& file : {paths.model_file, paths.converting_file}) {
        // Removing a file that does not exist is no error for std::filesystem, so a model without
        // a converting file, or the other way round, passes through.
        if (fs::remove(file, error); error) {
            throw std::runtime_error("モデルのファイルを削除できません: " + file.string() + ": " +
                                     error.message());
        }
    }
    // The downloads belong to the repository: deleting small also drops what was fetched for
    // small-q8_0, but leaves that model's own file alone.
    if (fs::remove_all(paths.downloads, error); error) {
        throw std::runtime_error("ダウンロード途中のファイルを削除できません: " +
                                 paths.downloads.string() + ": " + error.message());
    }
}

// Counts partial and complete files alike, and gives the same number for models of one repository.
// A missing folder sets the error at once and yields 0; an error on the way ends the count with
// what was added so far.
std::uint64_t partial_download_bytes(const ModelInfo& model, const fs::path& directory) {
    const InstallPaths paths(model, directory);
    std::error_code error;
    std::uint64_t bytes = 0;
    for (fs::directory_iterator entry(paths.downloads, error), end; !error && entry != end;
         entry.increment(error)) {
        if (entry->is_regular_file(error)) {
            bytes += size_or_zero(entry->path());
        }
    }
    return bytes;
}

}  // namespace mirelo::models
