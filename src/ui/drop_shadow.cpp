/*
 * Makes a blurred, tinted silhouette of an image on a transparent canvas, without painting the
 * image itself. The shape's alpha is copied at its shifted place into a float buffer, blurred
 * there by repeated box passes along rows and columns, and then turned into premultiplied pixels
 * of the shadow colour. Floats carry the values between passes, so rounding to whole alpha steps
 * happens once, at the end.
 */
#include "ui/drop_shadow.h"

#include <algorithm>
#include <vector>

namespace mirelo {
namespace {

// One pass of a box blur of half-width `reach` along rows (step 1) or columns (step width),
// treating everything outside the canvas as empty.
void box_pass(std::vector<float>& values, int width, int height, int reach, bool along_rows) {
    const int lines = along_rows ? height : width;
    const int length = along_rows ? width : height;
    // Distance in the buffer between neighbours on a line: adjacent for a row, a whole row apart
    // for a column.
    const int step = along_rows ? 1 : width;
    // The divisor stays the full window even near an edge, where fewer values are summed; that
    // makes the canvas border count as empty and the shadow fade there.
    const float window = static_cast<float>(2 * reach + 1);
    std::vector<float> line(static_cast<std::size_t>(length));
    for (int l = 0; l < lines; ++l) {
        float* first = values.data() + (along_rows ? l * width : l);
        for (int i = 0; i < length; ++i) {
            // Results overwrite the buffer in place, while the running sum still has to subtract
            // the old values, so the line is copied first.
            line[static_cast<std::size_t>(i)] = first[i * step];
        }
        float sum = 0.0F;
        // Loads the first `reach` values; the loop below adds the one at index `reach` when it
        // handles position 0. The minimum keeps lines shorter than the reach in bounds.
        for (int i = 0; i < std::min(reach, length); ++i) {
            sum += line[static_cast<std::size_t>(i)];
        }
        for (int i = 0; i < length; ++i) {
            if (i + reach < length) {
                sum += line[static_cast<std::size_t>(i + reach)];
            }
            if (i - reach - 1 >= 0) {
                sum -= line[static_cast<std::size_t>(i - reach - 1)];
            }
            first[i * step] = sum / window;
        }
    }
}

}  // namespace

QImage drop_shadow(const QImage& shape, QPoint shape_at, QSize canvas, int blur_radius,
                   QColor color, QPoint offset) {
    const int width = canvas.width();
    const int height = canvas.height();
    QImage out(canvas, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    // Must come before the buffer is sized: a negative side cast to size_t would ask for an
    // enormous allocation.
    if (width <= 0 || height <= 0) {
        return out;
    }
    std::vector<float> alpha(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    // Fixes the layout at 32 bits per pixel, so that the scan lines can be read as QRgb whatever
    // format the shape came in.
    const QImage source = shape.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QPoint at = shape_at + offset;
    for (int y = 0; y < source.height(); ++y) {
        const int row = y + at.y();
        // The shape may reach beyond the canvas on any side; those parts are dropped before
        // blurring and add nothing to the shadow.
        if (row < 0 || row >= height) {
            continue;
        }
        const auto* pixels = reinterpret_cast<const QRgb*>(source.constScanLine(y));
        for (int x = 0; x < source.width(); ++x) {
            const int column = x + at.x();
            if (column >= 0 && column < width) {
                alpha[static_cast<std::size_t>(row * width + column)] =
                    static_cast<float>(qAlpha(pixels[x]));
            }
        }
    }
    // Three box passes each way come close to a Gaussian spread over the radius.
    const int reach = std::max(1, blur_radius / 3);
    // Each pass spreads by `reach`, three passes by three times that: radius 10 gives reach 3 and
    // a spread of 9 pixels. Radii below 6 give reach 1, so even radius 0 softens the edge a
    // little.
    for (int pass = 0; pass < 3; ++pass) {
        box_pass(alpha, width, height, reach, true);
        box_pass(alpha, width, height, reach, false);
    }
    const float strength = static_cast<float>(color.alpha()) / 255.0F;
    for (int y = 0; y < height; ++y) {
        auto* pixels = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Adding 0.5 rounds to the nearest step, and the clamp catches small float errors of
            // the running sums. A blurred alpha of 128 with a colour alpha of 128 gives 64.
            const int a = std::clamp(
                static_cast<int>(alpha[static_cast<std::size_t>(y * width + x)] * strength + 0.5F),
                0, 255);
            // The output format is premultiplied, so each channel is scaled by the alpha and
            // cannot exceed it: red 200 at alpha 64 is stored as 50.
            pixels[x] =
                qRgba(color.red() * a / 255, color.green() * a / 255, color.blue() * a / 255, a);
        }
    }
    return out;
}

}  // namespace mirelo
