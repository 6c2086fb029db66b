// The two painted widgets of the status window: the level bars and the recording pulse.
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QTest>

#include "ui/pulse_indicator.h"
#include "ui/status_window.h"
#include "ui/waveform_widget.h"

namespace mirelo {
namespace {

TEST(WaveformGeometryTest, ThirtyTwoBarsFourPixelsWideWithFourPixelGapsAt256Pixels) {
    for (int i = 0; i < WaveformWidget::BAR_COUNT; ++i) {
        // 256 / 64 gives bars of 4 px, and with an equal gap one starts every 8 px. A full bar
        // takes 32 of the 40 px, which leaves 4 above and below.
        const auto full = WaveformWidget::bar_geometry(i, 1.0, 256, 40);
        EXPECT_EQ(full.x, i * 8) << "bar " << i;
        EXPECT_DOUBLE_EQ(full.width, 4.0);
        EXPECT_EQ(full.height, 32);
        EXPECT_EQ(full.y, 4);

        const auto silent = WaveformWidget::bar_geometry(i, 0.0, 256, 40);
        EXPECT_EQ(silent.x, i * 8);
        // Silence still draws a bar of 2 px, centred at (40 - 2) / 2 = 19, so the row never
        // disappears.
        EXPECT_EQ(silent.height, 2);
        EXPECT_EQ(silent.y, 19);
    }
}

TEST(WaveformGeometryTest, NarrowWidgetsKeepTwoPixelBarsCentredInTheRow) {
    // 100 px: bars of max(2, 100/64) = 2 px, gaps of 2 px, the 128 px row centred (offset -14).
    EXPECT_EQ(WaveformWidget::bar_geometry(0, 0.5, 100, 40).x, -14);
    EXPECT_DOUBLE_EQ(WaveformWidget::bar_geometry(0, 0.5, 100, 40).width, 2.0);
    EXPECT_EQ(WaveformWidget::bar_geometry(0, 0.5, 100, 40).height, 16);
    // Bar 31 starts at 124 - 14 = 110, beyond the 100 px of the widget. The row keeps its bar
    // width and loses bars at both ends.
    EXPECT_EQ(WaveformWidget::bar_geometry(31, 0.5, 100, 40).x, 31 * 4 - 14);
}

TEST(WaveformColourTest, BlendsCyanToVioletWhileActiveAndIsFaintOtherwise) {
    EXPECT_EQ(WaveformWidget::bar_color(0, true), QColor(0, 210, 255, 200));
    // The expected values fit a blend by bar / 32 with the fraction dropped. A red of 123 at the
    // violet end gives 61.5 at bar 16 and 119.2 at bar 31, so the last bar stops just short of the
    // end colour.
    EXPECT_EQ(WaveformWidget::bar_color(16, true), QColor(61, 128, 251, 200));
    EXPECT_EQ(WaveformWidget::bar_color(31, true), QColor(119, 52, 247, 200));
    EXPECT_EQ(WaveformWidget::bar_color(5, false), QColor(255, 255, 255, 30));
}

// A level reported by the source and the range its bars may fall in: 20 percent either way, capped
// at 1.0. So 0.5 gives 0.4 to 0.6, 1.0 gives 0.8 to 1.0, and silence stays exactly 0.
struct LevelRange {
    double level;
    double low;
    double high;
};

void PrintTo(const LevelRange& c, std::ostream* os) {
    *os << "level " << c.level;
}

class WaveformLevelTest : public ::testing::TestWithParam<LevelRange> {};

TEST_P(WaveformLevelTest, NewBarsStayWithinTheJitterOfTheLevel) {
    const LevelRange range = GetParam();
    WaveformWidget waveform;
    waveform.set_volume_callback([&] { return range.level; });
    waveform.start();
    // The jitter changes from bar to bar, so one tick would prove little. The ASSERT checks stop
    // at the first bar out of range.
    for (int tick = 0; tick < 500; ++tick) {
        waveform._animate();
        const double newest = waveform.bars().back();
        ASSERT_GE(newest, range.low) << "tick " << tick;
        ASSERT_LE(newest, range.high) << "tick " << tick;
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, WaveformLevelTest,
                         ::testing::Values(LevelRange{1.0, 0.8, 1.0}, LevelRange{0.5, 0.4, 0.6},
                                           LevelRange{0.0, 0.0, 0.0}),
                         [](const auto& info) {
                             // The index is used because a level written as a number contains a
                             // point, which a test name may not.
                             return "level_index_" + std::to_string(info.index);
                         });

TEST(WaveformTest, EachTickShiftsTheBarsLeftAndAppendsTheNewest) {
    WaveformWidget waveform;
    double level = 0.0;
    waveform.set_volume_callback([&] { return level; });
    waveform.start();
    // Even at the bottom of the jitter 5.0 stays far above the cap, and 0.0 has no jitter. Both
    // give exact values, so the shift from place 31 to place 30 can be checked precisely.
    level = 5.0;  // always capped at 1.0
    waveform._animate();
    EXPECT_DOUBLE_EQ(waveform.bars()[31], 1.0);
    level = 0.0;
    waveform._animate();
    EXPECT_DOUBLE_EQ(waveform.bars()[30], 1.0);
    EXPECT_DOUBLE_EQ(waveform.bars()[31], 0.0);
}

TEST(WaveformTest, AFailingSourceLeavesTheBarsAsTheyWere) {
    WaveformWidget waveform;
    bool fail = false;
    waveform.set_volume_callback([&]() -> double {
        if (fail) {
            throw std::runtime_error("stream closed");
        }
        return 2.0;
    });
    waveform.show();  // the bars tick only while they can be seen
    waveform.start();
    waveform._animate();
    const auto before = waveform.bars();
    fail = true;
    // The source throws on this tick. The bars must not shift either, or a gap would travel
    // through the row, and the timer has to go on for a source that recovers.
    waveform._animate();
    EXPECT_EQ(waveform.bars(), before);
    EXPECT_TRUE(waveform.timer().isActive());
}

TEST(WaveformTest, WithoutASourceThePatternMovesWithinRange) {
    WaveformWidget waveform;
    waveform.start();
    waveform._animate();
    const auto first = waveform.bars();
    waveform._animate();
    // With no callback the widget makes up its own pattern. It has to move from tick to tick and
    // stay within 0 and 1.
    EXPECT_NE(waveform.bars(), first);
    for (double bar : waveform.bars()) {
        EXPECT_GE(bar, 0.0);
        EXPECT_LE(bar, 1.0);
    }
}

TEST(WaveformTest, StopFlattensEveryBar) {
    WaveformWidget waveform;
    waveform.set_volume_callback([] { return 1.0; });
    waveform.start();
    EXPECT_EQ(waveform.timer().interval(), 33);
    // 40 ticks are more than the 32 bars, so every place has been filled before stop() has to
    // flatten it.
    for (int i = 0; i < 40; ++i) {
        waveform._animate();
    }
    waveform.stop();
    EXPECT_FALSE(waveform.is_active());
    EXPECT_FALSE(waveform.timer().isActive());
    for (double bar : waveform.bars()) {
        EXPECT_EQ(bar, 0.0);
    }
}

QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Starting from transparent means that any alpha found
    // later was painted by the widget.
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // no window background
    return image;
}

TEST(WaveformPaintTest, FullBarsAreDrawnWhereTheGeometrySaysAndGapsStayClear) {
    WaveformWidget waveform;
    waveform.resize(256, 40);
    // 2.0 stays above the cap even after the jitter, so all 32 bars reach full height and the
    // pixels to test are known.
    waveform.set_volume_callback([] { return 2.0; });
    waveform.start();
    for (int i = 0; i < WaveformWidget::BAR_COUNT; ++i) {
        waveform._animate();
    }
    const QImage image = render(waveform);
    // Bar 0 covers x 0 to 3 and its gap 4 to 7, so x = 2 is inside and x = 6 is clear. Bar 31
    // starts at 248, which makes 250 a pixel of the last bar.
    const QColor inside = image.pixelColor(2, 20);
    EXPECT_GT(inside.alpha(), 150);
    EXPECT_GT(inside.blue(), 200);
    EXPECT_EQ(image.pixelColor(6, 20).alpha(), 0) << "the gap after bar 0";
    EXPECT_EQ(image.pixelColor(2, 1).alpha(), 0) << "above the 32-pixel bar";
    EXPECT_GT(image.pixelColor(250, 20).red(), 80) << "the last bar leans to violet";
}

TEST(WaveformPaintTest, StoppedBarsAreFaintAndTwoPixelsHigh) {
    WaveformWidget waveform;
    waveform.resize(256, 40);
    // The widget was never started, so its bars lie flat on rows 19 and 20 in the faint colour
    // with an alpha of 30. Rows 17 and 22 must stay empty.
    const QImage image = render(waveform);
    EXPECT_GT(image.pixelColor(2, 20).alpha(), 0);
    EXPECT_LE(image.pixelColor(2, 20).alpha(), 30);
    EXPECT_EQ(image.pixelColor(2, 17).alpha(), 0);
    EXPECT_EQ(image.pixelColor(2, 22).alpha(), 0);
}

TEST(PulseTest, ThePhaseWrapsToZeroInsteadOfPassing628) {
    PulseIndicator pulse;
    pulse.start();
    EXPECT_EQ(pulse.timer().interval(), 33);
    EXPECT_DOUBLE_EQ(pulse.phase(), 0.0);
    int wraps = 0;
    double previous = 0.0;
    for (int tick = 0; tick < 1000; ++tick) {
        pulse._animate();
        ASSERT_LE(pulse.phase(), 6.28);
        ASSERT_GE(pulse.phase(), 0.0);
        if (pulse.phase() < previous) {
            // An exact comparison works because the phase is set back to zero and does not carry
            // over what is left past 6.28.
            EXPECT_EQ(pulse.phase(), 0.0);
            ++wraps;
        }
        previous = pulse.phase();
    }
    // 63 ticks per cycle (about two seconds at 33 ms): 62 steps of 0.1 reach 6.2, the next one
    // would pass 6.28.
    EXPECT_EQ(wraps, 1000 / 63);
}

TEST(PulseTest, StopRestsAndStartBeginsAtPhaseZero) {
    PulseIndicator pulse;
    pulse.start();
    pulse._animate();
    pulse.stop();
    EXPECT_FALSE(pulse.is_active());
    EXPECT_FALSE(pulse.timer().isActive());
    pulse.start();
    EXPECT_TRUE(pulse.is_active());
    EXPECT_DOUBLE_EQ(pulse.phase(), 0.0);
}

TEST(PulseTest, EachFrameIsDrawnOncePerTakeAndTheFramesGoAtStop) {
    PulseIndicator pulse;
    pulse.start();
    // 200 ticks are three cycles of 63 and 11 more. The first cycle draws the frames and the later
    // ones must find them again, which works because each cycle starts at exactly zero and repeats
    // the same phases.
    for (int tick = 0; tick < 200; ++tick) {  // three cycles
        pulse._animate();
        render(pulse);
    }
    EXPECT_EQ(pulse.cached_frames(), 63) << "one per phase step of a cycle";
    pulse.stop();
    EXPECT_EQ(pulse.cached_frames(), 0);
}

TEST(PulseTest, TheThreeRingsAreAThirdOfACycleApart) {
    const auto rings = PulseIndicator::rings_at(0.0);
    EXPECT_EQ(rings[0].radius, 8);
    EXPECT_EQ(rings[0].alpha, 120);
    EXPECT_EQ(rings[1].radius, 14);
    EXPECT_EQ(rings[1].alpha, 80);
    EXPECT_EQ(rings[2].radius, 21);
    EXPECT_EQ(rings[2].alpha, 40);
    EXPECT_EQ(PulseIndicator::core_radius_at(0.0), 8);
    // At pi / 6 the sine of three times the phase is 1, so the radius is 8 x 1.15 = 9.2, cut to 9.
    EXPECT_EQ(PulseIndicator::core_radius_at(3.14159265 / 6), 9);  // sin(3x) = 1: scale 1.15
}

TEST(PulsePaintTest, RestingDotIsCyanAndTheActiveCoreIsRed) {
    PulseIndicator pulse;
    QImage image = render(pulse);
    QColor centre = image.pixelColor(30, 30);
    EXPECT_GT(centre.blue(), centre.red());
    // 13 px above the centre lies outside the resting dot, so no ring may be drawn while the pulse
    // is stopped.
    EXPECT_EQ(image.pixelColor(30, 30 - 13).alpha(), 0);

    pulse.start();
    image = render(pulse);
    centre = image.pixelColor(30, 30);
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.blue(), 120);
}

// ---- what is painted, and when ----

// Counts the paint events a widget receives.
class PaintCount : public QObject {
  public:
    explicit PaintCount(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        paints += event->type() == QEvent::Paint ? 1 : 0;
        // False passes the event on to the widget, so counting does not keep it from painting.
        return false;
    }
};

// Lets the pending updates be painted.
void paint_pending() {
    // Handling one event can post another, such as a paint after an update request, so a single
    // round might leave some waiting.
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

struct RepaintCase {
    const char* name;
    double level;   // what the source reports on every tick
    bool repaints;  // whether ten ticks paint the bars
};

class WaveformRepaintTest : public ::testing::TestWithParam<RepaintCase> {};

TEST_P(WaveformRepaintTest, TicksPaintOnlyWhenTheBarsChange) {
    const RepaintCase& c = GetParam();
    WaveformWidget waveform;
    waveform.resize(256, 40);
    waveform.set_volume_callback([&c] { return c.level; });
    waveform.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&waveform));
    waveform.start();
    // Drains the paints caused by show() and start() before the counter is installed. Otherwise
    // they would count against the silent case.
    paint_pending();
    PaintCount count(waveform);
    for (int tick = 0; tick < 10; ++tick) {
        waveform._animate();
        // Qt merges updates that are still pending, so each tick is painted before the next. In
        // silence a zero bar pushes out another zero, the row stays the same and no paint may
        // follow.
        paint_pending();
    }
    EXPECT_EQ(count.paints > 0, c.repaints) << count.paints << " paints";
}

INSTANTIATE_TEST_SUITE_P(Levels, WaveformRepaintTest,
                         ::testing::Values(RepaintCase{"silence", 0.0, false},
                                           RepaintCase{"speech", 0.5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StatusWindowAnimationTest, ThePulseAndTheBarsTickOnlyWhileTheWindowIsShown) {
    StatusWindow window;
    window.waveform->set_volume_callback([] { return 0.5; });
    window.set_recording();
    EXPECT_TRUE(window.pulse->timer().isActive());
    EXPECT_TRUE(window.waveform->timer().isActive());
    EXPECT_EQ(window.pulse->timer().interval(), 33) << "about 30 frames a second";

    // Hiding stops the timers but not the state: is_active() tells that a take is running, while
    // the timer also needs the window to be shown. That is why show() below can start the ticking
    // again without another set_recording().
    window.hide();  // the take goes on, nobody sees it
    EXPECT_FALSE(window.pulse->timer().isActive());
    EXPECT_FALSE(window.waveform->timer().isActive());
    EXPECT_TRUE(window.pulse->is_active()) << "still recording";

    window.show();
    EXPECT_TRUE(window.pulse->timer().isActive());
    EXPECT_TRUE(window.waveform->timer().isActive());

    // Here the window stays shown, so it is the end of the recording that stops the timers.
    window.set_processing();
    EXPECT_FALSE(window.pulse->timer().isActive());
    EXPECT_FALSE(window.waveform->timer().isActive());
}

}  // namespace
}  // namespace mirelo
