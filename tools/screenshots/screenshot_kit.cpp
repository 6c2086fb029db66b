#include "screenshot_kit.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>

#include "platform/qt_platform_options.h"

namespace mirelo::screenshots {

void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
}

QImage grab(QWidget& widget) {
    QImage image = widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // In screen pixels: under a scale factor (QT_SCALE_FACTOR=1.5) the picture keeps every pixel
    // instead of being drawn back down to the window's logical size.
    image.setDevicePixelRatio(1);
    return image;
}

QImage on_backdrop(const QImage& picture, int margin) {
    // A 300x200 picture with margin 24 gives a 348x248 backdrop. Its pixels start undefined, so
    // the gradient has to fill the whole area before the picture is drawn.
    QImage backdrop(picture.width() + 2 * margin, picture.height() + 2 * margin,
                    QImage::Format_ARGB32);
    QPainter painter(&backdrop);
    QLinearGradient gradient(0, 0, backdrop.width(), backdrop.height());
    gradient.setColorAt(0, QColor(46, 52, 64));
    gradient.setColorAt(1, QColor(28, 30, 38));
    painter.fillRect(backdrop.rect(), gradient);
    painter.drawImage(margin, margin, picture);
    return backdrop;
}

int run_scenes(int argc, char** argv, const std::function<std::vector<Scene>()>& make_scenes) {
#ifndef _WIN32
    // Windows (and Wine) draws with its own platform plugin; elsewhere the scenes need X.
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        std::fprintf(stderr, "%s: needs an X display (scripts/screenshots starts Xvfb)\n", argv[0]);
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
#endif
    // The pictures are drawn as the program draws (its font database on Windows).
    mirelo::platform::choose_qt_platform_options();
    QApplication app(argc, argv);
    const std::filesystem::path out_dir = argc > 1 ? argv[1] : "screenshots";
    const std::string only = argc > 2 ? argv[2] : "";
    std::filesystem::create_directories(out_dir);

    int failures = 0;
    for (const Scene& scene : make_scenes()) {
        if (!only.empty() && scene.name.find(only) == std::string::npos) {
            continue;
        }
        const QImage picture = scene.render();
        const std::filesystem::path file = out_dir / (scene.name + ".png");
        if (picture.isNull() || !picture.save(QString::fromStdString(file.string()), "PNG")) {
            std::fprintf(stderr, "screenshot %s: not written\n", scene.name.c_str());
            ++failures;
            continue;
        }
        std::printf("%s\n", file.string().c_str());
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace mirelo::screenshots
