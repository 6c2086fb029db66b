#include "ui/settings_window/model_downloads.h"

#include <cmath>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <QCoreApplication>

namespace mirelo {
namespace {

QString size_text(std::uint64_t bytes) {
    return QString::fromStdString(models::format_size(bytes));
}

QString time_left_text(double seconds) {
    const long long whole = std::llround(std::ceil(seconds));
    if (whole < 60) {
        return QStringLiteral("残り %1 秒").arg(whole);
    }
    if (whole < 3600) {
        return QStringLiteral("残り %1 分 %2 秒").arg(whole / 60).arg(whole % 60);
    }
    return QStringLiteral("残り %1 時間 %2 分").arg(whole / 3600).arg(whole / 60 % 60);
}

bool is_file(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

}  // namespace

ModelDownloads::ModelDownloads(SettingsManager& settings, ModelFileServices files, QObject* parent)
    : QObject(parent), settings_(settings), files_(std::move(files)) {}

ModelDownloads::~ModelDownloads() {
    if (job_) {
        job_->cancel = true;
    }
    _join_worker();
}

void ModelDownloads::_join_worker() {
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::filesystem::path ModelDownloads::directory() const {
    try {
        return models::default_models_directory();
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("モデルの保存先フォルダがわかりません: ") + e.what());
    }
}

ModelState ModelDownloads::state(const models::ModelInfo& model) const {
    if (running_model_ == model.name) {
        return {ModelState::Kind::downloading, 0};
    }
    const std::filesystem::path folder = directory();
    if (models::is_model_present(folder, model)) {
        return {ModelState::Kind::present, 0};
    }
    const std::uint64_t partial = files_.partial_bytes(model, folder);
    if (partial > 0) {
        return {ModelState::Kind::partial, partial};
    }
    return {ModelState::Kind::absent, 0};
}

bool ModelDownloads::start(const std::string& name, bool use_when_done) {
    const models::ModelInfo* found = models::find_model(name);
    if (running() || found == nullptr) {
        return false;
    }
    failures_.erase(name);
    std::filesystem::path folder;
    try {
        folder = directory();
    } catch (const std::exception& e) {
        failures_[name] = ModelFailure{QString::fromUtf8(e.what()), false};
        Q_EMIT changed();
        return true;
    }

    // The previous worker has posted its end already; it may still be returning.
    _join_worker();
    running_model_ = name;
    use_when_done_ = use_when_done;
    progress_.reset();
    job_ = std::make_shared<Job>();
    log_.info("モデルのダウンロードを開始: %s", name.c_str());

    // The worker copies what it needs; it posts to this object, which waits for it before it goes
    // away, and Qt drops what is still queued for an object that is gone.
    worker_ = std::thread([this, install = files_.install, model = *found, folder, job = job_] {
        models::DownloadOptions options;
        options.cancel = &job->cancel;
        options.on_progress = [this](const models::DownloadProgress& progress) {
            QMetaObject::invokeMethod(
                this, [this, progress] { _on_progress(progress); }, Qt::QueuedConnection);
        };
        std::optional<ModelFailure> failure;
        try {
            install(model, folder, options);
        } catch (const models::ModelDownloadError& e) {
            failure = ModelFailure{QString::fromUtf8(e.what()),
                                   e.kind == models::ModelDownloadError::Kind::cancelled};
        } catch (const std::exception& e) {
            failure = ModelFailure{QString::fromUtf8(e.what()), false};
        } catch (...) {
            failure =
                ModelFailure{QStringLiteral("不明なエラーでダウンロードできませんでした"), false};
        }
        QMetaObject::invokeMethod(
            this, [this, name = model.name, failure] { _on_finished(name, failure); },
            Qt::QueuedConnection);
    });
    Q_EMIT changed();
    return true;
}

void ModelDownloads::cancel() {
    if (job_) {
        job_->cancel = true;
    }
}

std::optional<ModelFailure> ModelDownloads::failure(const std::string& name) const {
    const auto it = failures_.find(name);
    if (it == failures_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void ModelDownloads::remove(const std::string& name) {
    const models::ModelInfo* model = models::find_model(name);
    if (model == nullptr) {
        throw std::runtime_error("カタログにないモデルです: " + name);
    }
    if (running_model_ == name) {
        throw std::runtime_error(
            "ダウンロード中のモデルは削除できません。先にキャンセルしてください");
    }
    files_.remove(*model, directory());
    failures_.erase(name);
    log_.info("モデルを削除しました: %s", name.c_str());
    Q_EMIT changed();
    Q_EMIT models_changed();
}

void ModelDownloads::_on_progress(const models::DownloadProgress& progress) {
    if (!running()) {
        return;
    }
    progress_ = progress;
    Q_EMIT changed();
}

void ModelDownloads::_on_finished(const std::string& name, std::optional<ModelFailure> failure) {
    running_model_.clear();
    progress_.reset();
    job_.reset();
    const bool use = std::exchange(use_when_done_, false);
    if (failure) {
        log_.warning("モデルのダウンロードに失敗: %s: %s", name.c_str(),
                     failure->message.toStdString().c_str());
        failures_[name] = *failure;
        Q_EMIT changed();
        return;
    }
    log_.info("モデルのダウンロードが完了: %s", name.c_str());
    if (use) {
        use_model(name);
    }
    Q_EMIT downloaded(QString::fromStdString(name));
    Q_EMIT changed();
    Q_EMIT models_changed();
}

void ModelDownloads::use_model(const std::string& name) {
    // Saved at once rather than left to the window's save button: the download may end long
    // after the window closed, and the click meant "dictate with this".
    Json updates = {{"stt_backend", "local"}, {"local_model", name}};
    if (!settings_.value(keys::local_model_path).empty()) {
        updates["local_model_path"] = "";
    }
    const SaveResult saved = settings_.batch_update(updates, true);
    if (!saved.ok) {
        // The store keeps the values for this run; only the file is behind.
        log_.error("設定保存エラー: %s", saved.error.c_str());
    }
    log_.info("ローカルエンジンを選択: %s", name.c_str());
    Q_EMIT local_engine_chosen(QString::fromStdString(name));
    Q_EMIT changed();
}

bool local_model_ready(const SettingsSource& settings) {
    const std::string path = settings.value(keys::local_model_path);
    if (!path.empty()) {
        return is_file(std::filesystem::u8path(path));
    }
    const models::ModelInfo* model = models::find_model(settings.value(keys::local_model));
    if (model == nullptr) {
        return false;
    }
    try {
        return models::is_model_present(models::default_models_directory(), *model);
    } catch (const std::exception&) {
        return false;
    }
}

QString download_progress_text(const models::DownloadProgress& progress) {
    using Stage = models::DownloadProgress::Stage;
    switch (progress.stage) {
        case Stage::checking:
            return QStringLiteral("確認中...");
        case Stage::converting: {
            const int percent =
                progress.total_bytes > 0
                    ? static_cast<int>(100.0 * static_cast<double>(progress.done_bytes) /
                                       static_cast<double>(progress.total_bytes))
                    : 0;
            return QStringLiteral("変換中... %1%").arg(percent);
        }
        case Stage::done:
            return QStringLiteral("完了");
        case Stage::downloading:
            break;
    }
    QString text = size_text(progress.done_bytes);
    if (progress.total_bytes > 0) {
        text += QStringLiteral(" / ") + size_text(progress.total_bytes);
    }
    if (progress.bytes_per_second > 0) {
        text += QStringLiteral("・") +
                size_text(static_cast<std::uint64_t>(progress.bytes_per_second)) +
                QStringLiteral("/s");
    }
    if (progress.seconds_left >= 0) {
        text += QStringLiteral("・") + time_left_text(progress.seconds_left);
    }
    return text;
}

}  // namespace mirelo
