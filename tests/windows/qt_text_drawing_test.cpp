// Texts the program draws, drawn by Qt's Windows platform plugin under the options the program
// starts it with. Wine offers the host's colour-emoji font, whose glyphs are bitmaps only; Qt's
// GDI font database crashed on it (in most runs) at the first character only that font covers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/qt_platform_options.h"

namespace mirelo {
namespace {

TEST(QtTextDrawing, NoTextTheProgramMayShowCrashesItAndAWrappedResultFitsItsLine) {
    platform::choose_qt_platform_options();
    ASSERT_NE(std::getenv("QT_QPA_PLATFORM"), nullptr);
    EXPECT_EQ(std::string(std::getenv("QT_QPA_PLATFORM")), "windows:fontengine=directwrite");

    int argc = 1;
    char name[] = "qt_text_drawing_test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));

    const QChar high(0xD83D);
    const QChar low(0xDE00);
    const std::vector<QString> texts = {
        QStringLiteral("❌ 接続失敗: APIキーが無効です\nError code: 401 - Invalid API Key"),
        QStringLiteral("✓ 接続OK！ ✅"),
        QStringLiteral("完了: 今日は晴れ😀🎵👍🏽🇯🇵"),
        QStringLiteral("♪〜 ★☆ ⚠️ ⌥⌘"),
        // A text cut inside a surrogate pair, and pairs out of order.
        QStringLiteral("途中で切れた") + high,
        QString(low) + QStringLiteral("順番が逆") + QString(high),
        QString(high) + QString(high) + QString(low) + QString(low),
    };
    QImage canvas(600, 200, QImage::Format_ARGB32);
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        canvas.fill(Qt::black);
        QPainter painter(&canvas);
        painter.setPen(Qt::white);
        painter.drawText(canvas.rect(), Qt::TextWordWrap, text);
        painter.end();
        const QFontMetrics metrics(QApplication::font());
        EXPECT_GT(metrics.boundingRect(QRect(0, 0, 300, 1000), Qt::TextWordWrap, text).height(), 0);
        EXPECT_FALSE(metrics.elidedText(text, Qt::ElideRight, 80).isNull());
    }

    // The key test's outcome on a line of its own, as wide as its card: two lines, not a column
    // of characters, with or without a font for its mark.
    QWidget card;
    auto* layout = new QVBoxLayout(&card);
    auto* label = new QLabel(texts[0]);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    layout->addWidget(label);
    card.resize(500, 10);
    card.show();
    QApplication::processEvents();
    const int line = QFontMetrics(label->font()).lineSpacing();
    EXPECT_LE(label->heightForWidth(label->width()), 3 * line);
    EXPECT_GE(card.sizeHint().height(), label->heightForWidth(label->width()));
}

}  // namespace
}  // namespace mirelo
