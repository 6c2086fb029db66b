/*
 * Packs square images into the bytes of one .ico file: a header, a directory entry per image, then
 * the image data in the same order. The images are encoded first, because an entry states the size
 * and position of its data. Sides up to 64 pixels become bitmaps with a mask, larger ones PNG. One
 * unusable image makes the whole result empty, so a caller gets a complete file or nothing.
 */
#include "ui/ico_file.h"

#include <QBuffer>
#include <QtEndian>

namespace mirelo {
namespace {

// Three 16-bit fields, and below it 4 + 2 * 2 + 2 * 4 bytes per entry. The data offsets are
// computed from both, so they must match what encode_ico_file() writes.
constexpr int kDirectoryHeaderBytes = 6;
constexpr int kDirectoryEntryBytes = 16;
constexpr int kBitmapHeaderBytes = 40;
constexpr int kLargestBitmapSide = 64;

// Fixes the byte order whatever the machine's own is: 1 is written as 01 00. Higher bits than the
// field holds are cut off.
void append_u16(QByteArray& out, int value) {
    const auto little = qToLittleEndian(static_cast<quint16>(value));
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

void append_u32(QByteArray& out, qint64 value) {
    const auto little = qToLittleEndian(static_cast<quint32>(value));
    out.append(reinterpret_cast<const char*>(&little), sizeof little);
}

QByteArray encode_png(const QImage& image) {
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG")) {
        // The caller takes an empty array as a failed encoding.
        return {};
    }
    return png;
}

// An icon bitmap: a BITMAPINFOHEADER whose height counts the colour rows and the mask rows, the
// colour rows bottom-up as BGRA, then the 1-bit mask (set where fully transparent), each mask row
// padded to 32 bits.
QByteArray encode_bitmap(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    const int side = argb.width();
    // Rounds up to whole 32-bit words: a side of 16 needs 2 bytes but takes 4, a side of 48 takes
    // 8.
    const int mask_row_bytes = ((side + 31) / 32) * 4;
    QByteArray out;
    append_u32(out, kBitmapHeaderBytes);
    append_u32(out, side);
    append_u32(out, 2 * side);
    append_u16(out, 1);   // planes
    append_u16(out, 32);  // bits per pixel
    append_u32(out, 0);   // BI_RGB
    // For a side of 32 this is 4096 colour bytes plus 128 mask bytes, 4224 in all.
    append_u32(out, static_cast<qint64>(side) * side * 4 + mask_row_bytes * side);
    for (int unused = 0; unused < 4; ++unused) {
        append_u32(out, 0);  // resolution and palette: unused by icons
    }
    for (int y = side - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < side; ++x) {
            out.append(static_cast<char>(qBlue(row[x])));
            out.append(static_cast<char>(qGreen(row[x])));
            out.append(static_cast<char>(qRed(row[x])));
            out.append(static_cast<char>(qAlpha(row[x])));
        }
    }
    for (int y = side - 1; y >= 0; --y) {
        const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        QByteArray mask(mask_row_bytes, '\0');
        for (int x = 0; x < side; ++x) {
            if (qAlpha(row[x]) == 0) {
                // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
                mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
            }
        }
        out.append(mask);
    }
    return out;
}

}  // namespace

QByteArray encode_ico_file(const QList<QImage>& images) {
    QList<QByteArray> encoded;
    for (const QImage& image : images) {
        const int side = image.width();
        // A null image needs its own test, since its width and height are both 0 and would pass as
        // square.
        if (image.isNull() || image.height() != side || side > 256) {
            return {};
        }
        encoded.append(side > kLargestBitmapSide ? encode_png(image) : encode_bitmap(image));
        if (encoded.last().isEmpty()) {
            return {};
        }
    }
    if (encoded.isEmpty()) {
        return {};
    }
    QByteArray out;
    append_u16(out, 0);  // reserved
    append_u16(out, 1);  // an icon, not a cursor
    append_u16(out, static_cast<int>(encoded.size()));
    // The first image starts right after the directory: with two images at 6 + 2 * 16 = 38, and
    // the second at 38 plus the first one's size.
    qint64 offset = kDirectoryHeaderBytes + kDirectoryEntryBytes * encoded.size();
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const int side = images[i].width();
        // A side of 256 is written as 0: the field has one byte.
        out.append(static_cast<char>(side % 256));
        out.append(static_cast<char>(side % 256));
        out.append('\0');  // no palette
        out.append('\0');  // reserved
        append_u16(out, 1);
        append_u16(out, 32);
        append_u32(out, encoded[i].size());
        append_u32(out, offset);
        offset += encoded[i].size();
    }
    // Same order and no gaps, or the offsets written above would point to the wrong bytes.
    for (const QByteArray& data : encoded) {
        out.append(data);
    }
    return out;
}

}  // namespace mirelo
