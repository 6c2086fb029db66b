/*
 * Draws a row of animated level bars. While active and visible, a timer ticks _animate(), which
 * fills _bars from the volume callback or, when none is set, from a synthetic wave; paintEvent()
 * then turns the bars into rounded rectangles. The active flag outlives hiding, so the animation
 * resumes when the widget is shown again.
 */
#include "ui/waveform_widget.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QPainter>

namespace mirelo {

WaveformWidget::WaveformWidget(QWidget* parent) : QWidget(parent), _timer(new QTimer(this)) {
    setFixedHeight(40);
    _timer->setInterval(FRAME_MS);
    QObject::connect(_timer, &QTimer::timeout, this, [this] { _animate(); });
}

void WaveformWidget::set_volume_callback(LevelSource callback) {
    _volume_callback = std::move(callback);
}

void WaveformWidget::start() {
    _active = true;
    _phase = 0.0;
    // A hidden widget only records that it is active; showEvent() starts the timer later.
    if (isVisible()) {
        _timer->start();
    }
    update();  // the colours change even while the bars stay flat
}

void WaveformWidget::stop() {
    _active = false;
    _timer->stop();
    _bars.fill(0.0);
    update();
}

void WaveformWidget::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_active) {
        _timer->start();
    }
}

void WaveformWidget::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();
}

void WaveformWidget::_animate() {
    const Bars before = _bars;
    _phase += 0.15;
    if (_volume_callback) {
        try {
            // The source is called before the bars shift, so an exception leaves the row
            // untouched.
            const double level = _volume_callback();
            std::uniform_real_distribution<double> factor(0.8, 1.2);
            // The random factor can push a loud level past full scale: 0.9 * 1.2 = 1.08 is cut to
            // 1.0.
            const double bar = std::min(1.0, level * factor(random_));
            std::shift_left(_bars.begin(), _bars.end(), 1);
            _bars.back() = bar;
        } catch (...) {
            // A failing source leaves the bars as they were; the next tick tries again.
        }
    } else {
        for (int i = 0; i < BAR_COUNT; ++i) {
            // The second factor stays between 0.3 and 1.0, so the product never leaves 0 to 1.
            _bars[i] = std::abs(std::sin(_phase + 0.3 * i)) *
                       (0.3 + 0.7 * std::abs(std::sin(0.5 * _phase + 0.2 * i)));
        }
    }
    if (_bars != before) {
        update();
    }
}

WaveformWidget::BarGeometry WaveformWidget::bar_geometry(int index, double level, int width,
                                                         int height) {
    const double bar_width = std::max(2.0, width / (2.0 * BAR_COUNT));
    const double gap = bar_width;
    // Zero while bars and gaps fill the width; negative once the 2-pixel minimum applies, so the
    // row overflows both sides equally.
    const double row_offset = (width - BAR_COUNT * (bar_width + gap)) / 2;
    const int x = static_cast<int>(index * (bar_width + gap) + row_offset);
    // At height 40, level 1.0 gives 32 pixels at y 4, and silence still gives 2 pixels at y 19.
    const int bar_height = std::max(2, static_cast<int>(level * height * 0.8));
    const int y = static_cast<int>((height - bar_height) / 2.0);
    return BarGeometry{x, y, bar_width, bar_height};
}

QColor WaveformWidget::bar_color(int index, bool active) {
    if (!active) {
        return QColor(255, 255, 255, 30);
    }
    const double t = static_cast<double>(index) / BAR_COUNT;
    return QColor(static_cast<int>(123 * t), static_cast<int>(210 - 163 * t),
                  static_cast<int>(255 - 8 * t), 200);
}

void WaveformWidget::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < BAR_COUNT; ++i) {
        const BarGeometry bar = bar_geometry(i, _bars[i], width(), height());
        painter.setBrush(bar_color(i, _active));
        painter.drawRoundedRect(QRectF(bar.x, bar.y, bar.width, bar.height), bar.width / 2,
                                bar.width / 2);
    }
}

}  // namespace mirelo
