// Screenshots of the settings window: each of its six pages, the microphone test at a speaking
// level, the hotkey capture waiting for a key, a long microphone name with the list open, the
// dictionary after adding a row to a long list, a failed save, the window as drawn without a
// compositing manager, and the recognition page's local engine: the first start's offer, a
// download under way and the list of models in each of its states.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "hotkey/key_names.h"
#include "platform/keyboard_hook.h"
#include "screenshot_kit.h"
#include "settings/settings_manager.h"
#include "ui/desktop/translucency.h"
#include "ui/settings_window/model_downloads.h"
#include "ui/settings_window/settings_window.h"

namespace {

using mirelo::screenshots::grab;
using mirelo::screenshots::NoSecrets;
using mirelo::screenshots::on_backdrop;
using mirelo::screenshots::Scene;
using mirelo::screenshots::settle;

// A device list and a test level that do not depend on the machine's sound setup.
class SampleLevel : public mirelo::LevelCapture {
  public:
    // Recording is a no-op: the level below is constant, so the meter is fed the same value on
    // every run.
    void start_recording() override {}
    void stop_recording() override {}
    double get_last_rms() const override { return 14100; }
};

// 58 characters, as long ALSA names of USB devices are.
const char* const LONG_MICROPHONE = "Blue Yeti Stereo Microphone: USB Audio Analog Stereo (hw:3";

class SampleMicrophones : public mirelo::MicrophoneBackend {
  public:
    explicit SampleMicrophones(bool with_long_name = false) : with_long_name_(with_long_name) {}
    std::vector<mirelo::MicrophoneChoice> get_devices(const mirelo::SettingsSource&,
                                                      bool) override {
        std::vector<mirelo::MicrophoneChoice> devices = {{4, "USB Audio Device: マイク (hw:1,0)"},
                                                         {7, "HD Webcam C615: Mic (hw:2,0)"}};
        if (with_long_name_) {
            // The long name goes in front, giving the ids 9, 4, 7 instead of 4, 7.
            devices.insert(devices.begin(), {9, LONG_MICROPHONE});
        }
        return devices;
    }
    std::unique_ptr<mirelo::LevelCapture> create_capture(const mirelo::SettingsSource&,
                                                         const mirelo::Json&) override {
        return std::make_unique<SampleLevel>();
    }

  private:
    bool with_long_name_;
};

// A key store that is not there, as on a desktop without a Secret Service.
class NoKeyStore : public NoSecrets {
  public:
    bool write(const std::string&, const std::string&, std::string& error) override {
        error = "Secret Service に接続できません (org.freedesktop.secrets が応答しません)";
        return false;
    }
};

// Model files for the pictures: "base" fails at once for want of disk space, every other model
// reports a third of its download and then waits to be cancelled; tiny is in the folder and small
// has a partial download.
std::filesystem::path sample_install(const mirelo::models::ModelInfo& model,
                                     const std::filesystem::path&,
                                     const mirelo::models::DownloadOptions& options) {
    using mirelo::models::ModelDownloadError;
    if (model.name == "base") {
        throw ModelDownloadError(ModelDownloadError::Kind::disk_full,
                                 "ディスクの空き容量が足りません（あと 120 MB 必要です）");
    }
    mirelo::models::DownloadProgress progress;
    progress.stage = mirelo::models::DownloadProgress::Stage::downloading;
    progress.total_bytes = model.download_bytes;
    progress.done_bytes = model.download_bytes / 3;
    progress.bytes_per_second = 42.0e6;
    progress.seconds_left =
        static_cast<double>(progress.total_bytes - progress.done_bytes) / 42.0e6;
    options.on_progress(progress);
    while (!options.cancel->load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw ModelDownloadError(ModelDownloadError::Kind::cancelled, "キャンセルしました");
}

mirelo::ModelFileServices sample_model_files() {
    mirelo::ModelFileServices files;
    files.install = sample_install;
    files.remove = [](const mirelo::models::ModelInfo&, const std::filesystem::path&) {};
    files.partial_bytes = [](const mirelo::models::ModelInfo& model,
                             const std::filesystem::path&) -> std::uint64_t {
        return model.name == "small" ? 412'000'000 : 0;
    };
    return files;
}

// Reads the style sheet from the source tree named at build time. If the file can't be opened the
// result is an empty string, and the scenes are still drawn, just without the application's style.
QString stylesheet() {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct SettingsScenes {
    SettingsScenes()
        : settings(std::make_shared<NoSecrets>(), dir.path().toStdString()),
          no_key_store(std::make_shared<NoKeyStore>(), other_dir.path().toStdString()),
          first_start(std::make_shared<NoSecrets>(), first_start_dir.path().toStdString()),
          local_store(std::make_shared<NoSecrets>(), local_dir.path().toStdString()) {
        // The models folder of the pictures, with tiny downloaded.
        const std::filesystem::path data = data_dir.path().toStdString();
        // (qputenv: the Windows build has no setenv.)
        qputenv("XDG_DATA_HOME", QFile::encodeName(data_dir.path()));
        const std::filesystem::path models = data / "mirelo" / "models";
        std::filesystem::create_directories(models);
        std::ofstream(models / "ggml-tiny.bin", std::ios::binary) << std::string(4096, 'm');
        local_store.batch_update({{"stt_backend", "local"}, {"local_model", "tiny"}});
        qApp->setStyleSheet(stylesheet());
        // The scenes show a desktop that composites, except where they say otherwise (the Xvfb
        // they run under has no compositing manager).
        mirelo::force_translucent_windows(true);
        settings.batch_update(
            {{"groq_api_key", "gsk_sample_key_for_the_picture"},
             {"user_dictionary",
              mirelo::Json::array({mirelo::Json{{"reading", "じょうざい"}, {"surface", "錠剤"}},
                                   mirelo::Json{{"reading", "しーてぃー"}, {"surface", "CT"}},
                                   mirelo::Json{{"reading", "みれろ"}, {"surface", "Mirelo"}}})},
             {"microphone", "USB Audio Device: マイク (hw:1,0)"}});
    }

    std::unique_ptr<mirelo::SettingsWindow> open(mirelo::SettingsManager* store = nullptr,
                                                 bool long_microphone = false) {
        mirelo::SettingsWindowServices services;
        services.microphones = std::make_shared<SampleMicrophones>(long_microphone);
        services.groq_check = [](const std::string&) {};
        services.capture_through_hook = false;
        services.create_hook = [] { return mirelo::platform::create_keyboard_hook(); };
        services.capture_key_table = mirelo::platform_native_key_table();
        services.model_files = sample_model_files();
        auto window = std::make_unique<mirelo::SettingsWindow>(
            store != nullptr ? *store : settings, QStringLiteral("Groq Whisper (whisper-large-v3)"),
            nullptr, std::move(services));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->move(100, 100);
        window->show();
        return window;
    }

    // Opens a window, switches to the page, lets prepare bring it into the wanted state, waits and
    // then takes the picture. prepare runs after the switch, so it works on a window already
    // showing the page at index. The window is destroyed on return; the picture is a separate
    // image and outlives it.
    QImage page(int index, const std::function<void(mirelo::SettingsWindow&)>& prepare = {},
                mirelo::SettingsManager* store = nullptr, bool long_microphone = false) {
        auto window = open(store, long_microphone);
        window->_switch_page(index);
        if (prepare) {
            prepare(*window);
        }
        // Events raised by the page switch and by prepare are handled here. Without the wait the
        // picture could show a layout or an animation halfway.
        settle(300);
        QImage picture = on_backdrop(grab(*window));
        // Done for every page, whatever prepare started, so that neither a keyboard grab nor a
        // running microphone test carries over into the next scene.
        window->releaseKeyboard();
        window->_stop_mic_test();
        window->hide();
        return picture;
    }

    // The Advanced page with its device list open: the list is a window of its own, drawn onto
    // the picture where it stands.
    QImage open_device_list() {
        auto window = open(nullptr, true);
        window->_switch_page(3);
        settle(200);
        window->mic_combo->showPopup();
        settle(300);
        QImage picture = grab(*window);
        QWidget* popup = window->mic_combo->view()->window();
        if (popup != window.get() && popup->isVisible()) {
            // In screen pixels, as grab() gives the pictures.
            const QPoint at =
                (popup->mapToGlobal(QPoint(0, 0)) - window->mapToGlobal(QPoint(0, 0))) *
                window->devicePixelRatio();
            QImage list = grab(*popup);
            QImage canvas(std::max(picture.width(), at.x() + list.width()),
                          std::max(picture.height(), at.y() + list.height()),
                          QImage::Format_ARGB32);
            canvas.fill(Qt::transparent);
            QPainter painter(&canvas);
            painter.drawImage(0, 0, picture);
            painter.drawImage(at, list);
            painter.end();
            picture = canvas;
        }
        window->mic_combo->hidePopup();
        window->hide();
        return on_backdrop(picture);
    }

    // The recognition page scrolled down by `scroll` pixels (-1: to the end), after `prepare`.
    QImage stt_page(mirelo::SettingsManager& store,
                    const std::function<void(mirelo::SettingsWindow&)>& prepare, int scroll) {
        return page(
            1,
            [prepare, scroll](mirelo::SettingsWindow& w) {
                if (prepare) {
                    prepare(w);
                }
                settle(200);
                auto* area = w.page_stack->widget(1)->findChild<QScrollArea*>();
                QScrollBar* bar = area->verticalScrollBar();
                bar->setValue(scroll < 0 ? bar->maximum() : scroll);
            },
            &store);
    }

    QTemporaryDir dir;
    QTemporaryDir other_dir;
    QTemporaryDir first_start_dir;
    QTemporaryDir local_dir;
    QTemporaryDir data_dir;
    mirelo::SettingsManager settings;
    mirelo::SettingsManager no_key_store;  // every save of a key fails
    mirelo::SettingsManager first_start;   // no key, no model chosen
    mirelo::SettingsManager local_store;   // the local engine with tiny
};

// A failed download of base, then small under way.
void start_sample_downloads(mirelo::SettingsWindow& w) {
    w.model_row("base")->download_btn->click();
    settle(150);
    w.model_row("small")->download_btn->click();
    settle(150);
}

std::vector<Scene> make_scenes() {
    auto scenes = std::make_shared<SettingsScenes>();
    return {
        {"settings_general", [scenes] { return scenes->page(0); }},
        {"settings_stt",
         [scenes] {
             return scenes->page(
                 1, [](mirelo::SettingsWindow& w) { w._on_groq_test_done(true, QString()); });
         }},
        {"settings_dictionary", [scenes] { return scenes->page(2); }},
        {"settings_dictionary_empty",
         [scenes] {
             return scenes->page(2, [](mirelo::SettingsWindow& w) {
                 while (w.dict_table->rowCount() > 0) {
                     w.dict_table->removeRow(0);
                 }
                 w._update_dict_empty_state();
             });
         }},
        {"settings_advanced", [scenes] { return scenes->page(3); }},
        {"settings_advanced_mic_test",
         [scenes] {
             return scenes->page(3, [](mirelo::SettingsWindow& w) {
                 w._start_mic_test();
                 w._update_mic_test_level();
             });
         }},
        {"settings_advanced_bottom",
         [scenes] {
             return scenes->page(3, [](mirelo::SettingsWindow& w) {
                 auto* scroll = w.page_stack->widget(3)->findChild<QScrollArea*>();
                 settle(100);
                 scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
             });
         }},
        {"settings_guide", [scenes] { return scenes->page(4); }},
        {"settings_about", [scenes] { return scenes->page(5); }},
        {"settings_hotkey_capture",
         [scenes] {
             return scenes->page(0, [](mirelo::SettingsWindow& w) { w._start_hotkey_capture(); });
         }},
        {"settings_advanced_long_microphone",
         [scenes] {
             return scenes->page(
                 3,
                 [](mirelo::SettingsWindow& w) {
                     w.mic_combo->setCurrentIndex(
                         w.mic_combo->findText(QString::fromUtf8(LONG_MICROPHONE)));
                 },
                 nullptr, true);
         }},
        {"settings_advanced_device_list_open", [scenes] { return scenes->open_device_list(); }},
        {"settings_dictionary_row_added",
         [scenes] {
             return scenes->page(2, [](mirelo::SettingsWindow& w) {
                 for (int i = 0; i < 12; ++i) {
                     w._add_dictionary_row(QStringLiteral("よみ%1").arg(i + 1),
                                           QStringLiteral("表記%1").arg(i + 1));
                 }
                 w._update_dict_empty_state();
                 settle(100);
                 w.dict_add_btn->click();
             });
         }},
        {"settings_save_failed",
         [scenes] {
             return scenes->page(
                 1,
                 [](mirelo::SettingsWindow& w) {
                     w.groq_key_input->setText(QStringLiteral("gsk_a_new_key_for_the_picture"));
                     w._on_save_button_clicked();
                 },
                 &scenes->no_key_store);
         }},
        {"settings_no_compositor",
         [scenes] {
             mirelo::force_translucent_windows(false);
             QImage picture = scenes->page(0);
             mirelo::force_translucent_windows(true);
             return picture;
         }},
        {"settings_stt_first_start",
         [scenes] { return scenes->stt_page(scenes->first_start, {}, 0); }},
        {"settings_stt_first_start_downloading",
         [scenes] {
             return scenes->stt_page(
                 scenes->first_start,
                 [](mirelo::SettingsWindow& w) {
                     w.offline_download_btn->click();
                     settle(150);
                 },
                 0);
         }},
        {"settings_stt_local_engine",
         [scenes] { return scenes->stt_page(scenes->local_store, start_sample_downloads, 0); }},
        {"settings_stt_local_models",
         [scenes] { return scenes->stt_page(scenes->local_store, start_sample_downloads, 300); }},
        {"settings_stt_local_model_file",
         [scenes] { return scenes->stt_page(scenes->local_store, start_sample_downloads, 600); }},
        {"settings_stt_local_bottom",
         [scenes] { return scenes->stt_page(scenes->local_store, start_sample_downloads, -1); }},
        // Saved after typing into a field: on X11 and Wayland the hotkey comes back when the
        // window closes, no restart.
        {"settings_saved_hotkey_paused",
         [scenes] {
             return scenes->page(0, [](mirelo::SettingsWindow& w) {
                 w._emit_sensitive_focus_once();
                 w._on_save_button_clicked();
             });
         }},
    };
}

}  // namespace

// Passes the function, not its result: SettingsScenes uses qApp, and run_scenes calls make_scenes
// after creating the application.
int main(int argc, char** argv) {
    return mirelo::screenshots::run_scenes(argc, argv, make_scenes);
}
