#pragma once
// The level display of the status window: a row of 32 bars.

#include <array>
#include <functional>
#include <random>

#include <QColor>
#include <QTimer>
#include <QWidget>

namespace mirelo {

// Shows the recent input level as 32 bars, oldest on the left. With a level source each 33 ms tick
// appends one sample (jittered by a random factor so steady input still looks alive); without one
// it plays a built-in moving pattern. Faint flat bars when stopped. A tick that leaves every bar
// as it was (silence) paints nothing, and nothing ticks while the widget is hidden.
class WaveformWidget : public QWidget {
  public:
    static constexpr int BAR_COUNT = 32;
    static constexpr int FRAME_MS = 33;
    using Bars = std::array<double, BAR_COUNT>;
    // Returns the level of the latest audio block, 0.0 to 1.0; may throw.
    using LevelSource = std::function<double()>;

    // Where one bar is painted: x, y and height in whole pixels, width as a real.
    struct BarGeometry {
        int x;
        int y;
        double width;
        int height;
    };

    explicit WaveformWidget(QWidget* parent = nullptr);

    // Stores the level source (used from the next tick on).
    void set_volume_callback(LevelSource callback);
    // Starts the animation.
    void start();
    // Stops it and flattens every bar.
    void stop();

    // One animation tick (run by the timer).
    void _animate();

    const Bars& bars() const { return _bars; }
    bool is_active() const { return _active; }
    const QTimer& timer() const { return *_timer; }

    // Bar i's rectangle in a widget of `width` x `height` pixels.
    static BarGeometry bar_geometry(int index, double level, int width, int height);
    // Bar i's colour: a cyan-to-violet blend while active, faint white otherwise.
    static QColor bar_color(int index, bool active);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    Bars _bars{};
    bool _active = false;
    double _phase = 0.0;
    QTimer* _timer;
    LevelSource _volume_callback;
    std::mt19937 random_{std::random_device{}()};
};

}  // namespace mirelo
