// Screenshots of the settings window: each of its six pages, the microphone test at a speaking
// level and the hotkey capture waiting for a key.
#include <memory>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTemporaryDir>

#include "hotkey/key_names.h"
#include "platform/keyboard_hook.h"
#include "screenshot_kit.h"
#include "settings/settings_manager.h"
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
    void start_recording() override {}
    void stop_recording() override {}
    double get_last_rms() const override { return 14100; }
};

class SampleMicrophones : public mirelo::MicrophoneBackend {
  public:
    std::vector<mirelo::MicrophoneChoice> get_devices(const mirelo::SettingsSource&,
                                                      bool) override {
        return {{4, "USB Audio Device: マイク (hw:1,0)"}, {7, "HD Webcam C615: Mic (hw:2,0)"}};
    }
    std::unique_ptr<mirelo::LevelCapture> create_capture(const mirelo::SettingsSource&) override {
        return std::make_unique<SampleLevel>();
    }
};

QString stylesheet() {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

struct SettingsScenes {
    SettingsScenes() : settings(std::make_shared<NoSecrets>(), dir.path().toStdString()) {
        qApp->setStyleSheet(stylesheet());
        settings.batch_update(
            {{"groq_api_key", "gsk_sample_key_for_the_picture"},
             {"user_dictionary",
              mirelo::Json::array({mirelo::Json{{"reading", "じょうざい"}, {"surface", "錠剤"}},
                                   mirelo::Json{{"reading", "しーてぃー"}, {"surface", "CT"}},
                                   mirelo::Json{{"reading", "みれろ"}, {"surface", "Mirelo"}}})},
             {"microphone", "USB Audio Device: マイク (hw:1,0)"}});
    }

    std::unique_ptr<mirelo::SettingsWindow> open() {
        mirelo::SettingsWindowServices services;
        services.microphones = std::make_shared<SampleMicrophones>();
        services.groq_check = [](const std::string&) {};
        services.capture_through_hook = false;
        services.create_hook = [] { return mirelo::platform::create_keyboard_hook(); };
        services.capture_key_table = mirelo::platform_native_key_table();
        auto window = std::make_unique<mirelo::SettingsWindow>(
            settings, QStringLiteral("Groq Whisper (whisper-large-v3)"), nullptr,
            std::move(services));
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->move(100, 100);
        window->show();
        return window;
    }

    QImage page(int index, const std::function<void(mirelo::SettingsWindow&)>& prepare = {}) {
        auto window = open();
        window->_switch_page(index);
        if (prepare) {
            prepare(*window);
        }
        settle(300);
        QImage picture = on_backdrop(grab(*window));
        window->releaseKeyboard();
        window->_stop_mic_test();
        window->hide();
        return picture;
    }

    QTemporaryDir dir;
    mirelo::SettingsManager settings;
};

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
        {"settings_saved_restart",
         [scenes] {
             return scenes->page(0, [](mirelo::SettingsWindow& w) {
                 w._emit_sensitive_focus_once();
                 w._on_save_button_clicked();
             });
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    return mirelo::screenshots::run_scenes(argc, argv, make_scenes);
}
