// main() for test programs that need a QApplication. MIRELO_TEST_QPA names the platform plugin
// ("offscreen", or "xcb" for tests that need the real X server; without DISPLAY those fall back to
// offscreen and skip themselves).
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>
#include <QApplication>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
            return RUN_ALL_TESTS();
        }
    }
    const char* wanted = MIRELO_TEST_QPA;
    const char* display = std::getenv("DISPLAY");
    if (std::strcmp(wanted, "xcb") != 0 || display == nullptr || *display == '\0') {
        wanted = "offscreen";
    }
    setenv("QT_QPA_PLATFORM", wanted, 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
