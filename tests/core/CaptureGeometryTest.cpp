/*
 * Tables for two geometry calculations: finding the display that a capture rectangle belongs to,
 * and placing a frame of a given size around a centre within given bounds. A row holds one input
 * and its expected result, and its name is printed on failure.
 */
#include <gtest/gtest.h>

#include "core/CaptureGeometry.h"

namespace klipta {
namespace {

using CaptureGeometry::DisplayMatch;

TEST(CaptureGeometryTest, DisplayOfARectangle) {
    const QList<QRectF> sideBySide{{0, 0, 80, 60}, {80, 0, 80, 60}};
    const struct {
        const char* name;
        QRectF rect;
        QList<QRectF> frames;
        // With a tolerance of 1.5, an overhang of exactly 1.5 still passes. A rectangle from -1 to
        // 9 is cut to 0 to 9, so its width drops from 10 to 9. From 79 to 81, a part 1 wide
        // remains on the first display, which wins; from 79.5 to 80.5 only 0.5 remains on either,
        // so nothing matches.
        std::optional<DisplayMatch> expected;
    } cases[] = {
        {"hangs within the tolerance", {-1, -1, 10, 10}, sideBySide, DisplayMatch{0, {0, 0, 9, 9}}},
        {"on the second display",
         {100, 10, 20, 20},
         sideBySide,
         DisplayMatch{1, {100, 10, 20, 20}}},
        {"crosses the shared edge by 5", {75, 10, 10, 10}, sideBySide, std::nullopt},
        {"first wins on the shared edge",
         {79, 10, 2, 10},
         sideBySide,
         DisplayMatch{0, {79, 10, 1, 10}}},
        {"half a point on each side", {79.5, 10, 1, 10}, sideBySide, std::nullopt},
        {"clamped only 0.5 high", {10, -1, 10, 1.5}, sideBySide, std::nullopt},
        {"exactly at the tolerance",
         {-1.5, -1.5, 10, 10},
         sideBySide,
         DisplayMatch{0, {0, 0, 8.5, 8.5}}},
        {"just past the tolerance", {-1.51, 0, 10, 10}, sideBySide, std::nullopt},
        {"zero width", {10, 10, 0, 10}, sideBySide, std::nullopt},
        {"zero height", {10, 10, 10, 0}, sideBySide, std::nullopt},
        {"negative size", {20, 20, -10, -10}, sideBySide, std::nullopt},
        {"no frames", {10, 10, 10, 10}, {}, std::nullopt},
        {"negative coordinates",
         {-100, 5, 30, 30},
         {{0, 0, 80, 60}, {-144, 0, 144, 90}},
         DisplayMatch{1, {-100, 5, 30, 30}}},
    };
    for (const auto& c : cases) {
        const auto match = CaptureGeometry::displayIndexAndClampedRect(c.rect, c.frames, 1.5);
        EXPECT_EQ(match.has_value(), c.expected.has_value()) << c.name;
        if (match && c.expected) {
            EXPECT_EQ(match->index, c.expected->index) << c.name;
            EXPECT_EQ(match->clampedRect, c.expected->clampedRect) << c.name;
        }
    }
}

TEST(CaptureGeometryTest, FixedFrame) {
    const QRectF bounds(0, 0, 144, 90);
    const struct {
        const char* name;
        QSizeF size;
        QPointF center;
        QRectF bounds;
        // A height of 20.6 becomes 21, and the top 40 - 10.5 = 29.5 becomes 30. On the negative
        // side, -70 - 5.5 = -75.5 becomes -76. The minimum of 4 beats the bounds: in bounds 3 wide
        // starting at 10, the frame is 4 wide and starts at 11 - 2 = 9.
        QRectF expected;
    } cases[] = {
        {"rounded size and origin", {30.4, 20.6}, {50, 40}, bounds, {35, 30, 30, 21}},
        {"pushed back from the right", {30.4, 20.6}, {140, 40}, bounds, {114, 30, 30, 21}},
        {"pushed in from the top left", {30, 20}, {1, 1}, bounds, {0, 0, 30, 20}},
        {"wider than the bounds", {200, 10}, {100, 40}, bounds, {0, 35, 144, 10}},
        {"never below 4 x 4", {2, 2}, {50, 40}, bounds, {48, 38, 4, 4}},
        {"bounds narrower than 4 overhang the near edge",
         {20, 20},
         {11, 40},
         {10, 0, 3, 90},
         {9, 30, 4, 20}},
        {"halves away from zero on negative coordinates",
         {11, 10},
         {-70, 45},
         {-144, 0, 144, 90},
         {-76, 40, 11, 10}},
        {"size halves round up", {10.5, 9.5}, {50, 40}, bounds, {45, 35, 11, 10}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptureGeometry::fixedFrameRect(c.size, c.center, c.bounds), c.expected)
            << c.name;
    }
}

}  // namespace
}  // namespace klipta
