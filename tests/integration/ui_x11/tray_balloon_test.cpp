// Qt's own balloon at an XEmbed tray, under the shipped stylesheet: its pale panel keeps dark,
// readable text (the light text of every other window gave about 1.3:1 there). The rig's tray host
// owns the tray selection, as a panel's tray does.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTest>

#include "support/x11_display.h"
#include "tray_host.h"

namespace mirelo {
namespace {

// Relative luminance as WCAG defines it, from 0 for black to 1 for white.
double luminance(const QColor& color) {
    // Undoes the sRGB gamma, linear near black and a power curve above: 0.5 becomes about 0.214.
    auto channel = [](double value) {
        return value <= 0.03928 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
           0.0722 * channel(color.blueF());
}

// The WCAG contrast ratio. The lighter colour is always the numerator, so argument order does not
// matter: black and white give 1.05 / 0.05 = 21, equal colours give 1.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Qt's balloon class is private, so it is found by class name among the top-level widgets. Returns
// null if none is visible within 5 seconds.
QWidget* shown_balloon() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->inherits("QBalloonTip") && widget->isVisible()) {
                return widget;
            }
        }
        QTest::qWait(20);
    }
    return nullptr;
}

TEST(TrayBalloonOnX11, TheShippedStylesheetKeepsTheBalloonsTextReadable) {
    MIRELO_REQUIRE_ENV("DISPLAY");
    if (QGuiApplication::platformName() != QStringLiteral("xcb")) {
        GTEST_SKIP() << "needs the xcb platform";
    }
    testing::TrayHost tray;
    ASSERT_TRUE(tray.ok());
    QElapsedTimer timer;
    timer.start();
    // Qt learns of the tray through X events, so the loop has to process them and not just sleep.
    while (!QSystemTrayIcon::isSystemTrayAvailable() && timer.elapsed() < 5000) {
        QTest::qWait(20);
    }
    ASSERT_TRUE(QSystemTrayIcon::isSystemTrayAvailable()) << "Qt did not see the stand-in tray";

    QFile style(QStringLiteral(MIRELO_BUILD_RESOURCES_DIR "/style.qss"));
    ASSERT_TRUE(style.open(QIODevice::ReadOnly));
    // Set on the whole application before the balloon exists, so the balloon is styled as in the
    // program.
    qApp->setStyleSheet(QString::fromUtf8(style.readAll()));

    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::cyan);
    QSystemTrayIcon icon{QIcon(pixmap)};
    icon.show();
    icon.showMessage(
        QStringLiteral("Mirelo"),
        QStringLiteral("Mirelo を起動しました\nタスクバー（トレイ）のマイクアイコンから"
                       "設定や終了ができます。"),
        QSystemTrayIcon::Information, 10000);
    QWidget* balloon = shown_balloon();
    ASSERT_NE(balloon, nullptr) << "no balloon was shown";
    const QColor panel = balloon->palette().color(QPalette::Window);
    const QList<QLabel*> labels = balloon->findChildren<QLabel*>();
    int texts = 0;
    for (const QLabel* label : labels) {
        if (label->text().isEmpty()) {
            continue;  // the icon
        }
        ++texts;
        const QColor text = label->palette().color(label->foregroundRole());
        // 4.5 is the WCAG AA minimum for normal-size text.
        EXPECT_GE(contrast(text, panel), 4.5)
            << label->text().toStdString() << ": " << text.name().toStdString() << " on "
            << panel.name().toStdString();
    }
    // Keeps the loop from passing without checking anything, as it would if no label had text.
    EXPECT_EQ(texts, 2) << "the title and the message";
    balloon->close();
    // qApp outlives this test, so the stylesheet is cleared for those that follow.
    qApp->setStyleSheet(QString());
}

}  // namespace
}  // namespace mirelo
