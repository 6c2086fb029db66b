#pragma once
// A soft shadow under a shape, drawn once into an image that a window paints beneath its panel.
// A graphics effect would blur the whole panel again for every frame of anything inside it.

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QSize>

namespace mirelo {

// An image of `canvas` (device pixels) holding the shadow of `shape` (its alpha channel), placed
// at `shape_at` and moved by `offset`, blurred over about `blur_radius` pixels and tinted with
// `color` (its alpha is the shadow's strength).
QImage drop_shadow(const QImage& shape, QPoint shape_at, QSize canvas, int blur_radius,
                   QColor color, QPoint offset);

}  // namespace mirelo
