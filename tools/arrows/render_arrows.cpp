// Renders the stylesheet's arrows (combo and spin boxes) to PNG files: render_arrows <folder>.
// Each arrow is written at 1x, 2x and 3x (name.png, name@2x.png, name@3x.png) and drawn at each
// scale from its outline, so every screen scale gets a sharp image; the stylesheet lists the
// three. PNG, because Qt reads it without any image plug-in.
#include <cstdio>

#include <QColor>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPolygonF>
#include <QString>

namespace {

struct Arrow {
    const char* name;
    bool points_up;
    int width;  // logical pixels, as the stylesheet sizes it
    int height;
    QColor colour;
};

const QColor ACCENT(0x00, 0xd2, 0xff);
const QColor DISABLED(0x5a, 0x5a, 0x6e);

const Arrow ARROWS[] = {
    {"arrow-down", false, 10, 6, ACCENT},
    {"arrow-down-disabled", false, 10, 6, DISABLED},
    {"arrow-up", true, 10, 6, ACCENT},
    {"spin-up", true, 8, 5, ACCENT},
    {"spin-down", false, 8, 5, ACCENT},
    {"spin-up-disabled", true, 8, 5, DISABLED},
    {"spin-down-disabled", false, 8, 5, DISABLED},
};

QImage draw_arrow(const Arrow& arrow, int scale) {
    const qreal w = arrow.width * scale;
    const qreal h = arrow.height * scale;
    QImage image(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(arrow.colour);
    const QPolygonF triangle = arrow.points_up
                                   ? QPolygonF({QPointF(0, h), QPointF(w, h), QPointF(w / 2, 0)})
                                   : QPolygonF({QPointF(0, 0), QPointF(w, 0), QPointF(w / 2, h)});
    painter.drawPolygon(triangle);
    painter.end();
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (!folder.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "render_arrows: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const Arrow& arrow : ARROWS) {
        for (const int scale : {1, 2, 3}) {
            const QString suffix = scale == 1 ? QString() : QStringLiteral("@%1x").arg(scale);
            const QString path =
                folder.filePath(QString::fromLatin1(arrow.name) + suffix + QStringLiteral(".png"));
            if (!draw_arrow(arrow, scale).save(path, "PNG")) {
                std::fprintf(stderr, "render_arrows: cannot write %s\n", qPrintable(path));
                return 1;
            }
        }
    }
    return 0;
}
