/*
 * Draws rounded panels into a synthetic display picture and checks that the radii measured from
 * its pixels agree with the drawn ones to within one point. Panels are drawn in display-relative
 * points, while `fittedCorners` is asked in global points, so each queried rectangle is shifted by
 * the display's origin at (1000, 200).
 */
#include <gtest/gtest.h>

#include "detectors/DetectorTestImages.h"
#include "smartselection/detection/CornerFitting.h"

namespace klipta {
namespace {

const QColor kPanel(120, 130, 140);

// A 500 × 400-point display at `scale` with rounded panels drawn on white.
FrozenDisplaySnapshot display(double scale, const std::vector<std::pair<QRectF, double>>& panels) {
    // Only the picture grows with `scale`; the frame stays in points, so at scale 2 a 1000 × 800
    // image covers the same 500 × 400 points.
    QImage image = testimages::canvas(500 * scale, 400 * scale);
    for (const auto& [rect, radius] : panels) {
        const QRectF pixels(rect.x() * scale, rect.y() * scale, rect.width() * scale,
                            rect.height() * scale);
        testimages::roundedPanel(image, pixels, radius * scale, kPanel);
    }
    FrozenDisplaySnapshot snapshot;
    snapshot.displayID = 3;
    snapshot.frame = QRectF(1000, 200, 500, 400);
    snapshot.scale = scale;
    snapshot.image = image;
    return snapshot;
}

// `expected` runs row by row, not clockwise: top left, top right, bottom left, bottom right.
void expectRadii(const smartselection::Corners& c, std::array<double, 4> expected,
                 const std::string& what) {
    EXPECT_NEAR(c.topLeft, expected[0], 1) << what;
    EXPECT_NEAR(c.topRight, expected[1], 1) << what;
    EXPECT_NEAR(c.bottomLeft, expected[2], 1) << what;
    EXPECT_NEAR(c.bottomRight, expected[3], 1) << what;
}

TEST(SmartSelectionCornerFittingTest, MeasuresSmallElementsWholeAndLargeOnesByCorner) {
    struct Case {
        const char* name;
        QRectF element;  // display-relative points
        double radius;
    };
    const Case cases[] = {
        {"button", {40, 40, 60, 24}, 6},
        {"card", {40, 100, 256, 200}, 10},
        {"panel through corner patches", {30, 20, 420, 360}, 12},
    };
    for (const double scale : {1.0, 2.0}) {
        for (const Case& c : cases) {
            const FrozenDisplaySnapshot snapshot = display(scale, {{c.element, c.radius}});
            const QRectF rect = c.element.translated(1000, 200);
            expectRadii(smartselection::detection::fittedCorners(rect, snapshot),
                        {c.radius, c.radius, c.radius, c.radius},
                        std::string(c.name) + " at scale " + std::to_string(scale));
        }
    }
}

TEST(SmartSelectionCornerFittingTest, OnlyThePartOnTheDisplayCounts) {
    // A panel cut by the display's right edge: its visible part has rounded
    // left corners and square ones where the display ends.
    for (const double scale : {1.0, 2.0}) {
        // The panel spans x 380 to 680 and the display ends at 500, so 120 of its 300 points are
        // visible.
        const FrozenDisplaySnapshot snapshot = display(scale, {{{380, 100, 300, 150}, 12}});
        expectRadii(smartselection::detection::fittedCorners(QRectF(1380, 300, 300, 150), snapshot),
                    {12, 0, 12, 0}, "scale " + std::to_string(scale));
    }
}

TEST(SmartSelectionCornerFittingTest, TooLittleOnTheDisplayIsSquare) {
    const FrozenDisplaySnapshot snapshot = display(1, {{{0, 0, 500, 400}, 20}});
    // The display covers x 1000 to 1500 and y 200 to 600. The last rectangle lies wholly on it but
    // is only 7.9 points wide.
    const QRectF cases[] = {
        {1494, 300, 40, 40},  // 6 points on the display
        {900, 100, 50, 50},   // off the display
        {1100, 300, 7.9, 40},
    };
    for (const QRectF& rect : cases) {
        EXPECT_EQ(smartselection::detection::fittedCorners(rect, snapshot),
                  smartselection::Corners{})
            << ::testing::PrintToString(rect);
    }
}

}  // namespace
}  // namespace klipta
