#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>
#include <memory>

// Every test executable shares this main: the toolkit runs on the platform the
// executable was built for ("offscreen" for unit tests, "xcb" for the tests
// that need a real X server). A platform given in QT_QPA_PLATFORM wins for the
// offscreen tests, so a test can ask for "offscreen:configfile=..." screens.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);

    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::strcmp(argv[i], "--gtest_list_tests") == 0;
    }

    std::unique_ptr<QApplication> app;
    if (!listing) {
        const QByteArray platform(KLIPTA_TEST_PLATFORM);
        if (platform == "xcb" || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", platform);
        }
        if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr,
                         "This test needs an X server: run it through scripts/with-x11.\n");
            return 1;
        }
        app = std::make_unique<QApplication>(argc, argv);
    }
    return RUN_ALL_TESTS();
}
