// The drawn icon: the tray's fallback and the source of the shipped icon.png.
#include <gtest/gtest.h>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QtEndian>

#include "ui/ico_file.h"
#include "ui/icon_drawing.h"

namespace mirelo {
namespace {

// Draws the icon with draw_tray_icon() and probes single pixels for the gradient, the outline and
// the microphone, then holds the shipped PNG against the same drawing. The later tests pass such
// drawings to encode_ico_file(), check a few header bytes by hand and read the result back through
// Qt. The pixel positions belong to the 32-pixel drawing, so a change of its proportions moves
// them.
TEST(DrawnIconTest, IsAGradientSquareFromCyanToVioletWithRoundedCorners) {
    const QImage icon = draw_tray_icon(32);
    ASSERT_EQ(icon.size(), QSize(32, 32));

    // (6, 6) and (25, 25) mirror each other across the centre, since 31 - 6 = 25. The colours are
    // held to bounds, not exact values, so a small shift in the gradient still passes.
    const QColor top_left = icon.pixelColor(6, 6);
    EXPECT_EQ(top_left.alpha(), 255);
    EXPECT_LT(top_left.red(), 50);
    EXPECT_GT(top_left.green(), 160);
    EXPECT_GT(top_left.blue(), 240);

    const QColor bottom_right = icon.pixelColor(25, 25);
    EXPECT_EQ(bottom_right.alpha(), 255);
    EXPECT_GT(bottom_right.red(), 80);
    EXPECT_LT(bottom_right.green(), 100);
    EXPECT_GT(bottom_right.blue(), 230);
}

TEST(DrawnIconTest, IsTransparentOutsideTheRoundedSquare) {
    const QImage icon = draw_tray_icon(32);
    // (3, 3) and (28, 28) are cut off by the rounding, while (16, 0) and (0, 16) show that a clear
    // margin runs along the edges.
    for (const QPoint outside : {QPoint(0, 0), QPoint(31, 31), QPoint(31, 0), QPoint(0, 31),
                                 QPoint(3, 3), QPoint(28, 28), QPoint(16, 0), QPoint(0, 16)}) {
        EXPECT_EQ(icon.pixelColor(outside).alpha(), 0) << outside.x() << "," << outside.y();
    }
    EXPECT_EQ(icon.pixelColor(16, 2).alpha(), 255) << "the straight top edge is inside";
}

TEST(DrawnIconTest, CarriesAWhiteMicrophone) {
    const QImage icon = draw_tray_icon(32);
    for (const QPoint white : {QPoint(15, 10), QPoint(16, 14), QPoint(13, 12), QPoint(18, 12),
                               QPoint(15, 24), QPoint(16, 24)}) {
        EXPECT_EQ(icon.pixelColor(white), QColor(Qt::white)) << white.x() << "," << white.y();
    }
    // Between the head and the holder's left arm the gradient shows through.
    EXPECT_NE(icon.pixelColor(10, 12), QColor(Qt::white));
}

TEST(DrawnIconTest, ShippedIconPngIsTheSameDrawingAt256Pixels) {
    const QImage shipped(QStringLiteral(MIRELO_BUILD_RESOURCES_DIR "/icon.png"));
    ASSERT_FALSE(shipped.isNull()) << "the build renders resources/icon.png";
    EXPECT_EQ(shipped.size(), QSize(256, 256));
    // QImage equality also compares the pixel format, and a loaded PNG need not have the format of
    // the drawing, so both sides are converted first.
    EXPECT_EQ(shipped.convertToFormat(QImage::Format_ARGB32),
              draw_tray_icon(256).convertToFormat(QImage::Format_ARGB32));
}

// Read back with Qt's own reader of the format: each image at its size, pixel for pixel (the
// bitmaps' colours are kept where the mask leaves them visible).
TEST(IcoFileTest, HoldsEachImageAtItsSizeAsWindowsReadsIt) {
    const QList<int> sizes{16, 32, 48, 64, 256};
    QList<QImage> images;
    for (const int size : sizes) {
        images.append(draw_tray_icon(size));
    }
    QByteArray ico = encode_ico_file(images);
    ASSERT_FALSE(ico.isEmpty());
    // The last two bytes are the image count, 5, in little-endian order.
    EXPECT_EQ(ico.left(6), QByteArray::fromHex("000001000500"));
    // The 256-pixel entry: side 0, stored as PNG at the offset the directory gives.
    const auto entry = ico.mid(6 + 4 * 16, 16);
    // 6 + 4 * 16 = 70 skips the header and the four smaller entries. Width and height have one
    // byte each, which cannot hold 256.
    EXPECT_EQ(entry.left(2), QByteArray::fromHex("0000"));
    const int offset = qFromLittleEndian<quint32>(entry.constData() + 12);
    EXPECT_EQ(ico.mid(offset, 4), QByteArray("\x89PNG"));

    QBuffer buffer(&ico);
    QImageReader reader(&buffer, "ico");
    // Fatal on a mismatch, because the loop uses the same index for the reader, the sizes and the
    // drawings.
    ASSERT_EQ(reader.imageCount(), sizes.size());
    for (qsizetype i = 0; i < sizes.size(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(static_cast<int>(i)));
        const QImage read = reader.read();
        ASSERT_EQ(read.size(), QSize(sizes[i], sizes[i])) << reader.errorString().toStdString();
        EXPECT_EQ(read.convertToFormat(QImage::Format_ARGB32),
                  images[i].convertToFormat(QImage::Format_ARGB32))
            << sizes[i] << " pixels";
    }
}

TEST(IcoFileTest, RefusesWhatTheFormatCannotHold) {
    EXPECT_TRUE(encode_ico_file({}).isEmpty());
    EXPECT_TRUE(encode_ico_file({QImage(32, 16, QImage::Format_ARGB32)}).isEmpty()) << "not square";
    EXPECT_TRUE(encode_ico_file({draw_tray_icon(512)}).isEmpty()) << "above 256 pixels";
    // A null image is 0 by 0, so it passes for square and is not above 256; it needs a refusal of
    // its own.
    EXPECT_TRUE(encode_ico_file({QImage()}).isEmpty());
}

}  // namespace
}  // namespace mirelo
