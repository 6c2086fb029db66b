/*
 * Paints a resting dot or, while active, a cached animation frame chosen by the phase. start() and
 * showEvent run the timer, _animate moves the phase and asks for a repaint, and paintEvent has
 * _paint_active draw a missing frame before copying it to the widget. The timer may run only while
 * the widget is both active and visible, and start(), stop(), showEvent and hideEvent together
 * keep that rule.
 */
#include "ui/pulse_indicator.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QRadialGradient>

namespace mirelo {

PulseIndicator::PulseIndicator(QWidget* parent) : QWidget(parent), _timer(new QTimer(this)) {
    setFixedSize(60, 60);
    _timer->setInterval(FRAME_MS);
    QObject::connect(_timer, &QTimer::timeout, this, [this] { _animate(); });
}

void PulseIndicator::start() {
    _is_active = true;
    _phase = 0.0;
    if (isVisible()) {
        _timer->start();
    }
    update();
}

void PulseIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (_is_active) {
        _timer->start();
    }
}

// _is_active and _phase stay as they are, so showing the widget again carries on from the same
// phase.
void PulseIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _timer->stop();  // an animation nobody sees costs the same as one on screen
}

void PulseIndicator::stop() {
    _is_active = false;
    _timer->stop();
    std::vector<QImage>().swap(frames_);
    update();
}

int PulseIndicator::cached_frames() const {
    return static_cast<int>(
        std::count_if(frames_.begin(), frames_.end(), [](const QImage& f) { return !f.isNull(); }));
}

void PulseIndicator::_animate() {
    _phase += PHASE_STEP;
    if (_phase > PHASE_LIMIT) {
        _phase = 0.0;
    }
    update();
}

// A ring grows from radius 8 to just under 28 while its alpha falls from 120, so with a pen 2 wide
// it stays inside the 60-pixel widget. At phase 0 the radii are 8, 14 and 21 and the alphas 120,
// 80 and 40.
std::array<PulseIndicator::Ring, 3> PulseIndicator::rings_at(double phase) {
    std::array<Ring, 3> rings{};
    for (int i = 0; i < 3; ++i) {
        const double ring_phase = std::fmod(phase + 2.09 * i, PHASE_LIMIT);
        const double radius = 8 + ring_phase / PHASE_LIMIT * 20;
        const double opacity = std::max(0.0, 1 - ring_phase / PHASE_LIMIT);
        rings[i] = Ring{static_cast<int>(radius), static_cast<int>(opacity * 120)};
    }
    return rings;
}

// The sine runs three times in a cycle, and truncation keeps the radius at 6 to 9 (from 6.8 and
// 9.2 at the extremes).
int PulseIndicator::core_radius_at(double phase) {
    const double scale = 1 + 0.15 * std::sin(3 * phase);
    return static_cast<int>(8 * scale);
}

void PulseIndicator::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    if (!_is_active) {
        painter.setRenderHint(QPainter::Antialiasing);
        const QPointF centre = QRectF(rect()).center();
        QRadialGradient gradient(centre, 12);
        gradient.setColorAt(0, QColor(0, 210, 255, 180));
        gradient.setColorAt(1, QColor(123, 47, 247, 100));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(centre, 10, 10);
        return;
    }

    // Rounding absorbs the error of repeated adding. The phase reaches about 6.2 before it wraps,
    // so the index runs from 0 to 62 and at most 63 frames are kept.
    const auto index = static_cast<std::size_t>(std::lround(_phase / PHASE_STEP));
    if (frames_.size() <= index) {
        frames_.resize(index + 1);
    }
    QImage& frame = frames_[index];
    const qreal ratio = devicePixelRatioF();
    // A frame made for another screen scale is redrawn: at ratio 1.5 the 60-pixel widget needs 90
    // by 90 pixels.
    if (frame.isNull() || frame.devicePixelRatio() != ratio || frame.size() != size() * ratio) {
        frame = QImage(size() * ratio, QImage::Format_ARGB32_Premultiplied);
        frame.setDevicePixelRatio(ratio);
        frame.fill(Qt::transparent);
        QPainter frame_painter(&frame);
        _paint_active(frame_painter, static_cast<double>(index) * PHASE_STEP);
    }
    painter.drawImage(QPointF(0, 0), frame);
}

void PulseIndicator::_paint_active(QPainter& painter, double phase) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = QRectF(rect()).center();
    painter.setBrush(Qt::NoBrush);
    for (const Ring& ring : rings_at(phase)) {
        painter.setPen(QPen(QColor(0, 210, 255, ring.alpha), 2));
        painter.drawEllipse(centre, ring.radius, ring.radius);
    }

    const int r = core_radius_at(phase);
    QRadialGradient core(centre, r);
    core.setColorAt(0, QColor(255, 80, 80, 255));
    core.setColorAt(0.7, QColor(255, 40, 40, 200));
    core.setColorAt(1, QColor(255, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(core);
    painter.drawEllipse(centre, r, r);
}

}  // namespace mirelo
