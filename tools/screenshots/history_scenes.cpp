// Screenshots of the history window: empty, with takes in every state, with long texts, and
// with texts that look like HTML.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include "history/history_store.h"
#include "screenshot_kit.h"
#include "settings/settings_manager.h"
#include "ui/desktop/translucency.h"
#include "ui/history_window.h"

namespace {

using mirelo::screenshots::grab;
using mirelo::screenshots::NoSecrets;
using mirelo::screenshots::on_backdrop;
using mirelo::screenshots::Scene;
using mirelo::screenshots::settle;

// The path is fixed at build time through MIRELO_SOURCE_DIR, so the style comes from the source
// tree and not from an installed copy. If the file cannot be opened the result is an empty string,
// and the window is drawn unstyled rather than the scene failing.
QString stylesheet() {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Zero bytes whose number follows the length: 4.0 seconds gives 44 + 128000 = 128044 bytes. The
// cast drops any fraction of a byte.
mirelo::HistoryStore::Audio silence(double seconds) {
    return mirelo::HistoryStore::Audio(44 + static_cast<std::size_t>(seconds * 32000), 0);
}

// A history of its own in a temporary folder, filled by `fill`.
struct HistoryScene {
    explicit HistoryScene(const std::function<void(mirelo::HistoryStore&)>& fill)
        : settings(std::make_shared<NoSecrets>(), dir.path().toStdString()),
          history(dir.path().toStdString(), settings) {
        // The folder is new, so the history starts with no takes but those `fill` adds.
        history.load();
        fill(history);
    }
    QImage render() {
        // Set before the window is built, so that its first layout already uses the style. qApp
        // exists here because run_scenes creates the application before it renders a scene.
        qApp->setStyleSheet(stylesheet());
        mirelo::HistoryWindow window(history,
                                     [](const std::string&, mirelo::platform::FocusTarget) {});
        window.move(100, 100);
        window.show();
        // show() alone does not paint; the event loop has to run before the window is grabbed.
        settle(300);
        QImage picture = on_backdrop(grab(window));
        window.hide();
        return picture;
    }
    // Must stay the first member: settings and history are built from its path, and being
    // destroyed in reverse order they are gone before the folder is removed.
    QTemporaryDir dir;
    mirelo::SettingsManager settings;
    mirelo::HistoryStore history;
};

// Returns the value keep() gives for the new take, which the callers hand to mark_done or
// mark_failed.
std::string take(mirelo::HistoryStore& history, double seconds, int minutes_ago) {
    mirelo::TakeInfo info{seconds, "USB Audio Device: マイク (hw:1,0)",
                          "Cloud (Groq whisper-large-v3)"};
    // Counted back from now, so a take stays "42 minutes ago" in every run while its clock time
    // changes.
    info.ended_at = std::chrono::system_clock::now() - std::chrono::minutes(minutes_ago);
    return history.keep(silence(seconds), info);
}

void mixed(mirelo::HistoryStore& history) {
    history.mark_done(take(history, 3.4, 42), "本日の会議は午後三時から第二会議室で行います。");
    history.mark_failed(take(history, 5.1, 30), "Error code: 503 - Service Unavailable");
    // Done, but with an empty text and a message as the third argument.
    history.mark_done(take(history, 1.2, 12), {}, "認識結果が空です");
    history.mark_failed(take(history, 2.8, 5), "前回の終了時に処理中でした");
    take(history, 4.0, 0);  // on its way
}

void long_texts(mirelo::HistoryStore& history) {
    history.mark_done(
        take(history, 28.5, 20),
        "資料は事前に共有してください。次回の打ち合わせでは、第三四半期の売上見込みと新製品の"
        "発売時期について議論し、各部署からの報告を受けたうえで、来期の予算案を取りまとめます。");
    history.mark_failed(take(history, 12.0, 3),
                        "Error code: 401 - {\"error\":{\"message\":\"Invalid API Key\",\"type\":"
                        "\"invalid_request_error\",\"code\":\"invalid_api_key\"}}");
}

// Texts that look like HTML, shown as they came.
void markup_texts(mirelo::HistoryStore& history) {
    // If the window read this as rich text, the picture would show bold type and an image instead
    // of the tags.
    history.mark_done(take(history, 2.0, 8),
                      "<b>太字</b><img src=\"/usr/share/icons/hicolor/48x48/apps/mirelo.png\">");
    history.mark_failed(take(history, 3.0, 2),
                        "Error code: 500 - <html><body><h1>500 Internal Server Error</h1>"
                        "<p>nginx</p></body></html>");
}

// Each lambda builds a HistoryScene of its own, which lives until render() has returned, so a
// scene can be run alone or moved in the list.
std::vector<Scene> make_scenes() {
    return {
        {"history_empty", [] { return HistoryScene([](mirelo::HistoryStore&) {}).render(); }},
        {"history_mixed", [] { return HistoryScene(mixed).render(); }},
        {"history_long_texts", [] { return HistoryScene(long_texts).render(); }},
        {"history_markup_texts", [] { return HistoryScene(markup_texts).render(); }},
        {"history_no_compositor",
         [] {
             // Forced before the scene is built, since the window is created inside render(), and
             // released afterwards so that later scenes are not affected.
             mirelo::force_translucent_windows(false);
             QImage picture = HistoryScene(mixed).render();
             mirelo::force_translucent_windows(std::nullopt);
             return picture;
         }},
        {"history_compositor",
         [] {
             mirelo::force_translucent_windows(true);
             QImage picture = HistoryScene(mixed).render();
             mirelo::force_translucent_windows(std::nullopt);
             return picture;
         }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    return mirelo::screenshots::run_scenes(argc, argv, make_scenes);
}
