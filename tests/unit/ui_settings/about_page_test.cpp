// The About page: the version is the build's, and the engine badge shows the engine the
// controller runs now, in the error colour when that engine cannot recognise anything.
#include <filesystem>
#include <functional>
#include <iterator>
#include <vector>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QStackedWidget>

#include "support/settings_window_fakes.h"
#include "ui/settings_window/path_label.h"
#include "ui/settings_window/settings_window_host.h"

namespace mirelo::testing {
namespace {

// Checks what the settings window's About page shows: the version, the engine badge, the places of
// the files and how long paths wrap. The badge tests pass an engine name in and read back the text
// and the colour the stylesheet gives it, so the fixture installs the shipped stylesheet before a
// test makes its window. Some tests use a window directly; others go through SettingsWindowHost,
// which creates the window and passes engine names on to it, and close it through the host at the
// end.
const QColor SUCCESS_GREEN(0x4a, 0xde, 0x80);
const QColor ERROR_RED(0xf8, 0x71, 0x71);

// The shipped stylesheet, which gives the badge its colours.
class AboutPageTest : public SettingsWindowTest {
  protected:
    void SetUp() override {
        SettingsWindowTest::SetUp();
        QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the colours are not
        // compared without the stylesheet.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
    void TearDown() override {
        // Undone in reverse order: the application-wide stylesheet goes first, then what the base
        // class set up.
        qApp->setStyleSheet(QString());
        SettingsWindowTest::TearDown();
    }

    static QColor text_colour(QLabel& label) {
        // Qt applies a stylesheet when a widget is polished, normally on its first show. The badge
        // may be read in a window that was never shown, so polishing is forced here before the
        // palette is read.
        label.ensurePolished();
        return label.palette().color(label.foregroundRole());
    }
};

TEST_F(AboutPageTest, ShowsTheVersionOfTheBuild) {
    auto window = make_window();
    EXPECT_EQ(window->version_label->text(), QStringLiteral("v" MIRELO_VERSION))
        << "the version `mirelo --version` prints";
}

TEST_F(AboutPageTest, TheBadgeReadsInTheColourOfTheEnginesState) {
    struct Case {
        QString name;
        QString shown;
        QColor colour;
    };
    // All cases run on one window, so the third also proves that the badge turns green again after
    // an error. The last passes an empty name, for which the badge shows a text of its own in
    // green.
    const Case cases[] = {
        {QStringLiteral("Cloud (Groq whisper-large-v3)"),
         QStringLiteral("Cloud (Groq whisper-large-v3)"), SUCCESS_GREEN},
        {QStringLiteral("エラー (GROQ APIキーが未設定)"),
         QStringLiteral("エラー (GROQ APIキーが未設定)"), ERROR_RED},
        {QStringLiteral("ローカル (whisper small)"), QStringLiteral("ローカル (whisper small)"),
         SUCCESS_GREEN},
        {QString(), QStringLiteral("未初期化"), SUCCESS_GREEN},
    };
    auto window = make_window();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        window->set_stt_engine_name(c.name);
        EXPECT_EQ(window->engine_badge->text(), c.shown);
        EXPECT_EQ(text_colour(*window->engine_badge), c.colour);
    }
}

TEST_F(AboutPageTest, ANewWindowShowsTheEngineItIsGivenInItsStatesColour) {
    // Built directly so that the name arrives through the constructor; set_stt_engine_name() is
    // not called, so the colour must be right from the start.
    auto window = std::make_unique<SettingsWindow>(
        *store_, QStringLiteral("エラー (GROQ APIキーが未設定)"), nullptr, services());
    // The unique_ptr owns the window, so Qt must not delete it on close as well.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    EXPECT_EQ(text_colour(*window->engine_badge), ERROR_RED);
}

// As the controller does it: every recognition change rebuilds the engine from the store and
// hands its name to the host, which passes it on to the open window.
TEST_F(AboutPageTest, TheBadgeFollowsTheEngineRebuiltAfterASaveAndAReset) {
    SettingsWindowHost::Hooks hooks;
    hooks.window_services = [this] { return services(); };
    hooks.ask_restart = [] { return false; };
    SettingsWindowHost host(*store_, std::move(hooks));
    // Plays the controller's part: it reads the store at each call, so its answer changes with a
    // save or a reset. An empty key gives the error name, any other key the cloud name.
    const auto engine_name = [this] {
        return store_->value(keys::groq_api_key).empty()
                   ? QStringLiteral("エラー (GROQ APIキーが未設定)")
                   : QStringLiteral("Cloud (Groq whisper-large-v3)");
    };
    host.on_settings_changed = [&] { host.set_stt_engine_name(engine_name()); };
    // Set before the window opens, since there is no window yet to pass the name to; the new
    // window starts with it.
    host.stt_engine_name = engine_name();
    host.show_settings();
    SettingsWindow& window = *host.settings_window;
    EXPECT_EQ(window.engine_badge->text(), QStringLiteral("エラー (GROQ APIキーが未設定)"));
    EXPECT_EQ(text_colour(*window.engine_badge), ERROR_RED);

    window.groq_key_input->setText(QStringLiteral("gsk_new"));
    // The save must store the key before it reports the change, because the callback reads the
    // store to choose the name.
    window.save_btn->click();
    EXPECT_EQ(window.engine_badge->text(), QStringLiteral("Cloud (Groq whisper-large-v3)"));
    EXPECT_EQ(text_colour(*window.engine_badge), SUCCESS_GREEN);

    // The reset empties the key again, so the same open window has to go back to the error name
    // and colour.
    window._reset_settings();
    EXPECT_EQ(window.engine_badge->text(), QStringLiteral("エラー (GROQ APIキーが未設定)"));
    EXPECT_EQ(text_colour(*window.engine_badge), ERROR_RED);
    host.close_window();
}

TEST_F(AboutPageTest, NamesWhereTheFilesAreAndOpensTheirFolders) {
    std::vector<std::filesystem::path> opened;
    // Captured by reference, so changing it further down makes the folder opener report a failure
    // in the window already open.
    bool opens = true;
    SettingsWindowServices s = services();
    s.open_folder = [&](const std::filesystem::path& folder) {
        opened.push_back(folder);
        return opens;
    };
    auto window = make_window(std::move(s));
    const auto native = [](const std::filesystem::path& path) {
        return QDir::toNativeSeparators(QString::fromStdString(path.string()));
    };
    struct Expected {
        QString title;
        std::filesystem::path shown;
        std::filesystem::path folder;
    };
    // In the order of the rows. For a file the row shows the file's path but opens the folder
    // around it; for the models both are the same folder.
    const Expected expected[] = {
        {QStringLiteral("設定ファイル"), settings_dir() / "settings.json", settings_dir()},
        {QStringLiteral("ログ"), settings_dir() / "velquin.log", settings_dir()},
        {QStringLiteral("履歴"), settings_dir() / "history.jsonl", settings_dir()},
        {QStringLiteral("モデル"), models_dir(), models_dir()},
    };
    // Fatal, because the loop uses these indexes on place_rows.
    ASSERT_EQ(window->place_rows.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].title.toStdString());
        const SettingsWindow::PlaceRow& row = window->place_rows[i];
        EXPECT_EQ(row.title, expected[i].title);
        EXPECT_EQ(row.path_label->text(), native(expected[i].shown));
        EXPECT_EQ(row.path_label->toolTip(), native(expected[i].shown));
        row.open_btn->click();
        // Exactly one folder is opened per click: after the row with index 2 there must be 3.
        ASSERT_EQ(opened.size(), i + 1);
        EXPECT_EQ(opened.back(), expected[i].folder);
    }
    EXPECT_TRUE(window->place_status_label->isHidden());

    // From here on opening fails. The message must then appear and name the folder, not the file
    // shown in the row.
    opens = false;
    window->place_rows[0].open_btn->click();
    EXPECT_FALSE(window->place_status_label->isHidden());
    EXPECT_EQ(window->place_status_label->text(),
              QStringLiteral("フォルダを開けませんでした: ") + native(settings_dir()));
}

// A path has no spaces: it must wrap inside itself, never run past the label's right edge (under
// Windows a path wrapped after "C:" and the rest was cut off).
TEST_F(AboutPageTest, APathShowsWholeOnLinesThatFitTheLabel) {
    struct Case {
        const char* what;
        QString path;
    };
    // The third path has a run of 60 characters without a separator, so it has to be broken inside
    // a name; the last needs no break.
    const Case cases[] = {
        {"Windows",
         QStringLiteral("C:\\users\\steamuser\\AppData\\Roaming\\Mirelo\\settings.json")},
        {"POSIX", QStringLiteral("/home/someone/.local/share/mirelo/models/ggml-small.bin")},
        {"a name wider than the label", QStringLiteral("C:\\") + QString(60, QLatin1Char('x')) +
                                            QStringLiteral("\\history.jsonl")},
        {"short", QStringLiteral("/tmp/a")},
    };
    constexpr int LABEL_WIDTH = 180;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget holder;
        // Owned by holder, which deletes it at the end of each turn.
        auto* label = new PathLabel(c.path, &holder);
        // The stylesheet selects by object name and may change the font, so the name is set before
        // polishing, and polishing comes before any measuring.
        label->setObjectName(QStringLiteral("CardDescription"));
        label->ensurePolished();
        const int height = label->heightForWidth(LABEL_WIDTH);
        label->setGeometry(0, 0, LABEL_WIDTH, height);
        const QStringList lines = label->displayed_lines();
        // Joined with nothing in between, the lines must give the path back exactly: wrapping
        // neither drops a character nor adds one such as a hyphen.
        EXPECT_EQ(lines.join(QString()), c.path) << "nothing of the path is left out";
        for (const QString& line : lines) {
            EXPECT_LE(label->fontMetrics().horizontalAdvance(line), LABEL_WIDTH)
                << line.toStdString();
        }
        // With three lines in a font 16 pixels high, for example, the label must be at least 48
        // high.
        EXPECT_GE(height, static_cast<int>(lines.size()) * label->fontMetrics().height())
            << "every line has room";
        EXPECT_EQ(label->toolTip(), c.path);
    }
    // Where it can, a line ends after a separator rather than inside a name.
    PathLabel label(QStringLiteral("C:\\users\\steamuser\\AppData\\Roaming\\settings.json"));
    // The width has room for three letters of AppData. Filling the line would end it in "App"; the
    // expected break comes earlier, after the backslash. Measuring with the label's own font keeps
    // this true for any font.
    const QStringList lines = label.displayed_lines(
        label.fontMetrics().horizontalAdvance(QStringLiteral("C:\\users\\steamuser\\App")));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.front(), QStringLiteral("C:\\users\\steamuser\\"));
}

// The tray's "バージョン情報" entry.
TEST_F(AboutPageTest, TheTraysAboutEntryOpensTheWindowOnTheAboutPage) {
    SettingsWindowHost::Hooks hooks;
    hooks.window_services = [this] { return services(); };
    hooks.ask_restart = [] { return false; };
    SettingsWindowHost host(*store_, std::move(hooks));
    host._show_settings_on_about_page();
    ASSERT_TRUE(host.settings_window);
    EXPECT_TRUE(host.settings_window->isVisible());
    // Finds the page by what it contains, so the check does not depend on the page's index in the
    // stack.
    EXPECT_TRUE(host.settings_window->page_stack->currentWidget()->isAncestorOf(
        host.settings_window->version_label));
    // The sidebar has to agree with the page shown; index 5 is the sixth button.
    EXPECT_TRUE(host.settings_window->_sidebar_buttons.at(5)->isChecked());
    host.close_window();
}

}  // namespace
}  // namespace mirelo::testing
