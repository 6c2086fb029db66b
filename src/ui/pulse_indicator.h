#pragma once
// The round recording indicator of the status window.

#include <array>
#include <vector>

#include <QImage>
#include <QTimer>
#include <QWidget>

namespace mirelo {

// Rests as a small gradient dot; while active, a red core breathes and three cyan rings, a third
// of a cycle apart, grow and fade. The phase advances on a 33 ms timer (about 30 frames a second,
// the level display's rate: smooth to the eye at half the painting of 60) and wraps before 6.28,
// so one cycle takes about two seconds. Nothing ticks while the widget is hidden.
class PulseIndicator : public QWidget {
  public:
    static constexpr double PHASE_STEP = 0.1;
    static constexpr double PHASE_LIMIT = 6.28;
    static constexpr int FRAME_MS = 33;

    // One ring of the active look: outline radius (whole pixels) and outline alpha.
    struct Ring {
        int radius;
        int alpha;
    };

    explicit PulseIndicator(QWidget* parent = nullptr);

    // Starts the animation from phase 0.
    void start();
    // Stops the animation and shows the resting dot.
    void stop();

    // One animation tick (run by the timer).
    void _animate();

    bool is_active() const { return _is_active; }
    double phase() const { return _phase; }
    const QTimer& timer() const { return *_timer; }

    // The three rings drawn at `phase`, innermost phase first.
    static std::array<Ring, 3> rings_at(double phase);
    // The core's radius at `phase`.
    static int core_radius_at(double phase);
    // Active frames drawn so far in this take (kept until stop()).
    int cached_frames() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void _paint_active(QPainter& painter, double phase) const;

    // The active look's frames, one per phase step, each drawn once per take: stroking the rings
    // is the costly part of a frame (Qt hands large strokes to its thread pool), a copy of the
    // finished frame is not. Freed when the take stops.
    std::vector<QImage> frames_;
    bool _is_active = false;
    double _phase = 0.0;
    QTimer* _timer;
};

}  // namespace mirelo
