// Renders the program's icon:
//   render_icon <output.png> [size in pixels]   one PNG image (default 256 pixels)
//   render_icon --ico <output.ico>               the Windows icon file, with the sizes Windows
//                                                asks for at 100 % to 200 % and Explorer's 256
// Painting into a QImage needs no display and no application object.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <QFile>
#include <QImage>
#include <QList>
#include <QString>

#include "ui/ico_file.h"
#include "ui/icon_drawing.h"

namespace {

int write_ico(const char* path) {
    QList<QImage> images;
    for (const int size : {16, 20, 24, 32, 40, 48, 64, 256}) {
        images.append(mirelo::draw_tray_icon(size));
    }
    const QByteArray ico = mirelo::encode_ico_file(images);
    QFile file(QString::fromLocal8Bit(path));
    if (ico.isEmpty() || !file.open(QIODevice::WriteOnly) || file.write(ico) != ico.size() ||
        !file.flush()) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int write_png(const char* path, const char* size_text) {
    const int size = size_text != nullptr ? std::atoi(size_text) : 256;
    if (size < 16 || size > 4096) {
        std::fprintf(stderr, "render_icon: size %s is not between 16 and 4096\n", size_text);
        return 2;
    }
    if (!mirelo::draw_tray_icon(size).save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "render_icon: cannot write %s\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--ico") {
        return write_ico(argv[2]);
    }
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: %s <output.png> [size] | --ico <output.ico>\n", argv[0]);
        return 2;
    }
    return write_png(argv[1], argc == 3 ? argv[2] : nullptr);
}
