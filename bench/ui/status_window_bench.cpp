// What the status window costs while a take is recorded: the share of one core the whole process
// spends (getrusage, every thread, X client work included) and how many frames the pulse, the level
// bars and the window itself paint per second. The window is the real one with the shipped
// stylesheet, shown on the X server of $DISPLAY (Xvfb on the rig), fed a level that moves like
// speech (or silence), in both looks: opaque (no compositing manager) and translucent with its
// drop shadow (a compositing manager, Wayland, Windows, macOS).
//
//   DISPLAY=:N build/bench/bench/ui/bench_status_window [--benchmark_filter=...]
//   bench/ui/status_window_cpu.sh   (starts the rig's Xvfb and runs it)

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include "ui/desktop/translucency.h"
#include "ui/status_window.h"

namespace mirelo {
namespace {

double process_cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Counts the paint events each watched widget receives.
class PaintCounter : public QObject {
  public:
    int pulse = 0;
    int waveform = 0;
    int window = 0;
    QObject* pulse_widget = nullptr;
    QObject* waveform_widget = nullptr;
    QObject* window_widget = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            pulse += watched == pulse_widget ? 1 : 0;
            waveform += watched == waveform_widget ? 1 : 0;
            window += watched == window_widget ? 1 : 0;
        }
        return false;
    }
};

void run_event_loop_for(int milliseconds) {
    QEventLoop loop;
    QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
    loop.exec();
}

enum class Look { opaque, translucent };
enum class Input { speech, silence };
enum class Shown { shown, hidden };

// One second per iteration of a recording in the given look, with the given input, shown or
// hidden (the window hidden by the program while the take goes on).
void BM_StatusWindowRecording(benchmark::State& state, Look look, Input input, Shown shown) {
    force_translucent_windows(look == Look::translucent);
    StatusWindow window;
    QElapsedTimer clock;
    clock.start();
    window.waveform->set_volume_callback([&clock, input] {
        if (input == Input::silence) {
            return 0.0;
        }
        // Syllables of about 150 ms over a slower swell, as a voice gives.
        const double t = static_cast<double>(clock.elapsed()) / 1000.0;
        return 0.15 + 0.6 * std::abs(std::sin(t * 21.0)) * (0.5 + 0.5 * std::sin(t * 1.3));
    });
    window.set_input_info_callback([&clock] {
        InputInfo info;
        info.device = "Built-in Audio Analog Stereo";
        info.rms = 800.0 + static_cast<double>(clock.elapsed() % 1000);
        info.recording = true;
        return std::optional<InputInfo>(info);
    });
    PaintCounter counter;
    counter.pulse_widget = window.pulse;
    counter.waveform_widget = window.waveform;
    counter.window_widget = &window;
    window.pulse->installEventFilter(&counter);
    window.waveform->installEventFilter(&counter);
    window.installEventFilter(&counter);

    window.set_recording();
    if (shown == Shown::hidden) {
        window.hide();
    }
    run_event_loop_for(1000);  // shown, polished and settled

    counter.pulse = counter.waveform = counter.window = 0;
    const double cpu_start = process_cpu_seconds();
    const auto wall_start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        run_event_loop_for(1000);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double cpu = process_cpu_seconds() - cpu_start;
    state.counters["core_%"] = 100.0 * cpu / wall;
    state.counters["pulse_fps"] = counter.pulse / wall;
    state.counters["bars_fps"] = counter.waveform / wall;
    state.counters["window_fps"] = counter.window / wall;
    window.set_processing();
    window.hide();
    force_translucent_windows(std::nullopt);
}

void register_all() {
    struct Case {
        const char* name;
        Look look;
        Input input;
        Shown shown;
    };
    const Case cases[] = {
        {"opaque/speech", Look::opaque, Input::speech, Shown::shown},
        {"opaque/silence", Look::opaque, Input::silence, Shown::shown},
        {"opaque/hidden", Look::opaque, Input::speech, Shown::hidden},
        {"translucent/speech", Look::translucent, Input::speech, Shown::shown},
        {"translucent/silence", Look::translucent, Input::silence, Shown::shown},
    };
    for (const Case& c : cases) {
        benchmark::RegisterBenchmark((std::string("BM_StatusWindowRecording/") + c.name).c_str(),
                                     [c](benchmark::State& state) {
                                         BM_StatusWindowRecording(state, c.look, c.input, c.shown);
                                     })
            ->Iterations(10)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
}

QString shipped_stylesheet() {
    QFile file(QStringLiteral(MIRELO_SOURCE_RESOURCES_DIR "/style.qss"));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.readAll());
}

}  // namespace
}  // namespace mirelo

int main(int argc, char** argv) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "bench_status_window needs an X server (DISPLAY); see the header\n");
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    QApplication app(argc, argv);
    app.setStyleSheet(mirelo::shipped_stylesheet());
    benchmark::Initialize(&argc, argv);
    mirelo::register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
