// The tray: resources, icon, tooltip and menu, the microphone question, quitting and restarting.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "support/fake_secret_store.h"
#include "ui/icon_drawing.h"
#include "ui/tray_app.h"

namespace mirelo {
namespace {

// Builds a TrayApp over temporary directories and a fake secret store and checks what it would put
// on screen through its public members. A test first prepares files or settings, then calls
// make_tray(), replaces hooks such as tray_available, show_balloon or restart_program, and only
// then triggers show(), quit() or a restart. Modal boxes are answered by a timer that is started
// before the blocking call. The cast here needs a QApplication to exist before the first test
// runs.
QApplication& application() {
    return *static_cast<QApplication*>(QCoreApplication::instance());
}

// The members are destroyed in reverse order, so the settings manager goes before the two
// directories are deleted. Trays are locals of the test bodies and are gone before any of these.
class TrayAppTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp() skips the test body, so no test runs against a directory that
        // could not be created.
        ASSERT_TRUE(settings_dir_.isValid());
        ASSERT_TRUE(resources_.isValid());
        settings_ = std::make_unique<SettingsManager>(std::make_shared<testing::FakeSecretStore>(),
                                                      settings_dir_.path().toStdString());
    }
    // The stylesheet is set on the application, not on the tray, and so outlives it. Without the
    // reset, a sheet from one test would still be there when another expects none.
    void TearDown() override { application().setStyleSheet(QString()); }

    // A desktop with a tray, unless the test says otherwise.
    std::unique_ptr<TrayApp> make_tray(StatusSources sources = {}) {
        auto tray = std::make_unique<TrayApp>(application(), *settings_, "Groq Whisper",
                                              std::move(sources), resources_dir());
        // The hook is set after construction, so a test can replace it again on the returned tray,
        // as long as it does so before show() or show_important().
        tray->tray_available = [] { return true; };
        return tray;
    }
    std::filesystem::path resources_dir() const { return resources_.path().toStdString(); }
    // Call it before make_tray(), because the constructor reads the directory. The file is closed
    // when the function returns, so its bytes are on disk by then. A failed open ends only this
    // helper, not the calling test.
    void write_resource(const QString& name, const QByteArray& bytes) {
        QFile file(resources_.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    QTemporaryDir settings_dir_;
    QTemporaryDir resources_;
    std::unique_ptr<SettingsManager> settings_;
};

TEST_F(TrayAppTest, WithoutResourcesDrawsTheIconAndUsesNoStylesheet) {
    auto tray = make_tray();
    EXPECT_TRUE(tray->icon_file().empty());
    EXPECT_TRUE(application().styleSheet().isEmpty());
    const QImage shown = tray->tray_icon->icon().pixmap(32, 32).toImage();
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32),
              draw_tray_icon(32).convertToFormat(QImage::Format_ARGB32));
}

TEST_F(TrayAppTest, ShipsIconAndStylesheetFromTheResourcesDirectory) {
    write_resource(QStringLiteral("style.qss"), "QLabel#StatusText { color: #00d2ff; } /* 音声 */");
    // A flat red picture cannot be taken for the drawn cyan-to-violet icon. It is larger than the
    // 32 pixels asked for below because QIcon scales pixmaps down but not up.
    QImage red(64, 64, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(resources_.filePath(QStringLiteral("icon.png"))));

    auto tray = make_tray();
    // The Japanese comment in the sheet comes back intact only if the file is decoded as UTF-8.
    EXPECT_EQ(application().styleSheet(),
              QStringLiteral("QLabel#StatusText { color: #00d2ff; } /* 音声 */"));
    EXPECT_EQ(tray->icon_file(), resources_dir() / "icon.png");
    EXPECT_EQ(tray->tray_icon->icon().pixmap(32, 32).toImage().pixelColor(16, 16), QColor(Qt::red));
}

TEST_F(TrayAppTest, AStylesheetThatIsNotUtf8FailsTheConstruction) {
    // The bytes 0xff and 0xfe occur in no valid UTF-8 text. A lenient decoder would put
    // replacement characters in their place and carry on.
    write_resource(QStringLiteral("style.qss"), QByteArray("QWidget { color: \xff\xfe red; }"));
    EXPECT_THROW(make_tray(), std::runtime_error);
}

TEST_F(TrayAppTest, AnUnreadableIconFileFallsBackToTheDrawing) {
    // The file has the right name but no image in it, so its mere presence must not be enough for
    // icon_file() to report it.
    write_resource(QStringLiteral("icon.png"), "not an image");
    auto tray = make_tray();
    EXPECT_TRUE(tray->icon_file().empty());
    EXPECT_FALSE(tray->tray_icon->icon().isNull());
}

TEST_F(TrayAppTest, TooltipNamesTheProgram) {
    auto tray = make_tray();
    // section() with 0, 0 takes the text before the first line break, which leaves the engine line
    // to the next test.
    EXPECT_EQ(tray->tray_icon->toolTip().section(QLatin1Char('\n'), 0, 0),
              QStringLiteral("Mirelo - 高速音声入力"));
    EXPECT_FALSE(tray->tray_icon->isVisible()) << "the icon waits for show()";
    EXPECT_FALSE(tray->status_window->isVisible());
}

TEST_F(TrayAppTest, TooltipNamesTheEngineAndFollowsARebuild) {
    auto tray = make_tray();
    EXPECT_EQ(tray->tray_icon->toolTip(),
              QStringLiteral("Mirelo - 高速音声入力\n音声認識: Groq Whisper"));
    // One call has to reach three places: the tooltip, the tray's own copy of the name and the
    // settings host. The checks below take them in turn.
    tray->set_stt_engine_name("ローカル (whisper small)");
    EXPECT_EQ(tray->tray_icon->toolTip(),
              QStringLiteral("Mirelo - 高速音声入力\n音声認識: ローカル (whisper small)"));
    EXPECT_EQ(tray->stt_engine_name, "ローカル (whisper small)");
    EXPECT_EQ(tray->settings_host->stt_engine_name, QStringLiteral("ローカル (whisper small)"))
        << "the next settings window shows it on its About page";
}

TEST_F(TrayAppTest, MenuListsItsEntriesInOrder) {
    auto tray = make_tray();
    QMenu* menu = tray->tray_icon->contextMenu();
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> entries = menu->actions();
    // Separators count as actions, which makes six entries and two separators. The check is fatal
    // because the lines below index up to 7.
    ASSERT_EQ(entries.size(), 8);

    EXPECT_EQ(entries[0], tray->status_action);
    EXPECT_EQ(entries[0]->text(), QStringLiteral("Mirelo 実行中"));
    EXPECT_FALSE(entries[0]->isEnabled());
    EXPECT_TRUE(entries[1]->isSeparator());
    EXPECT_EQ(entries[2]->text(), QStringLiteral("設定を開く..."));
    EXPECT_TRUE(entries[2]->isEnabled());
    EXPECT_EQ(entries[3]->text(), QStringLiteral("履歴を開く..."));
    EXPECT_EQ(entries[4]->text(), QStringLiteral("最後の録音を再送信"));
    // A hidden action stays in the list, so the entries after it keep their positions whether or
    // not it is shown. The quit test relies on this when it takes entry 7.
    EXPECT_FALSE(entries[4]->isVisible()) << "shown only while a failed recording exists";
    EXPECT_TRUE(entries[5]->isSeparator());
    EXPECT_EQ(entries[6]->text(), QStringLiteral("バージョン情報"));
    EXPECT_TRUE(entries[6]->isEnabled());
    EXPECT_EQ(entries[7]->text(), QStringLiteral("Mireloを終了"));
    EXPECT_TRUE(entries[7]->isEnabled());

    // Only these rules are looked for, so the rest of the menu's stylesheet can change freely.
    EXPECT_TRUE(menu->styleSheet().contains(QStringLiteral("background-color: #1e1e36")));
    EXPECT_TRUE(menu->styleSheet().contains(
        QStringLiteral("QMenu::item:selected { background-color: rgba(0, 210, 255, 0.15); "
                       "color: #00d2ff; }")));
}

TEST_F(TrayAppTest, ShowShowsTheIcon) {
    auto tray = make_tray();
    tray->show();
    EXPECT_TRUE(tray->tray_icon->isVisible());
}

// The icon is a microphone, and a Linux desktop keeps tray icons in its task bar, not in a menu
// bar.
TEST_F(TrayAppTest, TheStartUpBalloonNamesTheTrayAndTheMicrophoneIcon) {
    auto tray = make_tray();
    std::vector<std::pair<QString, QString>> balloons;
    // The hook has to be in place before show(), which sends the start-up balloon through it.
    tray->show_balloon = [&](const QString& title, const QString& text,
                             QSystemTrayIcon::MessageIcon icon, int milliseconds) {
        EXPECT_EQ(icon, QSystemTrayIcon::Information);
        EXPECT_EQ(milliseconds, 4000);
        balloons.emplace_back(title, text);
    };
    tray->show();
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].first, QStringLiteral("Mirelo"));
    EXPECT_EQ(balloons[0].second,
              QStringLiteral("Mirelo を起動しました\n"
                             "タスクバー（トレイ）のマイクアイコンから設定や終了ができます。"));
}

TEST_F(TrayAppTest, AnUnreadableSettingsFileIsToldOnceWithWhereItsCopyIs) {
    const std::filesystem::path dir = settings_dir_.path().toStdString();
    { std::ofstream(dir / "settings.json") << R"({"hotkey": "Key.f5",})"; }
    // SetUp() made its manager while the directory was still empty, so a second one is made over
    // the broken file. The comma before the closing brace is what makes the JSON invalid.
    settings_ =
        std::make_unique<SettingsManager>(std::make_shared<testing::FakeSecretStore>(), dir);
    auto tray = make_tray();
    struct Balloon {
        QString title;
        QString text;
        QSystemTrayIcon::MessageIcon icon;
    };
    std::vector<Balloon> balloons;
    tray->show_balloon = [&](const QString& title, const QString& text,
                             QSystemTrayIcon::MessageIcon icon, int) {
        balloons.push_back({title, text, icon});
    };
    tray->show();
    // Fatal, because balloons[1] is read next.
    ASSERT_EQ(balloons.size(), 2u) << "the start-up balloon, then the file that was not read";
    EXPECT_EQ(balloons[1].text,
              QStringLiteral("設定ファイルを読み込めませんでした: ") +
                  QString::fromStdString((dir / "settings.json").string()) +
                  QStringLiteral("\n既定の設定で動作しています。理由はログにあります。"));
    EXPECT_EQ(balloons[1].icon, QSystemTrayIcon::Warning);
    // Emptied so that the later count covers only what the saves below bring up.
    balloons.clear();

    // Two saves follow, but a single balloon is expected: the place of the copy is told once, not
    // at each write.
    ASSERT_TRUE(settings_->batch_update(Json{{"microphone", "USB Mic"}}));
    ASSERT_TRUE(settings_->set("hotkey", "Key.f6"));
    std::filesystem::path copy;
    // Only the start of the copy's name is known here, so the directory is searched for it.
    // rfind() with position 0 can match only at the very beginning, which makes it a starts-with
    // test.
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().filename().string().rfind("settings.json.broken-", 0) == 0) {
            copy = entry.path();
        }
    }
    // With no copy found the path would be empty, and the expected text below would name no file.
    ASSERT_FALSE(copy.empty());
    ASSERT_EQ(balloons.size(), 1u);
    EXPECT_EQ(balloons[0].text,
              QStringLiteral(
                  "設定ファイルを読み込めませんでした。元のファイルは次の場所に保存しました: ") +
                  QString::fromStdString(copy.string()));
    EXPECT_EQ(balloons[0].icon, QSystemTrayIcon::Warning);
}

// Stock GNOME has no tray: a balloon would show nothing, so what matters opens a window of its
// own, with the buttons the missing menu would have offered; passing balloons are left out.
TEST_F(TrayAppTest, WithoutATrayTheMessagesThatMatterOpenAWindowOfTheirOwn) {
    const std::filesystem::path dir = settings_dir_.path().toStdString();
    { std::ofstream(dir / "settings.json") << R"({"hotkey": "Key.f5",})"; }
    settings_ =
        std::make_unique<SettingsManager>(std::make_shared<testing::FakeSecretStore>(), dir);
    auto tray = make_tray();
    // Replaces the answer given by make_tray() before show() decides between a balloon and a
    // window.
    tray->tray_available = [] { return false; };
    int balloons_shown = 0;
    QObject::connect(tray->tray_icon.data(), &QSystemTrayIcon::messageClicked,
                     [&] { ++balloons_shown; });
    tray->show();
    ASSERT_FALSE(tray->notice_window.isNull());
    EXPECT_TRUE(tray->notice_window->isVisible());
    // The messages stand in the order they arrived, hint first and warning second, which the
    // indexes below depend on.
    const std::vector<NoticeWindow::Shown> shown = tray->notice_window->shown();
    ASSERT_EQ(shown.size(), 2u) << "the start-up hint and the file that was not read";
    EXPECT_EQ(shown[0].title, QStringLiteral("Mirelo"));
    EXPECT_TRUE(shown[0].text.contains(QStringLiteral("トレイ（通知領域）がないため")))
        << shown[0].text.toStdString();
    EXPECT_FALSE(shown[0].text.contains(QStringLiteral("マイクアイコンから")))
        << "no icon to point at";
    EXPECT_TRUE(shown[1].text.startsWith(QStringLiteral("設定ファイルを読み込めませんでした: ")));
    // findChild() looks the button up by its object name, so renaming the object breaks this check
    // even if the label stays.
    EXPECT_NE(tray->notice_window->findChild<QPushButton*>(QStringLiteral("NoticeSettingsButton")),
              nullptr);
    EXPECT_NE(tray->notice_window->findChild<QPushButton*>(QStringLiteral("NoticeQuitButton")),
              nullptr);

    // The same title again replaces its text instead of stacking a copy.
    tray->show_important(QStringLiteral("Mirelo"), QStringLiteral("二度目"),
                         QSystemTrayIcon::Information, 1000);
    // Still two entries, and the replaced one keeps place 0 instead of moving to the end.
    ASSERT_EQ(tray->notice_window->shown().size(), 2u);
    EXPECT_EQ(tray->notice_window->shown()[0].text, QStringLiteral("二度目"));

    // A passing balloon (the hotkey pause, a microphone change) does not open it again.
    tray->notice_window->close();
    QCoreApplication::processEvents();
    tray->show_balloon(QStringLiteral("Mirelo"), QStringLiteral("ホットキー停止中"),
                       QSystemTrayIcon::Information, 1000);
    // Closing may hide the window or delete it, and either is accepted. isNull() comes first so
    // that a deleted window is not dereferenced.
    EXPECT_TRUE(tray->notice_window.isNull() || !tray->notice_window->isVisible());
    EXPECT_EQ(balloons_shown, 0);
}

// A passing message goes by itself, as its balloon would; a warning waits for the user.
TEST(NoticeWindowTest, PassingMessagesGoByThemselvesWarningsStay) {
    NoticeWindow window;
    // add() also shows the window; there is no separate call for it. The third argument is the
    // message's lifetime, and the call below leaves it out, which makes that message stay.
    window.add(QStringLiteral("起動"), QStringLiteral("すぐ消える"), std::chrono::milliseconds(50));
    window.add(QStringLiteral("警告"), QStringLiteral("残る"));
    ASSERT_TRUE(window.isVisible());
    // qWait() runs the event loop, without which the 50 ms timer would never fire. 800 ms leaves
    // plenty of room on a slow machine.
    QTest::qWait(800);
    ASSERT_EQ(window.shown().size(), 1u);
    EXPECT_EQ(window.shown()[0].title, QStringLiteral("警告"));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating))
        << "it never takes the focus from the application in front";

    // A second window that holds nothing but a passing message shows the other half: once the last
    // message goes, the window goes too.
    NoticeWindow passing;
    passing.add(QStringLiteral("起動"), QStringLiteral("すぐ消える"),
                std::chrono::milliseconds(50));
    QTest::qWait(800);
    EXPECT_TRUE(passing.shown().empty());
    EXPECT_FALSE(passing.isVisible()) << "nothing left to show";
}

TEST_F(TrayAppTest, WithATrayNoWindowOpensForTheStartUp) {
    auto tray = make_tray();
    std::vector<QString> balloons;
    tray->show_balloon = [&](const QString&, const QString& text, QSystemTrayIcon::MessageIcon,
                             int) { balloons.push_back(text); };
    // Sent before show(), so an important message does not have to wait for the icon. With a tray
    // it goes through show_balloon, and the start-up balloon makes the second.
    tray->show_important(QStringLiteral("Mirelo - ショートカットの設定が必要です"),
                         QStringLiteral("助言"), QSystemTrayIcon::Warning, 15000);
    tray->show();
    EXPECT_TRUE(tray->notice_window.isNull());
    EXPECT_EQ(balloons.size(), 2u);
}

TEST_F(TrayAppTest, QuittingClosesTheNoticeWindow) {
    auto tray = make_tray();
    tray->tray_available = [] { return false; };
    // show() is not called here: an important message opens the window by itself when there is no
    // tray.
    tray->show_important(QStringLiteral("Mirelo"), QStringLiteral("本文"),
                         QSystemTrayIcon::Information, 1000);
    ASSERT_TRUE(tray->notice_window && tray->notice_window->isVisible());
    tray->quit();
    QCoreApplication::processEvents();
    EXPECT_TRUE(tray->notice_window.isNull() || !tray->notice_window->isVisible());
}

TEST_F(TrayAppTest, AudioSourcesFeedTheStatusWindow) {
    // The first source gives the sound level, the second describes the input. The level of 2.0 is
    // deliberately above the range of a bar.
    auto tray = make_tray(
        StatusSources{[] { return 2.0; },
                      [] {
                          return std::optional<InputInfo>(InputInfo{"USB マイク", 321.04, false});
                      }});
    // The label is already filled after construction, and the level is rounded to one decimal:
    // 321.04 becomes 321.0.
    EXPECT_EQ(tray->status_window->input_diag_label->text(),
              QStringLiteral("マイク: USB マイク | RMS: 321.0"));
    tray->status_window->waveform->start();
    // Called directly, so the test does not have to wait for the animation's timer.
    tray->status_window->waveform->_animate();
    // The source returns 2.0, but the last bar holds 1.0, so levels are capped at full height.
    EXPECT_DOUBLE_EQ(tray->status_window->waveform->bars().back(), 1.0);
    tray->status_window->set_idle();
}

// Runs `action` on the modal box once it is open.
void when_box_opens(std::function<void(QMessageBox*)> action) {
    // The prompt blocks in an event loop of its own until the box is answered, so the answer has
    // to be arranged beforehand. This timer ticks inside that loop and looks for the box until it
    // finds it.
    auto* poll = new QTimer();
    QObject::connect(poll, &QTimer::timeout, poll, [poll, action = std::move(action)] {
        // The cast gives null both when no modal widget is open and when the open one is not a
        // message box; either way the next tick tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) {
            return;
        }
        // Stopped before the action runs, because the action may process events and a further tick
        // would run it twice. deleteLater() is needed since this code runs inside the timer's own
        // signal, and the lambda with the action belongs to that connection.
        poll->stop();
        poll->deleteLater();
        action(box);
    });
    poll->start(10);
}

// Compares the raw label, so a shortcut mark or a doubled "&" has to be part of the text passed
// in. Returns null when no button matches.
QPushButton* button_labelled(QMessageBox* box, const QString& text) {
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == text) {
            return qobject_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

struct PromptCase {
    const char* name;
    // When false, the box must leave out the button that opens the settings.
    bool allow_open_settings;
    const char* answer;  // a button's label, or "<escape>" / "<close>"
    const char* expected;
};

// GoogleTest finds this function by its name and prints the case's name with it, instead of the
// bytes of the struct.
void PrintTo(const PromptCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes the directories, settings and make_tray() from the fixture and adds only the parameter.
class PromptTest : public TrayAppTest, public ::testing::WithParamInterface<PromptCase> {};

TEST_P(PromptTest, ReturnsTheChosenAnswer) {
    const PromptCase& prompt = GetParam();
    auto tray = make_tray();
    QStringList labels;
    QString title;
    when_box_opens([&](QMessageBox* box) {
        // The title and labels are copied before the box is answered, since the box need not exist
        // once the prompt has returned.
        title = box->windowTitle();
        for (QAbstractButton* button : box->buttons()) {
            labels << button->text();
        }
        const QString answer = QString::fromUtf8(prompt.answer);
        if (answer == QStringLiteral("<escape>")) {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (answer == QStringLiteral("<close>")) {
            box->close();
        } else {
            QPushButton* button = button_labelled(box, answer);
            ASSERT_NE(button, nullptr) << prompt.answer;
            button->click();
        }
    });
    const std::string result = tray->prompt_microphone_switch(
        QStringLiteral("マイクが変わりました"), QStringLiteral("新しいマイクに切り替えますか？"),
        QStringLiteral("切り替える"), prompt.allow_open_settings);

    EXPECT_EQ(result, prompt.expected);
    EXPECT_EQ(title, QStringLiteral("マイクが変わりました"));
    // The order of buttons in a message box follows the platform's style, so both lists are sorted
    // and only their contents are compared.
    labels.sort();
    QStringList wanted{QStringLiteral("切り替える"), QStringLiteral("現在のまま")};
    if (prompt.allow_open_settings) {
        wanted << QStringLiteral("設定を開く");
    }
    wanted.sort();
    EXPECT_EQ(labels, wanted);
}

// Escape and closing the box both count as "keep", so a dismissed question never switches the
// microphone. The names use underscores because GoogleTest allows only letters, digits and
// underscores in the generated test names.
INSTANTIATE_TEST_SUITE_P(
    Answers, PromptTest,
    ::testing::Values(PromptCase{"switch", true, "切り替える", "switch"},
                      PromptCase{"open_settings", true, "設定を開く", "settings"},
                      PromptCase{"keep", true, "現在のまま", "keep"},
                      PromptCase{"escape_keeps", true, "<escape>", "keep"},
                      PromptCase{"closing_keeps", true, "<close>", "keep"},
                      PromptCase{"switch_without_settings", false, "切り替える", "switch"},
                      PromptCase{"keep_without_settings", false, "現在のまま", "keep"},
                      PromptCase{"escape_without_settings", false, "<escape>", "keep"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrayAppTest, PromptUsesTheGivenSwitchLabelAndAQuestionIcon) {
    auto tray = make_tray();
    // Starts at a value the last check rejects, so the test cannot pass without the box having
    // been seen.
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    when_box_opens([&](QMessageBox* box) {
        icon = box->icon();
        button_labelled(box, QStringLiteral("このマイクを使う"))->click();
    });
    // The result is "switch" although the label differs from the other tests: the answer depends
    // on which button was pressed, not on its wording.
    EXPECT_EQ(tray->prompt_microphone_switch(QStringLiteral("t"), QStringLiteral("m"),
                                             QStringLiteral("このマイクを使う"), false),
              "switch");
    EXPECT_EQ(icon, QMessageBox::Question);
}

TEST_F(TrayAppTest, PromptShowsDeviceNamesAsTheSystemGivesThem) {
    auto tray = make_tray();
    // A device name may contain anything. Under automatic format detection the tags here would
    // turn "USB" bold and disappear from the text.
    const QString message = QStringLiteral("「<b>USB</b> Mic & Co」が接続されました。");
    Qt::TextFormat format = Qt::AutoText;
    QString shown;
    QStringList labels;
    when_box_opens([&](QMessageBox* box) {
        format = box->textFormat();
        shown = box->text();
        for (QAbstractButton* button : box->buttons()) {
            labels << button->text();
        }
        box->close();
    });
    tray->prompt_microphone_switch(QStringLiteral("t"), message,
                                   QStringLiteral("A&B Mic に切り替える"), false);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(shown, message);
    // Qt takes a single "&" in a button's text as a mark for the next letter, so "A&B" has to be
    // stored as "A&&B" to be shown as "A&B".
    EXPECT_TRUE(labels.contains(QStringLiteral("A&&B Mic に切り替える")))
        << "the button shows the \"&\" instead of taking it for a shortcut mark";
}

TEST_F(TrayAppTest, QuitFromTheMenuHidesEverythingAndEndsTheLoop) {
    auto tray = make_tray();
    tray->show();
    tray->status_window->set_recording();
    // A plain widget on the stack is enough, because close() only hides a widget that is not set
    // to delete itself on closing.
    QWidget settings_stand_in;
    settings_stand_in.show();
    tray->settings_window = &settings_stand_in;

    QAction* quit_entry = tray->tray_icon->contextMenu()->actions().at(7);
    // A zero timer fires only once exec() is running. Triggered directly, the entry would act
    // before there was a loop to end, and exec() would then wait on.
    QTimer::singleShot(0, quit_entry, [quit_entry] { quit_entry->trigger(); });
    const int code = application().exec();

    EXPECT_EQ(code, 0);
    EXPECT_FALSE(tray->status_window->isVisible());
    EXPECT_FALSE(tray->tray_icon->isVisible());
    EXPECT_FALSE(settings_stand_in.isVisible());
}

// Counts the close events a widget receives.
class CloseCounter : public QObject {
  public:
    // Returning false lets the event go on to the widget, so counting does not keep it from
    // closing.
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            ++closes;
        }
        return false;
    }
    int closes = 0;
};

TEST_F(TrayAppTest, QuitClosesASettingsWindowEvenWhenItIsNotOnScreen) {
    // The close handler of the settings window (with the restart question) must run whenever
    // the window exists.
    for (const bool on_screen : {true, false}) {
        SCOPED_TRACE(on_screen ? "shown" : "hidden");
        // Each pass gets a fresh tray, since quit() has already run on the previous one.
        auto tray = make_tray();
        QWidget settings_stand_in;
        CloseCounter counter;
        settings_stand_in.installEventFilter(&counter);
        if (on_screen) {
            settings_stand_in.show();
        }
        tray->settings_window = &settings_stand_in;
        tray->quit();
        // QWidget::close() sends its event to a hidden widget too, while hide() would send none.
        // The count must be exactly one in both passes, so the close handler neither gets skipped
        // nor runs twice.
        EXPECT_EQ(counter.closes, 1);
        EXPECT_FALSE(settings_stand_in.isVisible());
    }
}

// Stands in for the real lock and writes down the order of calls. reacquire() reports success, so
// the tray believes it holds the lock again.
class RecordingLock : public platform::InstanceLock {
  public:
    void release() override { calls.push_back("release"); }
    bool reacquire() override {
        calls.push_back("reacquire");
        return true;
    }
    std::vector<std::string> calls;
};

TEST_F(TrayAppTest, RestartHandsTheLockOverToTheNewInstance) {
    auto tray = make_tray();
    RecordingLock lock;
    tray->instance_lock = &lock;
    // This program starts and ends at once, so the restart succeeds without a second tray
    // appearing.
    tray->restart_program = QStringLiteral("/bin/true");
    EXPECT_TRUE(tray->_restart_current_process());
    // No "reacquire" follows a successful start: taking the lock back would shut out the instance
    // that was just launched.
    EXPECT_EQ(lock.calls, (std::vector<std::string>{"release"}));
}

TEST_F(TrayAppTest, AFailedRestartTakesTheLockBack) {
    auto tray = make_tray();
    RecordingLock lock;
    tray->instance_lock = &lock;
    // Nothing can be started from this path, which forces the failure branch.
    tray->restart_program = QStringLiteral("/nonexistent/mirelo");
    EXPECT_FALSE(tray->_restart_current_process());
    // The lock is given up before the outcome of the start is known, so a failure has to undo
    // that. Otherwise the program would run on without its lock.
    EXPECT_EQ(lock.calls, (std::vector<std::string>{"release", "reacquire"}));
}

TEST_F(TrayAppTest, RestartWithoutALockStillStarts) {
    auto tray = make_tray();
    // instance_lock is left as the constructor set it, so the restart has to work when no lock was
    // handed in.
    tray->restart_program = QStringLiteral("/bin/true");
    EXPECT_TRUE(tray->_restart_current_process());
}

TEST(ResourcesDirTest, PrefersTheInstalledLayoutBesideTheProgram) {
    QTemporaryDir root;
    const std::filesystem::path prefix = root.path().toStdString();
    std::filesystem::create_directories(prefix / "bin");
    std::filesystem::create_directories(prefix / "share" / "mirelo" / "resources");
    // Paths are compared element by element, not by the folder they lead to. A result such as
    // bin/../share would fail, so the function has to step up to the parent itself.
    EXPECT_EQ(resources_dir_for(prefix / "bin"), prefix / "share" / "mirelo" / "resources");
}

TEST(ResourcesDirTest, TakesAResourcesFolderBesideTheProgram) {
    QTemporaryDir root;
    const std::filesystem::path dir = root.path().toStdString();
    // There is no share folder here, so the installed layout does not match and the folder next to
    // the program is taken.
    std::filesystem::create_directories(dir / "resources");
    EXPECT_EQ(resources_dir_for(dir), dir / "resources");
}

TEST(ResourcesDirTest, ADevelopmentBuildUsesTheBuildTreesResources) {
    QTemporaryDir root;
    // The new directory is empty, so neither layout is found and the path set at compile time is
    // returned.
    EXPECT_EQ(resources_dir_for(root.path().toStdString()),
              std::filesystem::path(MIRELO_BUILD_RESOURCES_DIR));
}

}  // namespace
}  // namespace mirelo
