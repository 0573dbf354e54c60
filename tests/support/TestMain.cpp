#include <memory>

#include <QApplication>

#include <gtest/gtest.h>

#include "core/ImageLimits.h"

// Every test executable shares this main: the toolkit runs on the platform the
// executable was built for ("offscreen" for unit tests, "xcb" for the tests
// that need a real X server). A platform given in QT_QPA_PLATFORM wins for the
// offscreen tests, so a test can ask for "offscreen:configfile=..." screens.
int main(int argc, char** argv) {
    // Takes the GoogleTest flags out of argv: whether the run only lists the
    // tests is known from the parsed flag alone.
    ::testing::InitGoogleTest(&argc, argv);

    // Listing runs no test, so it needs no toolkit and no X server.
    std::unique_ptr<QApplication> app;
    if (!GTEST_FLAG_GET(list_tests)) {
        const QByteArray platform(KLIPTA_TEST_PLATFORM);
        if (platform == "xcb" || qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            qputenv("QT_QPA_PLATFORM", platform);
        }
        if (platform == "xcb" && qEnvironmentVariableIsEmpty("DISPLAY")) {
            std::fprintf(stderr, "This test needs an X server: run it through scripts/with-x11.\n");
            return 1;
        }
        app = std::make_unique<QApplication>(argc, argv);
        klipta::imagelimits::install();
    }
    return RUN_ALL_TESTS();
}
