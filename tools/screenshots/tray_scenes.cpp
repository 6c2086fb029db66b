// Screenshots of the tray side: the status window in every state (long texts and a Japanese
// device name among them, and as drawn without a compositing manager), the tray icon and its
// menu.
#include <cmath>
#include <memory>
#include <optional>

#include <QApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTemporaryDir>

#include "screenshot_kit.h"
#include "settings/settings_manager.h"
#include "ui/desktop/translucency.h"
#include "ui/icon_drawing.h"
#include "ui/tray_app.h"

namespace {

using mirelo::screenshots::grab;
using mirelo::screenshots::NoSecrets;
using mirelo::screenshots::on_backdrop;
using mirelo::screenshots::Scene;
using mirelo::screenshots::settle;

// A voice-like level: syllables of about 200 ms with pauses, never quite silent.
double speaking_level(const QElapsedTimer& clock) {
    // In seconds, so the factors below are radians per second.
    const double t = clock.elapsed() / 1000.0;
    // The first sine peaks about every 0.45 s (pi / 7). The second factor swings between 0.10 and
    // 1.00 about every 3.3 s, which makes some syllables loud and others faint.
    const double syllables = std::abs(std::sin(t * 7.0)) * (0.55 + 0.45 * std::sin(t * 1.9));
    // Keeps the level within 0.05 to 1.0. At t = 0 the product is 0, so the result is 0.05.
    return std::max(0.05, std::min(1.0, syllables));
}

// One TrayApp serves nearly all the scenes. Whatever a scene changes here (the device,
// tray_available, the forced translucency) it has to put back, or the pictures after it change
// too.
struct TrayScenes {
    TrayScenes() : settings(std::make_shared<NoSecrets>(), settings_dir.path().toStdString()) {
        // Started before the TrayApp exists, because the callbacks given to it read the clock, and
        // elapsed() on a timer that was never started is undefined.
        clock.start();
        // A desktop that composites, except in the scenes that say otherwise (the Xvfb they run
        // under has no compositing manager).
        mirelo::force_translucent_windows(true);
        // The cast holds because run_scenes creates a QApplication before it calls make_scenes.
        // The callbacks keep `this`, so a TrayScenes must stay at one address; make_scenes
        // therefore holds it through a shared_ptr.
        tray = std::make_unique<mirelo::TrayApp>(
            *static_cast<QApplication*>(QCoreApplication::instance()), settings, "Groq Whisper",
            mirelo::StatusSources{[this] { return speaking_level(clock); },
                                  [this] {
                                      // `device` is read on every call, so a scene can switch the
                                      // name by assigning the member. The level runs from 0.05 *
                                      // 3000 = 150 up to 3000.
                                      return std::optional<mirelo::InputInfo>(mirelo::InputInfo{
                                          device, speaking_level(clock) * 3000, true});
                                  }});
        tray->status_window->set_engine_info(QStringLiteral("Groq Whisper (whisper-large-v3)"));
    }

    // Takes the shared status window through recording into the state set by `enter`, lets it run
    // for `run_ms` and grabs it. The time decides how far animations and the level display have
    // moved: 1200 ms for recording, 200 ms for most others.
    QImage status(const std::function<void(mirelo::StatusWindow&)>& enter, int run_ms) {
        mirelo::StatusWindow& window = *tray->status_window;
        window.set_recording();  // shown; the state under test follows
        enter(window);
        settle(run_ms);
        QImage picture = on_backdrop(grab(window));
        // Hidden and set to idle so that the next scene does not start from this one's state.
        window.hide();
        window.set_idle();
        return picture;
    }

    // A status window built as on a desktop without a compositing manager.
    QImage opaque_status() {
        // The override surrounds only the constructor. It goes back to true, not to std::nullopt,
        // because the other scenes rely on the value set in the TrayScenes constructor.
        mirelo::force_translucent_windows(false);
        mirelo::StatusWindow window;
        mirelo::force_translucent_windows(true);
        window.set_engine_info(QStringLiteral("Groq Whisper (whisper-large-v3)"));
        // This window does not belong to the TrayApp, so it gets none of its sources and needs an
        // engine text and input callback of its own. The level is a constant here.
        window.set_input_info_callback([] {
            return std::optional<mirelo::InputInfo>(
                mirelo::InputInfo{"USB Audio Device: マイク (hw:1,0)", 1523.4, true});
        });
        window.set_recording();
        settle(800);
        QImage picture = on_backdrop(grab(window));
        window.hide();
        return picture;
    }

    // A desktop without a tray (stock GNOME): the start-up hint and the shortcut advice in the
    // program's own window.
    QImage notices_without_tray() {
        // Replaced before show(), so that the TrayApp already finds no tray when it starts up.
        tray->tray_available = [] { return false; };
        tray->show();
        tray->show_important(
            QStringLiteral("Mirelo - ショートカットの設定が必要です"),
            QStringLiteral("このデスクトップではホットキーを Mirelo が直接受け取れません。\n"
                           "デスクトップの設定 → キーボード → ショートカットで、コマンド"
                           "「mirelo --toggle」を実行するショートカットを追加してください。"),
            QSystemTrayIcon::Warning, 15000);
        // Long enough for the notice window to be painted, and far shorter than the 15000 passed
        // with the message.
        settle(300);
        QImage picture = on_backdrop(grab(*tray->notice_window));
        // Puts the shared TrayApp back for any scene that follows: notice closed, icon hidden,
        // tray reported as present.
        tray->notice_window->close();
        tray->tray_icon->hide();
        tray->tray_available = [] { return true; };
        return picture;
    }

    QImage menu() {
        QMenu* menu = tray->tray_icon->contextMenu();
        // popup() returns at once, whereas exec() would block until somebody closed the menu and
        // the grab would never be reached.
        menu->popup(QPoint(200, 200));
        settle(300);
        QImage picture = on_backdrop(grab(*menu), 16);
        menu->hide();
        return picture;
    }

    QTemporaryDir settings_dir;  // a settings file of its own, removed afterwards
    mirelo::SettingsManager settings;
    QElapsedTimer clock;
    // Scenes that assign another name restore this one before they return.
    std::string device = "USB Audio Device: マイク (hw:1,0)";
    // Declared last so that it is destroyed first: it refers to the settings, and its callbacks
    // read the clock and the device.
    std::unique_ptr<mirelo::TrayApp> tray;
};

std::vector<Scene> make_scenes() {
    // Lives as long as the scene list, which ends before the application object does.
    auto scenes = std::make_shared<TrayScenes>();
    // Every lambda that uses the TrayScenes holds a share of it, so it goes when the list does. It
    // is built even if the name filter then picks a single scene.
    return {
        {"status_recording",
         [scenes] { return scenes->status([](mirelo::StatusWindow&) {}, 1200); }},
        {"status_processing",
         [scenes] {
             return scenes->status([](mirelo::StatusWindow& w) { w.set_processing(); }, 200);
         }},
        {"status_done",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) {
                     w.set_processing();
                     w.set_done(
                         QStringLiteral("本日の会議は午後三時から第二会議室で行います。"
                                        "資料は事前に共有してください。"));
                 },
                 200);
         }},
        {"status_error",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) {
                     w.set_error(QStringLiteral("Error code: 401 - Invalid API Key provided"));
                 },
                 200);
         }},
        {"status_error_resend",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) {
                     w.set_error(QStringLiteral("Error code: 503 - Service Unavailable"));
                     // Comes after set_error, so the offer is added to an error that is already
                     // set.
                     w.offer_resend(QStringLiteral("20261221-141502-1"));
                 },
                 200);
         }},
        {"status_done_long",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) {
                     w.set_processing();
                     w.set_done(
                         QStringLiteral("来週の月曜日までに見積書と提案資料を先方へ送付し、その後の"
                                        "打ち合わせ日程も"
                                        "調整してください。"));
                 },
                 200);
         }},
        {"status_error_service_message",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) {
                     // The whole JSON reply stands in the message, as opposed to the short 401
                     // text of status_error.
                     w.set_error(QStringLiteral(
                         "Error code: 401 - {\"error\":{\"message\":\"Invalid API Key\","
                         "\"type\":\"invalid_request_error\",\"code\":\"invalid_api_key\"}}"));
                 },
                 200);
         }},
        {"status_error_no_network",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) { w.set_error(QStringLiteral("Connection error.")); },
                 200);
         }},
        {"status_error_busy_resend",
         [scenes] {
             return scenes->status(
                 [](mirelo::StatusWindow& w) {
                     // The doubled backslashes keep the escapes as plain characters: the window
                     // receives a backslash, "u6df7" and so on, not the Japanese letters, and has
                     // to cope with that form.
                     w.set_error(QStringLiteral(
                         "Error code: 503 - {\"error\":{\"message\":\"\\u6df7\\u96d1\\u3057"
                         "\\u3066\\u3044\\u307e\\u3059\"}}"));
                     w.offer_resend(QStringLiteral("20261221-141502-1"));
                 },
                 200);
         }},
        {"status_done_default_microphone",
         [scenes] {
             // Assigned before status() so that the name is in place from the first recording
             // frame on.
             scenes->device = "default -> default";
             QImage picture = scenes->status(
                 [](mirelo::StatusWindow& w) {
                     w.set_processing();
                     w.set_done(QStringLiteral("本日の会議は午後三時からです。"));
                 },
                 200);
             scenes->device = "USB Audio Device: マイク (hw:1,0)";
             return picture;
         }},
        {"status_recording_japanese_device",
         [scenes] {
             scenes->device = "内蔵オーディオ アナログステレオ：マイク入力（前面）";
             QImage picture = scenes->status([](mirelo::StatusWindow&) {}, 600);
             scenes->device = "USB Audio Device: マイク (hw:1,0)";
             return picture;
         }},
        {"status_recording_no_compositor", [scenes] { return scenes->opaque_status(); }},
        {"status_idle",
         [scenes] { return scenes->status([](mirelo::StatusWindow& w) { w.set_idle(); }, 200); }},
        {"tray_icon",
         [scenes] {
             // The icon the TrayApp holds at this moment, as a pixmap that may come back smaller
             // than the 64 pixels asked for. The next scene draws the icon directly at 32 instead.
             return on_backdrop(scenes->tray->tray_icon->icon().pixmap(64, 64).toImage(), 16);
         }},
        {"tray_icon_drawn_32", [] { return on_backdrop(mirelo::draw_tray_icon(32), 8); }},
        {"tray_menu", [scenes] { return scenes->menu(); }},
        {"notices_without_tray", [scenes] { return scenes->notices_without_tray(); }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    // make_scenes is passed, not called: it builds the TrayApp at once, which needs the
    // application that run_scenes creates first.
    return mirelo::screenshots::run_scenes(argc, argv, make_scenes);
}
