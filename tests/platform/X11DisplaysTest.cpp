#include <gtest/gtest.h>

#include "platform/X11Displays.h"

namespace klipta {
namespace {

X11Monitor monitor(std::uint32_t id, const QRect& native, double scale) {
    X11Monitor m;
    m.native = native;
    m.display.displayID = id;
    m.display.frame =
        QRectF(native.x(), native.y(), native.width() / scale, native.height() / scale);
    m.display.scale = scale;
    return m;
}

// Two monitors with a gap between them, the second at twice the density.
const std::vector<X11Monitor> kMonitors = {monitor(1, QRect(0, 0, 1000, 800), 1),
                                           monitor(2, QRect(1200, 0, 2000, 1600), 2)};

// A window that spans monitors belongs to the one holding its middle, else
// to the one it overlaps most; its frame in points follows that monitor.
TEST(X11DisplaysTest, AWindowBelongsToTheMonitorOfItsMiddleElseOfItsLargestPart) {
    struct Case {
        const char* name;
        QRect window;
        std::uint32_t monitor;
    };
    const Case cases[] = {
        {"wholly on the second", QRect(1300, 100, 400, 300), 2},
        {"middle on the first though it reaches the second", QRect(600, 0, 700, 100), 1},
        {"middle in the gap, more of it on the second", QRect(850, 0, 650, 100), 2},
        {"middle in the gap, more of it on the first", QRect(700, 0, 750, 100), 1},
        {"off every monitor: the first", QRect(5000, 5000, 10, 10), 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(X11Displays::monitorOf(kMonitors, c.window).display.displayID, c.monitor)
            << c.name;
    }
}

TEST(X11DisplaysTest, PixelsBecomePointsAboutTheMonitorsCorner) {
    // On the scaled monitor the offset from its corner and the size halve;
    // the corner itself stays where the server has it.
    EXPECT_EQ(X11Displays::toPoints(kMonitors, QRect(1300, 100, 400, 300)),
              QRectF(1250, 50, 200, 150));
    EXPECT_EQ(X11Displays::toPoints(kMonitors, QRect(100, 100, 400, 300)),
              QRectF(100, 100, 400, 300));
    // No scaled monitor: pixels are points.
    EXPECT_EQ(X11Displays::toPoints(std::vector<X11Monitor>{}, QRect(1300, 100, 400, 300)),
              QRectF(1300, 100, 400, 300));
}

}  // namespace
}  // namespace klipta
