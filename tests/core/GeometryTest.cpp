/*
 * Holds the geom helpers to their rules for unusual rectangles. Negative sizes are read as the
 * same area with positive ones, and a null rectangle is kept apart from one that merely has zero
 * size. NaN coordinates count neither as overlapping nor as inside. The tests share only the nan
 * constant and can run in any order.
 */
#include <limits>

#include <gtest/gtest.h>

#include "core/Geometry.h"

namespace klipta {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(GeometryTest, EdgesAndSizesComeFromTheStandardisedRectangle) {
    const QRectF flipped(10, 20, -4, -6);  // really (6, 14, 4, 6)
    EXPECT_EQ(geom::minX(flipped), 6);
    EXPECT_EQ(geom::maxX(flipped), 10);
    EXPECT_EQ(geom::minY(flipped), 14);
    EXPECT_EQ(geom::maxY(flipped), 20);
    EXPECT_EQ(geom::midX(flipped), 8);
    EXPECT_EQ(geom::midY(flipped), 17);
    EXPECT_EQ(geom::width(flipped), 4);
    EXPECT_EQ(geom::height(flipped), 6);
    EXPECT_EQ(geom::standardized(flipped), QRectF(6, 14, 4, 6));
    EXPECT_TRUE(geom::equal(flipped, QRectF(6, 14, 4, 6)));
    EXPECT_TRUE(geom::isNull(geom::standardized(geom::nullRect())));
}

TEST(GeometryTest, NullAndEmptyAreDifferent) {
    EXPECT_TRUE(geom::isNull(geom::nullRect()));
    EXPECT_TRUE(geom::isEmpty(geom::nullRect()));
    EXPECT_FALSE(geom::isNull(QRectF(5, 5, 0, 10)));
    EXPECT_TRUE(geom::isEmpty(QRectF(5, 5, 0, 10)));
    // Width -1 stands for the strip from x 4 to 5, which has area and so is not empty.
    EXPECT_FALSE(geom::isEmpty(QRectF(5, 5, -1, 10)));
    EXPECT_TRUE(geom::equal(geom::nullRect(), geom::nullRect()));
    EXPECT_FALSE(geom::equal(geom::nullRect(), QRectF()));
}

TEST(GeometryTest, Intersection) {
    // The overlap runs from the larger start to the smaller end: the first row spans x 5 to 10 and
    // y 6 to 10, giving 5 by 4. Touching edges give a zero size, while a gap such as x 10 to 10.5
    // gives no result.
    const struct {
        const char* name;
        QRectF a;
        QRectF b;
        std::optional<QRectF> expected;
    } cases[] = {
        {"overlap", {0, 0, 10, 10}, {5, 6, 10, 10}, QRectF(5, 6, 5, 4)},
        {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, QRectF(2, 3, 4, 5)},
        {"touching edge is empty, not null", {0, 0, 10, 10}, {10, 2, 5, 5}, QRectF(10, 2, 0, 5)},
        {"touching corner", {0, 0, 10, 10}, {10, 10, 5, 5}, QRectF(10, 10, 0, 0)},
        {"disjoint horizontally", {0, 0, 10, 10}, {10.5, 0, 5, 5}, std::nullopt},
        {"disjoint vertically", {0, 0, 10, 10}, {0, -6, 5, 5}, std::nullopt},
        {"negative size is standardised", {10, 10, -10, -10}, {5, 5, 10, 10}, QRectF(5, 5, 5, 5)},
        {"null with anything", geom::nullRect(), {0, 0, 10, 10}, std::nullopt},
        {"NaN edge", {nan, 0, 10, 10}, {0, 0, 10, 10}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geom::intersection(c.a, c.b), c.expected) << c.name;
        EXPECT_EQ(geom::intersection(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}

TEST(GeometryTest, RectangleContainmentIncludesTheEdges) {
    const QRectF outer(0, 0, 10, 10);
    EXPECT_TRUE(geom::contains(outer, outer));
    EXPECT_TRUE(geom::contains(outer, QRectF(10, 10, 0, 0)));
    EXPECT_TRUE(geom::contains(outer, QRectF(10, 10, -10, -10)));
    EXPECT_FALSE(geom::contains(outer, QRectF(0, 0, 10.001, 10)));
    EXPECT_FALSE(geom::contains(outer, QRectF(-0.001, 0, 1, 1)));
    // The null rectangle counts as contained, yet does not itself contain a rectangle with area.
    EXPECT_TRUE(geom::contains(outer, geom::nullRect()));
    EXPECT_FALSE(geom::contains(geom::nullRect(), QRectF(0, 0, 1, 1)));
    EXPECT_FALSE(geom::contains(outer, QRectF(nan, 0, 1, 1)));
}

TEST(GeometryTest, PointContainmentIsHalfOpen) {
    const QRectF rect(0, 0, 10, 10);
    // Left and top edges belong to the rectangle, right and bottom do not, so two rectangles side
    // by side never both claim a point on their shared edge.
    const struct {
        QPointF point;
        bool inside;
    } cases[] = {
        {{0, 0}, true},   {{9.999, 9.999}, true}, {{10, 5}, false},
        {{5, 10}, false}, {{-0.001, 5}, false},   {{nan, 5}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(geom::contains(rect, c.point), c.inside) << c.point.x() << "," << c.point.y();
    }
    // No x satisfies 0 <= x < 0, so zero width holds no point, not even on its left edge.
    EXPECT_FALSE(geom::contains(QRectF(0, 0, 0, 10), QPointF(0, 5)));
}

TEST(GeometryTest, InsetShrinksOrGrowsAndBecomesNullPastZero) {
    // The inset applies to both sides, so a size changes by twice the amount: 80 + 3 = 83.
    EXPECT_EQ(geom::insetBy(QRectF(0, 0, 80, 60), -1.5, -1.5), QRectF(-1.5, -1.5, 83, 63));
    EXPECT_EQ(geom::insetBy(QRectF(0, 0, 10, 10), 2, 3), QRectF(2, 3, 6, 4));
    EXPECT_EQ(geom::insetBy(QRectF(10, 10, -10, -10), 1, 1), QRectF(1, 1, 8, 8));
    EXPECT_EQ(geom::insetBy(QRectF(0, 0, 10, 10), 5, 5), QRectF(5, 5, 0, 0));
    // The width would be 10 - 11 = -1, and a size below zero gives null, whereas the exact zero
    // above keeps its position.
    EXPECT_TRUE(geom::isNull(geom::insetBy(QRectF(0, 0, 10, 10), 5.5, 0)));
    EXPECT_TRUE(geom::isNull(geom::insetBy(geom::nullRect(), -1, -1)));
}

TEST(GeometryTest, RoundsHalvesAwayFromZero) {
    // The row -75.5 rules out floor(x + 0.5), which gives -75, and 2.5 rules out rounding to even,
    // which gives 2.
    const struct {
        double in;
        double out;
    } cases[] = {{0.5, 1},     {1.5, 2},   {2.5, 3},  {-0.5, -1},  {-2.5, -3},
                 {-75.5, -76}, {29.5, 30}, {2.49, 2}, {-2.49, -2}, {0, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(geom::roundHalfAwayFromZero(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace klipta
