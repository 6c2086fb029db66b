#pragma once
// The Windows icon file format (.ico), for the icon built into mirelo.exe: Explorer, the taskbar
// and the window frames pick the image nearest their size from it.

#include <QByteArray>
#include <QImage>
#include <QList>

namespace mirelo {

// One icon file holding `images` (square, 1 to 256 pixels) in the given order: images of 256
// pixels as PNG, the smaller ones as 32-bit bitmaps with a transparency mask, the form every
// Windows version reads. Empty when an image does not fit the format or cannot be encoded.
QByteArray encode_ico_file(const QList<QImage>& images);

}  // namespace mirelo
