// The status window: its looks per state, the cut rules, the delayed hides, the diagnostics line
// and where it sits on the screen.
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QTest>

#include "support/shown_text.h"
#include "ui/desktop/plain_text.h"
#include "ui/desktop/translucency.h"
#include "ui/status_window.h"

namespace mirelo {
namespace {

// Takes a QString rather than a QChar because "𠮷" is two UTF-16 units and does not fit in one
// QChar: 30 copies make a string of size 60.
QString repeat(const QString& unit, int count) {
    QString text;
    for (int i = 0; i < count; ++i) {
        text += unit;
    }
    return text;
}

TEST(StatusWindowTest, StartsHiddenAndIdleWithoutAnInlineStyle) {
    StatusWindow window;
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.status_label->text(), QStringLiteral("待機中"));
    EXPECT_TRUE(window.status_label->styleSheet().isEmpty());
    EXPECT_EQ(window.input_diag_label->text(), QStringLiteral("マイク: - | RMS: -"));
    EXPECT_TRUE(window.engine_label->text().isEmpty());
    EXPECT_FALSE(window.pulse->is_active());
    EXPECT_FALSE(window.waveform->is_active());
    // The position test below counts on this size.
    EXPECT_EQ(window.size(), QSize(320, 142));
    EXPECT_EQ(window.objectName(), QStringLiteral("StatusWindow"));
    EXPECT_EQ(window.status_label->objectName(), QStringLiteral("StatusText"));
    EXPECT_EQ(window.engine_label->objectName(), QStringLiteral("StatusEngineInfo"));
    // This label and the engine label share one object name, so one stylesheet rule styles both. A
    // lookup by that name cannot tell them apart, which is why the tests reach them through the
    // window's members.
    EXPECT_EQ(window.input_diag_label->objectName(), QStringLiteral("StatusEngineInfo"));
    EXPECT_EQ(window.pulse->size(), QSize(60, 60));
    EXPECT_EQ(window.waveform->height(), 40);
}

TEST(StatusWindowTest, FloatsWithoutTakingTheFocusOutsideWindows) {
    StatusWindow window;
    const Qt::WindowFlags flags = window.windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // This flag asks the window system never to give the window the focus, while
    // WA_ShowWithoutActivating below keeps show() from activating it. A status window that took
    // the focus would take the keyboard from the window the user types in.
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    // Qt's window types share bits, so testFlag(Qt::Tool) would also hold for a splash screen.
    // Comparing windowType() tells them apart.
    EXPECT_EQ(window.windowType(), Qt::Tool);
    EXPECT_TRUE(window.testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(window.testAttribute(Qt::WA_TranslucentBackground));
}

TEST(StatusWindowTest, SitsTwentyPixelsInFromTheBottomRightOfTheFreeArea) {
    StatusWindow window;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() and bottom() name the last pixel inside, one less than left plus width. For a
    // free area of 1920 x 1080 at the origin they are 1919 and 1079, which puts the window at
    // (1579, 917).
    EXPECT_EQ(window.pos(), QPoint(area.right() - 320 - 20, area.bottom() - 142 - 20));
}

// One state of the window and what it must look like when entered from a fresh, hidden window. The
// enter member is a plain function pointer, so the lambdas in the table cannot capture anything.
struct StateCase {
    const char* name;
    void (*enter)(StatusWindow&);
    QString text;
    QString style;
    // One flag stands for the pulse, the waveform and the diagnostics timer, because the three
    // start and stop together.
    bool animating;
    // Recording is the one state in the table that brings up a hidden window. The others change
    // the label and leave the window hidden.
    bool shown_from_hidden;
};

// GoogleTest finds this overload by the type of its argument and uses it in failure messages,
// where it would otherwise print the raw bytes of the struct.
void PrintTo(const StateCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusWindowStateTest : public ::testing::TestWithParam<StateCase> {};

// Each case builds its own window, so visibility and timers come from the one state entered and
// not from a state before it.
TEST_P(StatusWindowStateTest, ShowsItsTextStyleAnimationsAndVisibility) {
    const StateCase& state = GetParam();
    StatusWindow window;
    state.enter(window);
    EXPECT_EQ(window.status_label->text(), state.text);
    EXPECT_EQ(window.status_label->styleSheet(), state.style);
    EXPECT_EQ(window.pulse->is_active(), state.animating);
    EXPECT_EQ(window.waveform->is_active(), state.animating);
    EXPECT_EQ(window.diag_timer().isActive(), state.animating);
    EXPECT_EQ(window.isVisible(), state.shown_from_hidden);
}

// The lambda at the end turns each case's name into part of the test's name. The names must
// therefore be unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryState, StatusWindowStateTest,
    ::testing::Values(
        StateCase{"recording", [](StatusWindow& w) { w.set_recording(); },
                  QStringLiteral("録音中..."), QStringLiteral("color: #ff6b6b; font-weight: 600;"),
                  true, true},
        StateCase{"processing", [](StatusWindow& w) { w.set_processing(); },
                  QStringLiteral("処理中..."), QStringLiteral("color: #ffcc00; font-weight: 600;"),
                  false, false},
        StateCase{"done", [](StatusWindow& w) { w.set_done(QStringLiteral("こんにちは")); },
                  QStringLiteral("完了: こんにちは"),
                  QStringLiteral("color: #4ade80; font-weight: 600;"), false, false},
        StateCase{"error", [](StatusWindow& w) { w.set_error(QStringLiteral("接続できません")); },
                  QStringLiteral("エラー: 接続できません"),
                  QStringLiteral("color: #ff6b6b; font-weight: 600;"), false, false},
        StateCase{"idle", [](StatusWindow& w) { w.set_idle(); }, QStringLiteral("待機中"),
                  QStringLiteral("color: rgba(255, 255, 255, 0.8); font-weight: 500;"), false,
                  false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusWindowTest, LaterStatesStopTheRecordingAnimationsAndKeepTheWindowShown) {
    StatusWindow window;
    // Recording comes first because it shows the window and starts the animations. The table above
    // enters processing from a hidden window, so it cannot tell "leaves it shown" from "hides it".
    window.set_recording();
    window.set_processing();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.pulse->is_active());
    EXPECT_FALSE(window.waveform->is_active());
    EXPECT_FALSE(window.diag_timer().isActive());
}

// A text given to the window and what the label's text must then be. This is the label's stored
// text; how it is shortened again when drawn is tested further down.
struct CutCase {
    const char* name;
    bool done;  // set_done, else set_error
    QString input;
    QString shown;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusWindowCutTest : public ::testing::TestWithParam<CutCase> {};

// Only the preview of a finished take is cut at a character count. The message of an error goes
// into the label whole.
TEST_P(StatusWindowCutTest, CutsTheTextAtThirtyCharacters) {
    const CutCase& cut = GetParam();
    StatusWindow window;
    if (cut.done) {
        window.set_done(cut.input);
    } else {
        window.set_error(cut.input);
    }
    EXPECT_EQ(window.status_label->text(), cut.shown);
}

// The first two cases stand on either side of the limit. With 30 characters nothing is cut; with
// 31 the last one, "い", is dropped and three ASCII dots are added, so 31 characters in give 33 out
// after the prefix. These dots differ from the single "…" character the drawing uses.
INSTANTIATE_TEST_SUITE_P(
    PreviewsAndMessages, StatusWindowCutTest,
    ::testing::Values(
        CutCase{"a_preview_of_30_characters_is_whole", true, repeat(QStringLiteral("あ"), 30),
                QStringLiteral("完了: ") + repeat(QStringLiteral("あ"), 30)},
        CutCase{
            "a_preview_of_31_characters_is_cut_with_an_ellipsis", true,
            repeat(QStringLiteral("あ"), 30) + QStringLiteral("い"),
            QStringLiteral("完了: ") + repeat(QStringLiteral("あ"), 30) + QStringLiteral("...")},
        // Characters outside the basic plane count once, not as two UTF-16 units.
        CutCase{"characters_beyond_the_basic_plane_count_once", true,
                repeat(QStringLiteral("𠮷"), 30),
                QStringLiteral("完了: ") + repeat(QStringLiteral("𠮷"), 30)},
        CutCase{"an_empty_preview_reads_done", true, QString(), QStringLiteral("完了")},
        // The reason of a service error follows "Error code: 401 - ": a cut at a character count
        // would drop it. The drawing shortens the message instead (below).
        CutCase{"a_40_character_error_is_kept_whole", false,
                repeat(QStringLiteral("エ"), 30) + repeat(QStringLiteral("x"), 10),
                QStringLiteral("エラー: ") + repeat(QStringLiteral("エ"), 30) +
                    repeat(QStringLiteral("x"), 10)}),
    [](const auto& info) { return std::string(info.param.name); });

// What the user sees: a text wider than the window is drawn cut with "…" (never clipped at the
// edge without a mark), the window's tooltip holds the whole text, and an error takes a second
// line so the service's reason stays readable.
// The shipped stylesheet, so the texts are measured in the size the user sees.
class StatusWindowDrawingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
        // A fatal failure in SetUp() makes GoogleTest skip the test's body, so no text is measured
        // in the wrong size.
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    }
    // The stylesheet belongs to the application and not to one window. Left in place, it would
    // change the sizes and looks that later tests in the same process see.
    void TearDown() override { qApp->setStyleSheet(QString()); }
};

TEST_F(StatusWindowDrawingTest, TextsWiderThanTheWindowAreDrawnCutAndWholeInTheTooltip) {
    StatusWindow window;
    // The window has to be shown before anything is measured, since the layout gives the label its
    // real width only then.
    window.show();
    const QString preview = QStringLiteral(
        "本日の会議は午後三時から第二会議室で行います。資料は事前に共有してください。");
    // The preview has 38 characters, so it is shortened twice: set_done() keeps 30 of them for the
    // label, and the drawing cuts that text again to the label's width. The tooltip below still
    // has to hold all 38.
    window.set_done(preview);
    // Lets the event loop run, so that pending layout and paint work is done before the drawn
    // lines are read.
    QTest::qWait(10);
    const int width = window.status_label->contentsRect().width();
    QStringList lines = window.status_label->displayed_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].endsWith(QChar(0x2026))) << lines[0].toStdString();
    // The character count says nothing about the width in pixels, so the drawn line is measured in
    // the label's own font.
    EXPECT_LE(window.status_label->fontMetrics().horizontalAdvance(lines[0]), width);
    EXPECT_EQ(window.toolTip(), QStringLiteral("完了: ") + preview);
    EXPECT_TRUE(window.testAttribute(Qt::WA_AlwaysShowToolTips))
        << "the window is never active, and shows its tooltip all the same";

    // As the service answers a wrong key.
    const QString message = QStringLiteral(
        "Error code: 401 - {\"error\":{\"message\":\"Invalid API Key\",\"type\":"
        "\"invalid_request_error\",\"code\":\"invalid_api_key\"}}");
    window.set_error(message);
    QTest::qWait(10);
    lines = window.status_label->displayed_lines();
    ASSERT_LE(lines.size(), StatusWindow::ERROR_LINES);
    // The phrase may be broken at one of its spaces. Joining the lines with a space makes it whole
    // again for the search.
    EXPECT_TRUE(lines.join(QLatin1Char(' ')).contains(QStringLiteral("Invalid API Key")))
        << lines.join(QLatin1Char('|')).toStdString();
    for (const QString& line : lines) {
        EXPECT_LE(window.status_label->fontMetrics().horizontalAdvance(line),
                  window.status_label->contentsRect().width());
    }
    // The tooltip puts the hint above the untouched answer, JSON included, while the label shows
    // just the message taken out of that JSON.
    EXPECT_EQ(window.toolTip(), QStringLiteral("APIキーが無効です\n") + message);

    // A new recording must also clear the tooltip, or the last take's error would still appear
    // over it.
    window.set_recording();
    EXPECT_TRUE(window.toolTip().isEmpty());
    window.hide();
}

TEST_F(StatusWindowDrawingTest, AWideDeviceNameIsShortenedAndTheLevelAlwaysShows) {
    StatusWindow window;
    // The level stands at the end of the line, so cutting the line at its end would lose it. The
    // device name has to give way in the middle, and both the start of the name and the whole
    // level must remain.
    window.set_input_info_callback([] {
        return std::optional<InputInfo>(
            InputInfo{"内蔵マイク（アナログステレオ）：ＵＳＢオーディオ機器", 1847.25, true});
    });
    window.show();
    QTest::qWait(10);
    const QStringList lines = window.input_diag_label->displayed_lines();
    ASSERT_EQ(lines.size(), 1);
    // 1847.25 lies exactly halfway between the two, so either result is accepted and the test does
    // not depend on how the formatter rounds a tie.
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" | RMS: 1847.2")) ||
                lines[0].endsWith(QStringLiteral(" | RMS: 1847.3")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("マイク: 内蔵")));
    EXPECT_LE(window.input_diag_label->fontMetrics().horizontalAdvance(lines[0]),
              window.input_diag_label->contentsRect().width());
    window.hide();
}

TEST(StatusWindowTest, AnErrorLeadsWithWhatToDoThenTheServicesOwnWords) {
    // One error message and its three effects: the label's text, the tooltip's text and whether
    // the settings button is offered.
    struct Case {
        const char* name;
        QString message;
        QString shown;
        QString tooltip;
        bool opens_settings;
    };
    const QString invalid_key = QStringLiteral(
        "Error code: 401 - {\"error\": {\"message\": \"Invalid API Key\", \"code\": 1}}");
    const QString busy = QStringLiteral(
        "Error code: 503 - {\"message\":\"\\u6df7\\u96d1\\u3057\\u3066\\u3044\\u307e"
        "\\u3059\"}");
    // With a hint, the label reads hint, line break, message, then the status code in brackets.
    // Without one it keeps the "エラー: " prefix and the code stays in front. 429, 502 and 503 share
    // the busy hint, 400 and 404 have none, and in this table 401 alone offers the settings. The
    // JSON message may sit under "error", as for 401, or at the top level, as for 503. An answer
    // with neither is shown as it is.
    const Case cases[] = {
        {"no connection", QStringLiteral("Connection error."),
         QStringLiteral("ネットワークに接続できません\nConnection error."),
         QStringLiteral("ネットワークに接続できません\nConnection error."), false},
        {"no answer in time", QStringLiteral("Request timed out."),
         QStringLiteral("サービスから応答がありません\nRequest timed out."),
         QStringLiteral("サービスから応答がありません\nRequest timed out."), false},
        {"a refused key, with the message its JSON answer carries", invalid_key,
         QStringLiteral("APIキーが無効です\nInvalid API Key (401)"),
         QStringLiteral("APIキーが無効です\n") + invalid_key, true},
        {"a busy service, its message decoded", busy,
         QStringLiteral("サービスが混雑しています\n混雑しています (503)"),
         QStringLiteral("サービスが混雑しています\n") + busy, false},
        {"too many requests", QStringLiteral("Error code: 429 - Rate limit reached"),
         QStringLiteral("サービスが混雑しています\nRate limit reached (429)"),
         QStringLiteral("サービスが混雑しています\nError code: 429 - Rate limit reached"), false},
        {"an answer that is not JSON", QStringLiteral("Error code: 502 - Bad Gateway"),
         QStringLiteral("サービスが混雑しています\nBad Gateway (502)"),
         QStringLiteral("サービスが混雑しています\nError code: 502 - Bad Gateway"), false},
        {"a bad request has no hint, and JSON without a message stays",
         QStringLiteral("Error code: 400 - {\"detail\":\"x\"}"),
         QStringLiteral("エラー: Error code: 400 - {\"detail\":\"x\"}"),
         QStringLiteral("エラー: Error code: 400 - {\"detail\":\"x\"}"), false},
        {"a message without a hint keeps its JSON message",
         QStringLiteral("Error code: 404 - {\"error\":{\"message\":\"no such model\"}}"),
         QStringLiteral("エラー: Error code: 404 - no such model"),
         QStringLiteral("エラー: Error code: 404 - {\"error\":{\"message\":\"no such model\"}}"),
         false},
        {"other failures stay", QStringLiteral("マイクが見つかりません"),
         QStringLiteral("エラー: マイクが見つかりません"),
         QStringLiteral("エラー: マイクが見つかりません"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusWindow window;
        int settings_opened = 0;
        window.on_open_settings_requested = [&] { ++settings_opened; };
        window.set_error(c.message);
        EXPECT_EQ(window.status_label->text(), c.shown);
        EXPECT_EQ(window.toolTip(), c.tooltip) << "the whole answer";
        EXPECT_EQ(window.settings_offered(), c.opens_settings);
        // The window is still hidden here, because an error does not show it, so isVisible() would
        // be false for every child. isHidden() tells whether the button itself was hidden.
        EXPECT_EQ(!window.settings_button->isHidden(), c.opens_settings);
        if (c.opens_settings) {
            // click() works on a button that is not on the screen, so the path from the button to
            // the callback can be tested without showing the window.
            window.settings_button->click();
            EXPECT_EQ(settings_opened, 1);
        }
    }
}

TEST(StatusWindowTest, TextsFromTheServiceAndTheSystemAreShownAsPlainText) {
    const QString markup =
        QStringLiteral("<b>太字</b><img src=\"/usr/share/pixmaps/debian-logo.png\">");
    // An answer without a status code: shown as it came, after the state's word.
    const QString body = QStringLiteral("<html><body><h1>Internal</h1> error</body></html>");
    StatusWindow window;
    window.set_engine_info(QStringLiteral("<i>my-model</i>.bin"));
    window.set_done(markup);
    // Text with tags is compared by what the tooltip shows, since the stored string may have to be
    // escaped to appear literally. The texts in the table above contain no tags and are compared
    // with toolTip() directly.
    EXPECT_EQ(testing::shown_tooltip(window.toolTip()), QStringLiteral("完了: ") + markup);
    window.set_error(body);
    EXPECT_EQ(window.status_label->text(), QStringLiteral("エラー: ") + body);
    EXPECT_EQ(testing::shown_tooltip(window.toolTip()), QStringLiteral("エラー: ") + body);
    // A QLabel guesses by default whether its text is rich text, and tags from a service or a file
    // name would then be rendered. Going through all labels also covers the engine name set above
    // and any label added later.
    for (const QLabel* label : window.findChildren<QLabel*>()) {
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
}

TEST(PlainTooltipTest, ShowsEveryTextCharacterForCharacter) {
    // Each text could go wrong in its own way: tags could be rendered, a line break inside markup
    // could shrink to a space, and "&amp;" could turn into "&". The empty text has to stay empty.
    const QString cases[] = {
        QString(),
        QStringLiteral("完了: 今日は晴れ。"),
        QStringLiteral("<b>太字</b>"),
        QStringLiteral("Error code: 500 - <html><body><h1>Internal</h1></body></html>"),
        QStringLiteral("<p>一行目\n二行目 &amp; &lt;三&gt;</p>"),
    };
    for (const QString& text : cases) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(testing::shown_tooltip(plain_tooltip(text)), text);
    }
}

TEST(StatusWindowTest, TheSettingsOfferSitsBesideAResendOfferAndGoesWithTheErrorState) {
    StatusWindow window;
    QStringList resent;
    window.on_resend_requested = [&](const QString& record) { resent.append(record); };
    window.set_error(QStringLiteral("Error code: 401 - Invalid API Key"));
    // The resend offer comes after set_error() and must not push out the settings offer that the
    // 401 has just made. The string given here is what the callback receives when the button is
    // clicked.
    window.offer_resend(QStringLiteral("take-1"));
    EXPECT_FALSE(window.settings_button->isHidden());
    EXPECT_FALSE(window.resend_button->isHidden());
    window.resend_button->click();
    EXPECT_EQ(resent, QStringList{QStringLiteral("take-1")});

    // Enters the error state afresh, so the checks after set_done() do not depend on what the
    // click on the resend button changed.
    window.set_error(QStringLiteral("Error code: 401 - Invalid API Key"));
    window.set_done(QStringLiteral("ok"));
    EXPECT_FALSE(window.settings_offered()) << "a later state withdraws the offer";
    EXPECT_TRUE(window.settings_button->isHidden());
}

TEST_F(StatusWindowDrawingTest, AnErrorsHintTakesTheFirstLineAndTheServicesWordsTheSecond) {
    StatusWindow window;
    window.show();
    const struct {
        QString message;
        QStringList lines;
    } cases[] = {
        {QStringLiteral("Connection error."),
         {QStringLiteral("ネットワークに接続できません"), QStringLiteral("Connection error.")}},
        {QStringLiteral("Error code: 401 - {\"error\":{\"message\":\"Invalid API Key\"}}"),
         {QStringLiteral("APIキーが無効です"), QStringLiteral("Invalid API Key (401)")}},
    };
    // One window serves both cases, so the second also shows that the lines of the first are
    // replaced. Both parts are short enough to fit, which means the break between them comes from
    // the line break in the text and not from wrapping.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        window.set_error(c.message);
        QTest::qWait(10);
        EXPECT_EQ(window.status_label->displayed_lines(), c.lines);
    }
    window.hide();
}

// Without a compositing manager the see-through corners reach the screen black.
TEST(StatusWindowTest, WithoutACompositorThePanelFillsAnOpaqueWindow) {
    // The override has to be in place while the window is built. It is withdrawn right afterwards,
    // before the checks, so the window must keep the choice it was built with and later tests are
    // not affected.
    force_translucent_windows(false);
    StatusWindow opaque;
    force_translucent_windows(std::nullopt);
    EXPECT_FALSE(opaque.translucent());
    EXPECT_FALSE(opaque.testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(opaque.property(OPAQUE_PROPERTY), QVariant(true));
    // The window and its panel have the same object name. findChild() does not consider the object
    // it is called on, so this finds the panel.
    auto* panel = opaque.findChild<QFrame*>(QStringLiteral("StatusWindow"));
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->property(OPAQUE_PROPERTY), QVariant(true));
    EXPECT_EQ(opaque.layout()->contentsMargins(), QMargins()) << "no see-through margin";
    EXPECT_EQ(panel->graphicsEffect(), nullptr) << "no shadow drawn into nothing";

    force_translucent_windows(true);
    StatusWindow translucent;
    force_translucent_windows(std::nullopt);
    EXPECT_TRUE(translucent.testAttribute(Qt::WA_TranslucentBackground));
    // An invalid QVariant means the property was never set, which is not the same as being set to
    // false.
    EXPECT_FALSE(translucent.property(OPAQUE_PROPERTY).isValid());
}

// The translucent window paints the panel's shadow itself, once made, beneath the panel.
TEST(StatusWindowTest, TheTranslucentPanelCastsItsShadowDownwards) {
    force_translucent_windows(true);
    StatusWindow window;
    force_translucent_windows(std::nullopt);
    auto* panel = window.findChild<QFrame*>(QStringLiteral("StatusWindow"));
    ASSERT_NE(panel, nullptr);
    // Gives the panel a background and rounded corners of its own, so the test does not depend on
    // the shipped stylesheet being loaded.
    panel->setStyleSheet(QStringLiteral(
        "QFrame#StatusWindow { background-color: rgba(22, 22, 40, 0.92); border-radius: 14px; }"));
    window.set_recording();
    // The shadow is looked at after the window has reached the screen, and the test stops here if
    // it never does.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    const QImage& shadow = window.panel_shadow();
    ASSERT_FALSE(shadow.isNull());
    EXPECT_EQ(panel->graphicsEffect(), nullptr) << "no effect blurs the panel for every frame";

    const int middle = panel->geometry().center().x();
    // QRect::bottom() and top() are the panel's own last and first rows. Two pixels further are
    // the second rows outside it, at the same distance on both sides. A shadow without an offset
    // would be equally strong in both.
    const int below = panel->geometry().bottom() + 2;
    const int above = panel->geometry().top() - 2;
    EXPECT_GT(qAlpha(shadow.pixel(middle, below)), 10);
    EXPECT_GT(qAlpha(shadow.pixel(middle, below)), qAlpha(shadow.pixel(middle, above)))
        << "the shadow falls four pixels down";
    // The panel does not reach this row, so the alpha in the grabbed picture has to come from the
    // shadow. This shows that the image is really painted and not just prepared.
    EXPECT_GT(qAlpha(window.grab().toImage().pixel(middle, below)), 10)
        << "the window shows it where nothing else is drawn";
    window.set_processing();
    window.hide();
}

TEST(StatusWindowTest, ErrorWithoutAMessageSaysError) {
    StatusWindow window;
    window.set_error();
    // The first word is the state's prefix and the second is the message used when none is given.
    EXPECT_EQ(window.status_label->text(), QStringLiteral("エラー: エラー"));
}

TEST(StatusWindowTest, DoneWithoutAPreviewSaysDone) {
    StatusWindow window;
    window.set_done();
    // Without a preview the colon goes too, so the label does not end in "完了: ".
    EXPECT_EQ(window.status_label->text(), QStringLiteral("完了"));
}

// Hides are QTimers; shortening a pending one lets the test see it fire without waiting seconds.
void fire_soon(QTimer* timer) {
    // Changing the interval of a running QTimer starts its countdown again with the new value, so
    // it fires about a millisecond from now. Tests that check the original delay have to read
    // interval() before calling this.
    timer->setInterval(1);
}

TEST(StatusWindowHideTest, DoneHidesTwoSecondsLater) {
    StatusWindow window;
    // The window has to be shown first, and set_done() does not do that. On a hidden window the
    // wait below would succeed at once and prove nothing.
    window.set_recording();
    window.set_done(QStringLiteral("テスト"));
    ASSERT_EQ(window.pending_hides().size(), 1u);
    QTimer* hide = window.pending_hides().front();
    EXPECT_EQ(hide->interval(), 2000);
    EXPECT_TRUE(hide->isSingleShot());
    EXPECT_TRUE(window.isVisible());
    fire_soon(hide);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 1000));
    // The list holds the hides still to come, so one that has fired must leave it.
    EXPECT_TRUE(window.pending_hides().empty());
}

TEST(StatusWindowHideTest, ErrorHidesThreeSecondsLater) {
    StatusWindow window;
    window.set_recording();
    window.set_error(QStringLiteral("失敗"));
    ASSERT_EQ(window.pending_hides().size(), 1u);
    QTimer* hide = window.pending_hides().front();
    // An error stays a second longer than a finished take.
    EXPECT_EQ(hide->interval(), 3000);
    fire_soon(hide);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 1000));
}

TEST(StatusWindowHideTest, ErrorOnAHiddenWindowChangesOnlyTheLabel) {
    StatusWindow window;
    window.set_error(QStringLiteral("マイクがありません"));
    EXPECT_FALSE(window.isVisible());
    // A hide is queued even though the window is already hidden. Its firing must neither show the
    // window nor touch the label.
    fire_soon(window.pending_hides().front());
    QTest::qWait(20);
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(window.status_label->text(), QStringLiteral("エラー: マイクがありません"));
}

// Each finished or failed state queues its own hide, and processing neither adds nor removes one.
// The list keeps them in the order they were made: 2000 ms from set_done(), then 3000 ms from
// set_error(). The later error does not put off the earlier hide.
TEST(StatusWindowHideTest, LaterStatesDoNotMoveAnEarlierHide) {
    StatusWindow window;
    window.set_done(QStringLiteral("a"));
    window.set_processing();
    window.set_error(QStringLiteral("b"));
    const auto hides = window.pending_hides();
    ASSERT_EQ(hides.size(), 2u);
    EXPECT_EQ(hides[0]->interval(), 2000);
    EXPECT_EQ(hides[1]->interval(), 3000);
}

TEST(StatusWindowHideTest, ANewRecordingWithdrawsPendingHides) {
    StatusWindow window;
    window.set_recording();
    window.set_done(QStringLiteral("前の文"));
    window.set_error(QStringLiteral("前のエラー"));
    ASSERT_EQ(window.pending_hides().size(), 2u);
    // Hides left from the last take have to go here. Otherwise the one from set_done() would hide
    // the window about two seconds into the new recording.
    window.set_recording();
    EXPECT_TRUE(window.pending_hides().empty());
    QTest::qWait(50);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.status_label->text(), QStringLiteral("録音中..."));
}

TEST(StatusWindowHideTest, AHideWithARealShortDelayHidesTheWindow) {
    // The whole path through the event loop, on a real (shortened) timer.
    StatusWindow window;
    window.set_recording();
    window.set_done();
    QTimer* hide = window.pending_hides().front();
    // Restarts the same timer with 100 ms in place of its two seconds. The check after 30 ms shows
    // that the window does not vanish early, and the generous limit below allows for a slow
    // machine.
    hide->start(100);
    QTest::qWait(30);
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }, 2000));
}

// What the input source reports and the line it must give. A report can be missing as a whole, or
// have no device or no level.
struct DiagCase {
    const char* name;
    std::optional<InputInfo> report;
    QString line;
};

void PrintTo(const DiagCase& c, std::ostream* os) {
    *os << c.name;
}

class StatusWindowDiagTest : public ::testing::TestWithParam<DiagCase> {};

TEST_P(StatusWindowDiagTest, WritesDeviceAndLevel) {
    const DiagCase& diag = GetParam();
    StatusWindow window;
    // Setting the callback writes the line straight away, so no recording is needed to see the
    // result.
    window.set_input_info_callback([&] { return diag.report; });
    EXPECT_EQ(window.input_diag_label->text(), diag.line);
}

// Names are cut after 24 characters, counted as characters and not as UTF-8 bytes: the Japanese
// name has 25 characters in 75 bytes and loses one. "default" and its resolved forms read as the
// default microphone, with a device in brackets only when it says something more, as for "USB
// Mic". The bare name "pulse" is kept, while "default -> pulse" counts as the default. A missing
// level reads 0.0.
INSTANTIATE_TEST_SUITE_P(
    Reports, StatusWindowDiagTest,
    ::testing::Values(
        DiagCase{"a_24_character_device_is_whole", InputInfo{std::string(24, 'd'), 12.0, true},
                 QStringLiteral("マイク: ") + QString(24, QLatin1Char('d')) +
                     QStringLiteral(" | RMS: 12.0")},
        DiagCase{"a_25_character_device_is_cut_with_an_ellipsis",
                 InputInfo{std::string(24, 'd') + "e", 0.0, true},
                 QStringLiteral("マイク: ") + QString(24, QLatin1Char('d')) +
                     QStringLiteral("... | RMS: 0.0")},
        DiagCase{"device_length_counts_characters",
                 InputInfo{"マイク配列マイク配列マイク配列マイク配列マイク配列", 1.0, false},
                 QStringLiteral(
                     "マイク: マイク配列マイク配列マイク配列マイク配列マイク配... | RMS: 1.0")},
        DiagCase{"the_level_has_one_decimal", InputInfo{"USB Mic", 123.456, true},
                 QStringLiteral("マイク: USB Mic | RMS: 123.5")},
        DiagCase{"a_missing_device_reads_default", InputInfo{std::nullopt, 3.0, false},
                 QStringLiteral("マイク: 既定のマイク | RMS: 3.0")},
        DiagCase{"an_empty_device_reads_default", InputInfo{std::string(), 3.0, false},
                 QStringLiteral("マイク: 既定のマイク | RMS: 3.0")},
        DiagCase{"the_default_before_the_first_take", InputInfo{"default", 3.0, false},
                 QStringLiteral("マイク: 既定のマイク | RMS: 3.0")},
        DiagCase{"the_default_on_the_sound_servers_own_device",
                 InputInfo{"default -> default", 3.0, true},
                 QStringLiteral("マイク: 既定のマイク | RMS: 3.0")},
        DiagCase{"the_default_on_pulse", InputInfo{"default -> pulse", 3.0, true},
                 QStringLiteral("マイク: 既定のマイク | RMS: 3.0")},
        DiagCase{"an_unresolved_default", InputInfo{"default (unresolved)", 3.0, true},
                 QStringLiteral("マイク: 既定のマイク | RMS: 3.0")},
        DiagCase{"the_default_on_a_named_device", InputInfo{"default -> USB Mic", 3.0, true},
                 QStringLiteral("マイク: 既定のマイク (USB Mic) | RMS: 3.0")},
        DiagCase{"a_missing_level_reads_zero", InputInfo{"pulse", std::nullopt, false},
                 QStringLiteral("マイク: pulse | RMS: 0.0")},
        DiagCase{"no_report_counts_as_an_empty_one", std::nullopt,
                 QStringLiteral("マイク: 既定のマイク | RMS: 0.0")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusWindowDiagRefreshTest, TheDoneStateDropsTheLevelAndTheNextRecordingShowsItAgain) {
    StatusWindow window;
    window.set_input_info_callback([] {
        return std::optional<InputInfo>(InputInfo{"default -> default", 812.0, false});
    });
    window.set_recording();
    EXPECT_EQ(window.input_diag_label->text(), QStringLiteral("マイク: 既定のマイク | RMS: 812.0"));
    window.set_processing();
    // The source still reports 812.0, so the level vanishes because of the state and not for want
    // of a value. The device name stays on the line.
    window.set_done(QStringLiteral("こんにちは"));
    EXPECT_EQ(window.input_diag_label->text(), QStringLiteral("マイク: 既定のマイク"));
    window.set_recording();
    EXPECT_EQ(window.input_diag_label->text(), QStringLiteral("マイク: 既定のマイク | RMS: 812.0"));
    window.hide();
}

TEST(StatusWindowDiagRefreshTest, AFailingSourceKeepsTheLastLine) {
    StatusWindow window;
    bool fail = false;
    window.set_input_info_callback([&]() -> std::optional<InputInfo> {
        if (fail) {
            throw std::runtime_error("device gone");
        }
        return InputInfo{"pulse", 5.0, true};
    });
    // Read while the source still works, so there is a real line that the failing refresh could
    // spoil.
    const QString before = window.input_diag_label->text();
    fail = true;
    // Refreshes at once, and the callback throws. The exception must not get out of
    // set_recording(), and the timer has to keep running so that a source that recovers is shown
    // again.
    window.set_recording();
    EXPECT_EQ(window.input_diag_label->text(), before);
    EXPECT_TRUE(window.diag_timer().isActive());
}

TEST(StatusWindowDiagRefreshTest, RecordingRefreshesAtOnceThenEveryQuarterSecond) {
    StatusWindow window;
    int calls = 0;
    window.set_input_info_callback([&]() -> std::optional<InputInfo> {
        ++calls;
        return InputInfo{"pulse", static_cast<double>(calls), true};
    });
    // Setting the callback already calls it, so the counting starts from here. Recording must add
    // exactly one call at once, and the next has to come from the timer.
    const int after_setting = calls;
    window.set_recording();
    EXPECT_EQ(calls, after_setting + 1);
    EXPECT_EQ(window.diag_timer().interval(), 250);
    EXPECT_TRUE(QTest::qWaitFor([&] { return calls >= after_setting + 2; }, 2000));
    window.set_processing();
    const int stopped_at = calls;
    // Longer than the 250 ms interval, so a timer left running would have called the source at
    // least once more.
    QTest::qWait(300);
    EXPECT_EQ(calls, stopped_at);
}

TEST(StatusWindowDiagRefreshTest, WithoutASourceTheLineKeepsItsPlaceholder) {
    StatusWindow window;
    window.set_recording();
    // Called directly because no tick of the timer is waited for. A refresh without a callback has
    // to leave the line alone and not write an empty report such as "RMS: 0.0".
    window._refresh_input_diag();
    EXPECT_EQ(window.input_diag_label->text(), QStringLiteral("マイク: - | RMS: -"));
}

TEST(StatusWindowTest, ShowsTheEngineName) {
    StatusWindow window;
    window.set_engine_info(QStringLiteral("Groq Whisper"));
    EXPECT_EQ(window.engine_label->text(), QStringLiteral("Groq Whisper"));
}

}  // namespace
}  // namespace mirelo
