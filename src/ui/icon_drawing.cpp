/*
 * Paints the icon as vector shapes with QPainter onto a transparent square image, the background
 * first and the microphone over it.
 */
#include "ui/icon_drawing.h"

#include <QColor>
#include <QLinearGradient>
#include <QPainter>
#include <QPen>

namespace mirelo {

QImage draw_tray_icon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);

    QLinearGradient gradient(0, 0, 32, 32);
    gradient.setColorAt(0, QColor(0, 210, 255));
    gradient.setColorAt(1, QColor(123, 47, 247));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(QRectF(2, 2, 28, 28), 8, 8);

    // Microphone head.
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(QRectF(12, 6, 8, 12), 4, 4);

    // The holder below the head (the lower half of an ellipse), then the stand.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(Qt::white, 2));
    // Angles count sixteenths of a degree and a negative span runs clockwise, so -2880 is 180
    // degrees from the right end through the bottom, at y = 10 + 12 = 22, where the stand begins.
    painter.drawArc(QRectF(8, 10, 16, 12), 0, -2880);
    painter.drawLine(QPointF(16, 22), QPointF(16, 26));
    painter.end();
    return image;
}

}  // namespace mirelo
