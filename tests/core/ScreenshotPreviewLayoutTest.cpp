/*
 * Checks the geometry of an image centred in a preview canvas. The first test runs a table of
 * image and viewport sizes through the constructor and compares every derived value. The second
 * checks that the empty bands and the image together fill the canvas. The third maps a point on
 * the displayed image back to the image's logical coordinates.
 */
#include <gtest/gtest.h>

#include "core/ScreenshotPreviewLayout.h"

namespace klipta {
namespace {

// The numbers reserve 16 at each side and 4 above and below. For 1000 × 500 in 800 × 600 the scale
// is the smallest of 768 / 1000, 592 / 500 and 1, so 0.768. The image becomes 768 × 384 and starts
// at y = (600 - 384) / 2 = 108. At actual size the canvas grows to 1000 + 32 = 1032 wide.
TEST(ScreenshotPreviewLayoutTest, Layouts) {
    const struct {
        const char* name;
        QSizeF logical;
        QSizeF viewport;
        bool actualSize;
        double fitScale;
        double displayScale;
        QSizeF canvas;
        QRectF image;
    } cases[] = {
        {"fitted", {1000, 500}, {800, 600}, false, 0.768, 0.768, {800, 600}, {16, 108, 768, 384}},
        {"actual size widens the canvas",
         {1000, 500},
         {800, 600},
         true,
         0.768,
         1,
         {1032, 600},
         {16, 50, 1000, 500}},
        {"small image is not enlarged",
         {100, 50},
         {800, 600},
         false,
         1,
         1,
         {800, 600},
         {350, 275, 100, 50}},
        {"exactly fills the room",
         {768, 592},
         {800, 600},
         false,
         1,
         1,
         {800, 600},
         {16, 4, 768, 592}},
        {"zero logical size counts as 1 x 1",
         {0, 0},
         {800, 600},
         false,
         1,
         1,
         {800, 600},
         {399.5, 299.5, 1, 1}},
        {"viewport narrower than 33 leaves 1 point",
         {100, 10},
         {20, 600},
         false,
         0.01,
         0.01,
         {33, 600},
         {16, 299.95, 1, 0.1}},
        {"zero viewport", {10, 10}, {0, -5}, false, 0.1, 0.1, {33, 9}, {16, 4, 1, 1}},
    };
    for (const auto& c : cases) {
        const ScreenshotPreviewLayout layout(c.logical, c.viewport, c.actualSize);
        EXPECT_DOUBLE_EQ(layout.fitScale(), c.fitScale) << c.name;
        EXPECT_DOUBLE_EQ(layout.displayScale(), c.displayScale) << c.name;
        // Size and rectangle comparisons in Qt are fuzzy for floating point, which lets values
        // such as 299.95 match.
        EXPECT_EQ(layout.canvasSize(), c.canvas) << c.name;
        EXPECT_EQ(layout.imageRect(), c.image) << c.name;
        EXPECT_EQ(layout.displaySize(), c.image.size()) << c.name;
        // Returns the size as given, even the 0 × 0 that the layout counts as 1 × 1. The viewport
        // size below is returned after its clamp.
        EXPECT_EQ(layout.logicalSize(), c.logical) << c.name;
    }
    EXPECT_EQ(ScreenshotPreviewLayout({10, 10}, {0, -5}, false).viewportSize(), QSizeF(1, 1));
}

TEST(ScreenshotPreviewLayoutTest, BandsSurroundTheImageWithoutOverlap) {
    const ScreenshotPreviewLayout fitted({1000, 500}, {800, 600}, false);
    // The side bands take the full height, and the upper and lower ones only span the image's
    // width, so no corner is covered twice.
    EXPECT_EQ(fitted.whitespaceRects(),
              (QList<QRectF>{
                  {0, 0, 16, 600}, {784, 0, 16, 600}, {16, 0, 768, 108}, {16, 492, 768, 108}}));

    const ScreenshotPreviewLayout filled({768, 592}, {800, 600}, false);
    const QList<QRectF> bands = filled.whitespaceRects();
    ASSERT_EQ(bands.size(), 4);
    EXPECT_EQ(bands[2], QRectF(16, 0, 768, 4));
    EXPECT_EQ(bands[3], QRectF(16, 596, 768, 4));

    double area = filled.imageRect().width() * filled.imageRect().height();
    for (const QRectF& band : bands) {
        area += band.width() * band.height();
    }
    // 768 × 592 for the image, 2 × 16 × 600 at the sides and 2 × 768 × 4 above and below add up to
    // 480000, which is 800 × 600.
    EXPECT_DOUBLE_EQ(area, filled.canvasSize().width() * filled.canvasSize().height());
}

TEST(ScreenshotPreviewLayoutTest, LogicalPointMapping) {
    const struct {
        QPointF point;
        QSizeF canvas;
        QSizeF logical;
        QPointF expected;
    } cases[] = {
        {{192, 96}, {384, 192}, {1000, 500}, {500, 250}},
        {{-5, 300}, {384, 192}, {1000, 500}, {0, 500}},
        {{384, 0}, {384, 192}, {1000, 500}, {1000, 0}},
        {{10, 10}, {0, 192}, {1000, 500}, {0, 0}},
        {{10, 10}, {384, 192}, {1000, -1}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScreenshotPreviewLayout::logicalPoint(c.point, c.canvas, c.logical), c.expected);
    }
}

}  // namespace
}  // namespace klipta
