// The settings window from the keyboard: Escape closes it, it opens with the focus on its first
// control (not on the title bar's X, which a Space typed at once would press), and every button
// shows where the focus is.
#include <set>

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QStyleFactory>
#include <QTest>

#include "support/settings_window_fakes.h"

namespace mirelo::testing {
namespace {

class SettingsKeyboardTest : public SettingsWindowTest {
  protected:
    std::unique_ptr<SettingsWindow> open_window() {
        auto window = make_window();
        window->show();
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        return window;
    }
};

TEST_F(SettingsKeyboardTest, OpensWithTheFocusOnTheFirstControl) {
    auto window = open_window();
    EXPECT_EQ(QApplication::focusWidget(), window->_sidebar_buttons.front());
    EXPECT_EQ(window->close_btn->focusPolicy(), Qt::NoFocus);

    // Space right after opening presses the focused control; the window stays open.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->page_stack->currentIndex(), 0);
}

TEST_F(SettingsKeyboardTest, EscapeClosesTheWindow) {
    auto window = open_window();
    QSignalSpy closed(window.get(), &SettingsWindow::closed);
    window->_switch_page(3);
    window->mic_refresh_btn->setFocus();
    QTest::keyClick(window->mic_refresh_btn, Qt::Key_Escape);
    EXPECT_EQ(closed.count(), 1);
    EXPECT_FALSE(window->isVisible());
}

TEST_F(SettingsKeyboardTest, EscapeDuringAHotkeyCaptureOnlyEndsTheCapture) {
    auto window = open_window();
    QSignalSpy closed(window.get(), &SettingsWindow::closed);
    window->hotkey_capture_btn->click();
    ASSERT_TRUE(window->_capturing_hotkey);
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, 9, 0xff1b, 0);
    QCoreApplication::sendEvent(window.get(), &escape);
    EXPECT_FALSE(window->_capturing_hotkey);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(window->isVisible());
}

// The application's style, recording for which widgets it was asked to draw its own focus
// rectangle (Qt's Windows styles draw it as a dotted box over the button's text).
class FocusRectangleRecorder : public QProxyStyle {
  public:
    explicit FocusRectangleRecorder(const QString& base, std::set<const QWidget*>& asked)
        : QProxyStyle(QStyleFactory::create(base)), asked_(asked) {}
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect) {
            asked_.insert(widget);
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }

  private:
    std::set<const QWidget*>& asked_;
};

// With the shipped stylesheet, which draws the buttons and their focus frames itself, over the
// style Linux uses and the one Windows falls back to.
TEST_F(SettingsKeyboardTest, EveryKindOfButtonShowsTheFocusInTheStylesheetsFrameOnly) {
    const QString previous_style = QApplication::style()->name();
    QFile file(QStringLiteral(MIRELO_SOURCE_DIR "/resources/style.qss"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString stylesheet = QString::fromUtf8(file.readAll());
    for (const char* style : {"Fusion", "Windows"}) {
        SCOPED_TRACE(style);
        std::set<const QWidget*> asked;
        QApplication::setStyle(new FocusRectangleRecorder(QString::fromLatin1(style), asked));
        qApp->setStyleSheet(stylesheet);
        auto window = open_window();
        struct Case {
            const char* kind;
            int page;
            QPushButton* button;
        };
        const Case cases[] = {
            {"PrimaryButton", 0, window->save_btn},
            {"SecondaryButton", 3, window->mic_refresh_btn},
            {"DangerButton", 5, window->reset_btn},
            {"SidebarButton", 0, window->_sidebar_buttons.at(1)},
            {"SidebarButton", 0, window->_sidebar_buttons.at(0)},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.kind);
            ASSERT_EQ(c.button->objectName(), QString::fromLatin1(c.kind));
            window->_switch_page(c.page);
            window->_sidebar_buttons.back()->setFocus();
            QCoreApplication::processEvents();
            ASSERT_FALSE(c.button->hasFocus());
            const QImage without_focus = c.button->grab().toImage();
            c.button->setFocus(Qt::TabFocusReason);
            QCoreApplication::processEvents();
            ASSERT_TRUE(c.button->hasFocus());
            asked.clear();
            EXPECT_NE(c.button->grab().toImage(), without_focus) << "the focus must be seen";
            EXPECT_EQ(asked.count(c.button), 0u)
                << "the style's own focus rectangle is drawn over the text";
        }
        window->close();
        qApp->setStyleSheet(QString());
    }
    QApplication::setStyle(previous_style);
}

}  // namespace
}  // namespace mirelo::testing
