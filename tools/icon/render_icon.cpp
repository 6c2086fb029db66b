// Renders the program's icon to a PNG file: render_icon <output.png> [size in pixels].
// Painting into a QImage needs no display and no application object.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QImage>
#include <QString>

#include "ui/icon_drawing.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <output.png> [size]\n", argv[0]);
        return 2;
    }
    const int size = argc == 3 ? std::atoi(argv[2]) : 256;
    if (size < 16 || size > 4096) {
        std::fprintf(stderr, "render_icon: size %s is not between 16 and 4096\n", argv[2]);
        return 2;
    }
    const QImage image = mirelo::draw_tray_icon(size);
    if (!image.save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
