// The history window over a real history in a private folder: its rows, newest first, and what
// their buttons do; the questions before a failed take or everything is deleted; texts from the
// service shown as plain text.
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "../history/history_test_support.h"
#include "support/fake_settings.h"
#include "support/shown_text.h"
#include "ui/desktop/translucency.h"
#include "ui/history_window.h"

namespace mirelo {
namespace {

namespace fs = std::filesystem;
using testing::shown_tooltip;

// Fills a real HistoryStore in a temporary folder, opens a HistoryWindow over it, clicks the
// window's buttons and checks both the widgets and the store. The window gets three callbacks from
// the fixture, which note a resend, a delete-all question or a single-delete question in members
// and answer at once, so no dialog appears. Tests mostly create and mark their takes before
// make_window(), since the window fills its rows from the store; the one that adds a take later
// calls refresh(). The callbacks capture the fixture, so a window must not outlive its test.
class HistoryWindowTest : public ::testing::Test {
  protected:
    HistoryWindowTest() : history_(folder_.path(), settings_) { history_.load(); }

    // The confirm answer is copied into the window's callback and stays fixed for that window,
    // while delete_answer_ is read through the fixture at each click and can change while the
    // window is open.
    std::unique_ptr<HistoryWindow> make_window(bool confirm = true) {
        return std::make_unique<HistoryWindow>(
            history_,
            [this](const std::string& id, platform::FocusTarget target) {
                resent_.push_back({id, target});
            },
            [this, confirm](QWidget*) {
                ++questions_;
                return confirm;
            },
            [this](QWidget*, const HistoryRecord& record) {
                delete_questions_.push_back(record.id);
                return delete_answer_;
            });
    }
    // Keeps a take and returns its id. It counts as still being sent until the test marks it done
    // or failed. A larger second_offset means a newer take: offsets 0, 1 and 2 come out as rows 2,
    // 1 and 0.
    std::string take(double seconds, int second_offset) {
        TakeInfo info{seconds, "Mic", "Engine"};
        // Takes of one test are made almost at the same moment, so whole seconds are added to give
        // them distinct end times and a certain order.
        info.ended_at = std::chrono::system_clock::now() + std::chrono::seconds(second_offset);
        // The recording is the same for every take; the length a row shows comes from info, as the
        // 3.4 and 1.0 second rows prove.
        return history_.keep(testing::sample_wav(100), info);
    }

    // The order of these members matters: history_ is constructed from folder_ and settings_, so
    // both must come before it, and they are destroyed after it.
    testing::TempFolder folder_;
    testing::FakeSettings settings_;
    HistoryStore history_;
    std::vector<std::pair<std::string, platform::FocusTarget>> resent_;
    // Counts the delete-all question; questions about a single record go to delete_questions_.
    int questions_ = 0;
    std::vector<std::string> delete_questions_;  // the records a delete asked about
    bool delete_answer_ = true;
};

TEST_F(HistoryWindowTest, AnEmptyHistorySaysSo) {
    auto window = make_window();
    EXPECT_TRUE(window->rows().empty());
    // The window was never shown, so isVisible() would be false for every child. isHidden() tells
    // whether the label itself was hidden.
    EXPECT_FALSE(window->empty_label->isHidden());
    EXPECT_EQ(window->count_label->text(), QStringLiteral("0 件"));
    EXPECT_FALSE(window->clear_all_btn->isEnabled());
    EXPECT_EQ(window->size(), QSize(640, 540));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
}

TEST_F(HistoryWindowTest, RowsShowTheNewestFirstWithTheirStateAndButtons) {
    const std::string done = take(2.0, 0);
    history_.mark_done(done, "今日は晴れ。");
    const std::string failed = take(3.4, 1);
    history_.mark_failed(failed, "Error code: 503 - Service Unavailable");
    // Left unmarked on purpose, which gives the row in the sending state.
    const std::string pending = take(1.0, 2);

    auto window = make_window();
    ASSERT_EQ(window->rows().size(), 3u);
    const auto& rows = window->rows();
    EXPECT_EQ(rows[0].id, pending);
    EXPECT_EQ(rows[1].id, failed);
    EXPECT_EQ(rows[2].id, done);

    // One entry per row, newest first. The copy button stays in place and is merely disabled,
    // while the resend button is hidden, so the two flags are compared in different ways.
    struct Expected {
        QString status;
        QString text;
        QString length;
        bool copy;
        bool resend;
    };
    const Expected expected[] = {
        {QStringLiteral("送信中"), QString(), QStringLiteral("1.0 秒"), false, false},
        {QStringLiteral("失敗"),
         QStringLiteral("サービスが混雑しています Error code: 503 - Service Unavailable"),
         QStringLiteral("3.4 秒"), false, true},
        {QStringLiteral("完了"), QStringLiteral("今日は晴れ。"), QStringLiteral("2.0 秒"), true,
         false},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].status_label->text(), expected[i].status);
        EXPECT_EQ(rows[i].text_label->text(), expected[i].text);
        EXPECT_EQ(rows[i].length_label->text(), expected[i].length);
        EXPECT_EQ(rows[i].copy_btn->isEnabled(), expected[i].copy);
        EXPECT_EQ(!rows[i].resend_btn->isHidden(), expected[i].resend);
        // The time depends on the clock, so its shape is checked and not its value. MatchesRegex
        // must match the whole text, so anything extra around it fails.
        EXPECT_THAT(rows[i].time_label->text().toStdString(),
                    ::testing::MatchesRegex("[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}"));
    }
    EXPECT_EQ(window->count_label->text(), QStringLiteral("3 件"));
    EXPECT_TRUE(window->empty_label->isHidden());
}

TEST_F(HistoryWindowTest, AFailedTakeShowsWhatToDoAndTheServicesDecodedMessage) {
    const std::string id = take(2.0, 0);
    // As the service answers: JSON, its Japanese message in \u escapes.
    history_.mark_failed(id,
                         "Error code: 503 - {\"error\":{\"message\":\"\\u6df7\\u96d1"
                         "\\u3057\\u3066\\u3044\\u307e\\u3059\"}}");
    auto window = make_window();
    const HistoryWindow::Row& row = window->rows().at(0);
    EXPECT_EQ(row.text_label->text(),
              QStringLiteral("サービスが混雑しています Error code: 503 - 混雑しています"));
    // The tooltip keeps the advice and the error on separate lines; the label joins them with a
    // space.
    EXPECT_EQ(row.text_label->toolTip(),
              QStringLiteral("サービスが混雑しています\nError code: 503 - 混雑しています"));
}

TEST_F(HistoryWindowTest, EscapeClosesTheWindow) {
    auto window = make_window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // The key goes to a child button, not to the window, so Escape has to work from inside the
    // window as well.
    QTest::keyClick(window->clear_all_btn, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->close_btn->focusPolicy(), Qt::NoFocus) << "the title bar's X is no stop";
}

// With the shipped stylesheet: a disabled button that looks like the enabled one invites a
// click that does nothing.
TEST_F(HistoryWindowTest, DeleteAllLooksDisabledWithNothingToDelete) {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    auto window = make_window();
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ASSERT_FALSE(window->clear_all_btn->isEnabled());
    // Read while nothing can be deleted, from the Disabled colour group; the colour compared with
    // it below comes from the Active group once the button is enabled.
    const QColor disabled_text =
        window->clear_all_btn->palette().color(QPalette::Disabled, QPalette::ButtonText);
    const QImage disabled = window->clear_all_btn->grab().toImage();

    // The window already exists, so the new take must be brought in with refresh(), which also
    // enables the button.
    take(1.0, 0);
    window->refresh();
    ASSERT_TRUE(window->clear_all_btn->isEnabled());
    const QColor enabled_text =
        window->clear_all_btn->palette().color(QPalette::Active, QPalette::ButtonText);
    // The pictures prove that the button as a whole looks different; the two palette colours prove
    // that its text does.
    EXPECT_NE(window->clear_all_btn->grab().toImage(), disabled);
    EXPECT_NE(disabled_text, enabled_text);
    EXPECT_LT(disabled_text.alphaF(), 0.5) << "greyed out like the other disabled buttons";
    window->hide();
    // The stylesheet belongs to the application, not to the window, and would otherwise carry over
    // into later tests.
    qApp->setStyleSheet(QString());
}

// Without a compositing manager the see-through corners showed black; with one, the window
// behind showed through the list. Opaque and square without, rounded with an opaque panel with.
TEST_F(HistoryWindowTest, CornersAndListFollowTheCompositor) {
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromUtf8(file.readAll()));
    take(1.0, 0);
    for (const bool compositor : {true, false}) {
        // Forced before the window is made, because the window is expected to have the matching
        // attribute from the start. Each turn of the loop therefore builds a new window.
        force_translucent_windows(compositor);
        auto window = make_window();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(50);
        EXPECT_EQ(window->testAttribute(Qt::WA_TranslucentBackground), compositor);
        // Converted to a format with an alpha channel, since the checks below read the opacity of
        // single pixels.
        const QImage picture = window->grab().toImage().convertToFormat(QImage::Format_ARGB32);
        const QColor list = picture.pixelColor(picture.width() / 2, picture.height() / 2);
        EXPECT_EQ(list.alpha(), 255) << "compositor " << compositor << ": the list is opaque";
        // One pixel in from the top left edge: near enough to the corner to lie outside a rounded
        // panel, but inside a square one.
        const QColor corner = picture.pixelColor(1, 1);
        if (compositor) {
            EXPECT_LT(corner.alpha(), 255) << "a rounded corner";
        } else {
            EXPECT_EQ(corner.alpha(), 255);
            // Pure black adds up to 0, so one channel above zero is enough to pass.
            EXPECT_GT(corner.red() + corner.green() + corner.blue(), 0)
                << "the panel's colour, not black";
        }
        window->hide();
    }
    // Takes back the forced answer so that later tests do not inherit it.
    force_translucent_windows(std::nullopt);
    qApp->setStyleSheet(QString());
}

TEST_F(HistoryWindowTest, ALongTextShowsItsStartAndWrapsInsideItsCard) {
    const std::string id = take(9.0, 0);
    QString long_text;
    // Each piece has five characters with its line break, so the text is 150 long, more than the
    // preview shows.
    for (int i = 0; i < 30; ++i) {
        long_text += QStringLiteral("長い文。\n");
    }
    history_.mark_done(id, long_text.toStdString());
    auto window = make_window();
    const QString shown = window->rows().at(0).text_label->text();
    // Counted in code points rather than UTF-16 units; the 3 extra are the dots of the ellipsis.
    EXPECT_EQ(shown.toUcs4().size(), HistoryWindow::PREVIEW_CHARS + 3);
    EXPECT_TRUE(shown.endsWith(QStringLiteral("...")));
    EXPECT_FALSE(shown.contains(QLatin1Char('\n')));

    // Japanese has no spaces: the text must wrap rather than push the buttons out of the window.
    window->show();
    QTest::qWait(50);
    const QPushButton* del = window->rows().at(0).delete_btn;
    // The button's right edge, translated into window coordinates, must not lie beyond the
    // window's width.
    EXPECT_LE(del->mapTo(window.get(), QPoint(del->width(), 0)).x(), window->width());
    window->hide();
}

TEST_F(HistoryWindowTest, CopyResendAndDeleteActOnTheirOwnRow) {
    const std::string done = take(2.0, 0);
    history_.mark_done(done, "コピーされる文");
    // One second newer than the delivered take, so the failed one is row 0 and the delivered one
    // row 1.
    const std::string failed = take(2.0, 1);
    history_.mark_failed(failed, "Error code: 500");
    auto window = make_window();
    // An arbitrary number, which must come back unchanged as the second half of the resend
    // request.
    window->set_paste_target(42);

    window->rows().at(1).copy_btn->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("コピーされる文"));

    window->rows().at(0).resend_btn->click();
    ASSERT_EQ(resent_.size(), 1u);
    EXPECT_EQ(resent_[0].first, failed);
    EXPECT_EQ(resent_[0].second, 42u);

    // Resending left the row in place, so row 0 is still the failed take.
    window->rows().at(0).delete_btn->click();
    ASSERT_EQ(window->rows().size(), 1u);
    EXPECT_EQ(window->rows()[0].id, done);
    EXPECT_FALSE(history_.record(failed));
    // The folder is empty although the delivered take still has its record: the failed take's
    // recording went with it, and none is left of the delivered one.
    EXPECT_TRUE(fs::is_empty(folder_.path() / "recordings"));
}

TEST_F(HistoryWindowTest, AFailedTakeIsDeletedOnlyAfterAYesADeliveredOneAtOnce) {
    const std::string done = take(2.0, 0);
    history_.mark_done(done, "届いた文");
    const std::string failed = take(2.0, 1);
    history_.mark_failed(failed, "Error code: 503");
    auto window = make_window();

    // Set after the window was made; the callback reads it at the click.
    delete_answer_ = false;
    window->rows().at(0).delete_btn->click();
    EXPECT_EQ(delete_questions_, std::vector<std::string>{failed});
    EXPECT_TRUE(history_.record(failed)) << "a no keeps the take";
    EXPECT_FALSE(fs::is_empty(folder_.path() / "recordings")) << "and its recording";
    // The row must survive a no as well, because the next click uses it again.
    ASSERT_EQ(window->rows().size(), 2u);

    delete_answer_ = true;
    window->rows().at(0).delete_btn->click();
    EXPECT_EQ(delete_questions_.size(), 2u);
    EXPECT_FALSE(history_.record(failed));

    // With the failed take gone, the delivered one has moved up to row 0.
    window->rows().at(0).delete_btn->click();
    EXPECT_EQ(delete_questions_.size(), 2u) << "a delivered take goes without a question";
    EXPECT_FALSE(history_.record(done));
    EXPECT_TRUE(window->rows().empty());
}

TEST_F(HistoryWindowTest, DeletingARowKeepsTheListWhereItWas) {
    for (int i = 0; i < 20; ++i) {
        history_.mark_done(take(1.0, i), "文 " + std::to_string(i));
    }
    auto window = make_window();
    window->show();
    QTest::qWait(50);
    QScrollArea* area = window->findChild<QScrollArea*>();
    QScrollBar* bar = area->verticalScrollBar();
    // Without something to scroll, the position check at the end would hold trivially.
    ASSERT_GT(bar->maximum(), 0);
    const int middle = bar->maximum() / 2;
    bar->setValue(middle);

    // The row the user sees in the middle of the list, clicked with the mouse (which focuses it).
    const HistoryWindow::Row* clicked = nullptr;
    // Rows scrolled out above the viewport have negative positions here. The loop takes the first
    // row whose delete button lies below the upper third: in a viewport 300 high, the first one
    // past 100.
    for (const HistoryWindow::Row& row : window->rows()) {
        const QPoint at = row.delete_btn->mapTo(area->viewport(), QPoint(0, 0));
        if (at.y() > area->viewport()->height() / 3) {
            clicked = &row;
            break;
        }
    }
    ASSERT_NE(clicked, nullptr);
    // Copied before the click, because deleting changes rows() and the pointer must not be used
    // after that.
    const std::string id = clicked->id;
    // The click gives the focus to a button that is about to disappear. The focus then has to go
    // elsewhere, and a scroll area may scroll to follow it, which would move the list.
    QTest::mouseClick(clicked->delete_btn, Qt::LeftButton);
    QTest::qWait(50);

    EXPECT_FALSE(history_.record(id));
    EXPECT_EQ(window->rows().size(), 19u);
    // The exact position is expected, though the content is now one row shorter.
    EXPECT_EQ(bar->value(), middle);
    window->hide();
}

TEST_F(HistoryWindowTest, TextsFromTheServiceAreShownAsPlainText) {
    // Rich text would turn this into a bold word and an image; as plain text the tags stay
    // readable.
    const std::string markup = "<b>太字</b><img src=\"/usr/share/pixmaps/debian-logo.png\">";
    // An answer without a status code, which gets no advice before it: shown as it came.
    const std::string body = "<html><body><h1>Internal</h1> error</body></html>";
    history_.mark_done(take(1.0, 0), markup);
    history_.mark_failed(take(1.0, 1), body);
    auto window = make_window();
    ASSERT_EQ(window->rows().size(), 2u);
    // Holds references into rows(), which is fine as long as nothing in the loop refreshes the
    // window. The markup take is the older one, hence row 1.
    const struct {
        const HistoryWindow::Row& row;
        std::string text;
    } cases[] = {{window->rows()[1], markup}, {window->rows()[0], body}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.row.text_label->textFormat(), Qt::PlainText);
        EXPECT_EQ(c.row.text_label->text(), QString::fromStdString(c.text));
        // Qt tooltips have no text format to set and guess rich text from the content, so the
        // comparison is made on the text as displayed, not on the raw tooltip string.
        EXPECT_EQ(shown_tooltip(c.row.text_label->toolTip()), QString::fromStdString(c.text));
        for (const QLabel* label : c.row.card->findChildren<QLabel*>()) {
            EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
        }
    }
}

TEST_F(HistoryWindowTest, DeletingEverythingAsksFirst) {
    history_.mark_done(take(1.0, 0), "一");
    {
        // The answer is fixed per window, so the no and the yes need one window each; the scope
        // destroys the first before the second is made.
        auto window = make_window(false);
        window->clear_all_btn->click();
        EXPECT_EQ(questions_, 1);
        EXPECT_EQ(history_.records().size(), 1u) << "a no keeps everything";
    }
    auto window = make_window(true);
    window->clear_all_btn->click();
    // The counter belongs to the fixture and runs on across both windows: one question from each.
    EXPECT_EQ(questions_, 2);
    EXPECT_TRUE(history_.records().empty());
    EXPECT_TRUE(window->rows().empty());
    EXPECT_FALSE(window->empty_label->isHidden());
}

}  // namespace
}  // namespace mirelo
