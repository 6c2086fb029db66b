#pragma once
// The program's icon, drawn in code: the tray's fallback when icon.png is missing, and the source
// from which the build renders the shipped icon.png, so both always look the same.

#include <QImage>

namespace mirelo {

// The icon on a 32-unit grid scaled to `size` pixels (32 gives the tray fallback pixel for pixel):
// a rounded square with a cyan-to-violet gradient and a white microphone, transparent elsewhere.
QImage draw_tray_icon(int size = 32);

}  // namespace mirelo
