// main() of the Windows test programs that draw with Qt: Qt's Windows platform, on the display
// the Windows stage gives Wine.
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
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
