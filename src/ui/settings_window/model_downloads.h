#pragma once
// The speech models' downloads as the settings window shows them: the state of each catalogue
// model in the models folder, one download at a time on a worker thread of its own, its latest
// progress and the last failure of each model, and deleting a model.
//
// A download is long (hundreds of megabytes), and closing the settings window is not a request to
// stop it: the tray's host owns one of these for the whole run and hands it to every window, which
// shows the progress again when it is opened again. Only the cancel button (or the end of the
// program) stops a download; its partial file stays for resuming. The download that the first
// start's offer began also chooses the local engine when it is done, window or not.
//
// Lives on the GUI thread; the worker only calls the installer and posts what it reports back.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <QObject>
#include <QString>

#include "base/logging.h"
#include "models/model_catalogue.h"
#include "models/model_download.h"
#include "settings/settings_manager.h"
#include "ui/settings_window/settings_window_services.h"

namespace mirelo {

// Where a catalogue model stands.
struct ModelState {
    enum class Kind { absent, partial, present, downloading } kind = Kind::absent;
    std::uint64_t partial_bytes = 0;  // partial: what a resumed download starts from
};

// The last install of a model that did not end with its file in place.
struct ModelFailure {
    QString message;  // for the user, in Japanese
    bool cancelled = false;
};

class ModelDownloads : public QObject {
    Q_OBJECT

  public:
    ModelDownloads(SettingsManager& settings, ModelFileServices files, QObject* parent = nullptr);
    // Stops a running download and waits for its worker (which notices the cancel flag within a
    // moment); the partial file stays.
    ~ModelDownloads() override;
    ModelDownloads(const ModelDownloads&) = delete;
    ModelDownloads& operator=(const ModelDownloads&) = delete;

    // The folder the models are downloaded into; throws std::runtime_error with a Japanese
    // message when the user's data folder is unknown.
    std::filesystem::path directory() const;
    ModelState state(const models::ModelInfo& model) const;

    // Starts installing the catalogue model `name`; false (and nothing started) while another
    // download runs or for a name the catalogue does not know. `use_when_done`: once the model is
    // in place, the settings choose the local engine with it and are saved.
    bool start(const std::string& name, bool use_when_done = false);
    // Asks the running download to stop; it ends with a cancelled failure.
    void cancel();
    bool running() const { return !running_model_.empty(); }
    const std::string& running_model() const { return running_model_; }
    // The latest progress of the running download; none before its first report.
    const std::optional<models::DownloadProgress>& progress() const { return progress_; }
    // The last failure of `name`, forgotten when it is started again or deleted.
    std::optional<ModelFailure> failure(const std::string& name) const;

    // The settings choose the local engine with the catalogue model `name` and are saved at once
    // (the user's one click asked for dictation with it); a path of the user's own model, which
    // would take precedence, is cleared.
    void use_model(const std::string& name);

    // Deletes the model's file and its partial download; throws std::runtime_error with the
    // reason. A running download of the same model is not deleted under its worker.
    void remove(const std::string& name);

  Q_SIGNALS:
    // Anything shown changed: a download started, progressed, ended, or a model was deleted.
    void changed();
    // The model's file is in place.
    void downloaded(const QString& name);
    // A model was placed or deleted: which engine the settings give may have changed.
    void models_changed();
    // The settings now choose the local engine with `name` (a download started with
    // use_when_done ended well).
    void local_engine_chosen(const QString& name);

  private:
    struct Job {
        std::atomic<bool> cancel{false};
    };

    void _on_progress(const models::DownloadProgress& progress);
    void _on_finished(const std::string& name, std::optional<ModelFailure> failure);
    void _join_worker();

    SettingsManager& settings_;
    ModelFileServices files_;
    std::string running_model_;
    bool use_when_done_ = false;
    std::optional<models::DownloadProgress> progress_;
    std::map<std::string, ModelFailure> failures_;
    std::shared_ptr<Job> job_;
    std::thread worker_;
    Logger log_{"settings_window"};
};

// Whether the settings name a local model whose file is there: `local_model_path` when it is set,
// else `local_model`'s file in the models folder. What the first start asks before it offers the
// key page.
bool local_model_ready(const SettingsSource& settings);

// "123 MB / 970 MB・45 MB/s・残り 18 秒" for a download, "変換中... 40%" for the conversion.
QString download_progress_text(const models::DownloadProgress& progress);

}  // namespace mirelo
