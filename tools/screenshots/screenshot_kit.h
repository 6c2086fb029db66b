#pragma once
// A small frame for screenshot programs: a list of named scenes, each rendered to <name>.png.

#include <functional>
#include <string>
#include <vector>

#include <QImage>
#include <QWidget>

#include "settings/secret_store.h"

namespace mirelo::screenshots {

struct Scene {
    std::string name;                // the PNG file's name, without ".png"
    std::function<QImage()> render;  // builds what it shows and returns the picture
};

// Creates the application (a real X display is required), renders every scene into the output
// directory (the first argument, "screenshots" by default) and returns 0 when all were written.
// A second argument, when given, renders only the scenes whose name contains it.
int run_scenes(int argc, char** argv, const std::function<std::vector<Scene>()>& make_scenes);

// Lets the event loop run for `ms` milliseconds (animations advance, windows get painted).
void settle(int ms);

// The widget as shown on screen, its translucent parts kept transparent.
QImage grab(QWidget& widget);

// `picture` centred on a dark desktop-like backdrop with `margin` pixels around it, so
// translucent windows read as they do on a screen.
QImage on_backdrop(const QImage& picture, int margin = 24);

// Keeps API keys away from any real credential store while the screenshots are made.
class NoSecrets : public SecretStore {
  public:
    bool uses_companions() const override { return false; }
    SecretRead read(const std::string&) override { return {true, {}, {}}; }
    bool write(const std::string&, const std::string&, std::string&) override { return true; }
    std::string encrypt(const std::string& plain) override { return plain; }
    std::string decrypt(const std::string& companion) override { return companion; }
};

}  // namespace mirelo::screenshots
