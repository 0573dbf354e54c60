/*
 * Checks the rounded rectangle paths built by Corners and the two ways of comparing a Window:
 * within a tolerance, and exactly. The corner tests probe the filled shape with points, bounding
 * rectangles and element types, and compare whole paths where two inputs should mean the same. No
 * event loop or shared fixture is involved.
 */
#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "smartselection/interface/Corners.h"
#include "smartselection/interface/Window.h"

namespace klipta {
namespace {

// NaN compares false with everything, itself included, so it can slip past range checks written
// for ordinary numbers.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

// QPainterPath stores arcs as cubic curves, each opened by a CurveToElement, so finding none means
// the outline has straight lines only.
bool hasCurves(const QPainterPath& path) {
    for (int i = 0; i < path.elementCount(); ++i) {
        if (path.elementAt(i).type == QPainterPath::CurveToElement) {
            return true;
        }
    }
    return false;
}

// Points one unit inside each corner of `rect`, in field order.
std::array<QPointF, 4> nearCorners(const QRectF& r) {
    // The order must match the initializers of Corners, since the tests index both with the same
    // number. For the rectangle (10, 20, 40, 30) the points are (11, 21), (49, 21), (11, 49) and
    // (49, 49). With radius 8 the first lies about 9.9 from the arc's center (18, 28), so it is
    // outside the rounded shape.
    return {QPointF(r.left() + 1, r.top() + 1), QPointF(r.right() - 1, r.top() + 1),
            QPointF(r.left() + 1, r.bottom() - 1), QPointF(r.right() - 1, r.bottom() - 1)};
}

TEST(SmartSelectionCornersTest, EachCornerIsRoundedWhereItsNameSays) {
    const QRectF rect(10, 20, 40, 30);
    const auto near = nearCorners(rect);
    const smartselection::Corners single[4] = {
        {8, 0, 0, 0}, {0, 8, 0, 0}, {0, 0, 8, 0}, {0, 0, 0, 8}};
    for (int rounded = 0; rounded < 4; ++rounded) {
        const QPainterPath path = single[rounded].path(rect, true);
        EXPECT_TRUE(hasCurves(path));
        EXPECT_EQ(path.boundingRect(), rect) << rounded;
        EXPECT_TRUE(path.contains(rect.center()));
        for (int corner = 0; corner < 4; ++corner) {
            EXPECT_EQ(path.contains(near[corner]), corner != rounded)
                << "rounded " << rounded << " probe " << corner;
        }
        // The arc is the quarter circle of radius 8 inside the corner: just
        // inside it along the diagonal is filled, just outside is not.
        const QPointF cornerPoint = std::array{rect.topLeft(), rect.topRight(), rect.bottomLeft(),
                                               rect.bottomRight()}[rounded];
        // Unit steps from the corner towards the middle of the rectangle: (1, 1) at the top left,
        // (-1, -1) at the bottom right.
        const QPointF inward(cornerPoint.x() == rect.left() ? 1 : -1,
                             cornerPoint.y() == rect.top() ? 1 : -1);
        const QPointF center = cornerPoint + 8 * inward;
        const double diagonal = 1 / std::sqrt(2.0);
        // For the top left the center is (18, 28), so the probes are near (12.7, 22.7), which is
        // 7.5 away and filled, and (12.0, 22.0), which is 8.5 away and empty.
        EXPECT_TRUE(path.contains(center - 7.5 * diagonal * inward)) << rounded;
        EXPECT_FALSE(path.contains(center - 8.5 * diagonal * inward)) << rounded;
        // The straight edges next to it are all there.
        for (const QPointF& edge : {QPointF(rect.center().x(), rect.top() + 0.5),
                                    QPointF(rect.center().x(), rect.bottom() - 0.5),
                                    QPointF(rect.left() + 0.5, rect.center().y()),
                                    QPointF(rect.right() - 0.5, rect.center().y())}) {
            EXPECT_TRUE(path.contains(edge)) << rounded << " " << edge.x() << "," << edge.y();
        }
    }
}

TEST(SmartSelectionCornersTest, YUpPathIsMirroredSoTopLeftRoundsTheMaxYCorner) {
    const QRectF rect(10, 20, 40, 30);
    const auto near = nearCorners(rect);
    // With y growing upwards the top edge is the one at y = 50, so the first radius cuts the
    // corner (10, 50), and of the four probes only (11, 49) falls outside.
    const QPainterPath path = smartselection::Corners{8, 0, 0, 0}.path(rect, false);
    EXPECT_EQ(path.boundingRect(), rect);
    EXPECT_TRUE(path.contains(near[0]));
    EXPECT_FALSE(path.contains(near[2]));  // (minX, maxY)
    EXPECT_TRUE(path.contains(near[1]));
    EXPECT_TRUE(path.contains(near[3]));
}

TEST(SmartSelectionCornersTest, RadiiAreClampedToHalfTheShorterSide) {
    const QRectF rect(0, 0, 40, 20);
    // The shorter side is 20, so each radius of 100 becomes 10. The point (2, 2) is then about
    // 11.3 from the arc's center (10, 10) and lies outside.
    const QPainterPath pill = smartselection::Corners{100, 100, 100, 100}.path(rect, true);
    EXPECT_EQ(pill, (smartselection::Corners{10, 10, 10, 10}.path(rect, true)));
    EXPECT_FALSE(pill.contains(QPointF(2, 2)));
    EXPECT_TRUE(pill.contains(QPointF(1, 10)));  // the round end reaches the left edge mid-height

    const QPainterPath square = smartselection::Corners{0, 0, 0, 0}.path(rect, true);
    EXPECT_FALSE(hasCurves(square));
    // Negative, NaN and negative zero radii all count as 0 and give the same path as square
    // corners.
    EXPECT_EQ(smartselection::Corners({-5, notANumber, -0.0, 0}).path(rect, true), square);
    EXPECT_EQ(square.boundingRect(), rect);
}

TEST(SmartSelectionCornersTest, NegativeSizeAndDegenerateRectanglesDoNotFail) {
    const QPainterPath flipped =
        smartselection::Corners{4, 4, 4, 4}.path(QRectF(40, 20, -40, -20), true);
    EXPECT_EQ(flipped, (smartselection::Corners{4, 4, 4, 4}.path(QRectF(0, 0, 40, 20), true)));

    // The width is 0, so the radii clamp to 0 and no curve is left, yet the path must still hold
    // the line and keep its bounds.
    const QPainterPath line = smartselection::Corners{5, 5, 5, 5}.path(QRectF(3, 4, 0, 10), true);
    EXPECT_FALSE(line.isEmpty());
    EXPECT_FALSE(hasCurves(line));
    EXPECT_EQ(line.boundingRect(), QRectF(3, 4, 0, 10));
}

TEST(SmartSelectionWindowTest, SameFrameToleranceIsInclusivePerComponent) {
    const QRectF base(100, 200, 300, 400);
    // 0.5 has an exact binary form, so the second row really sits on the limit. The negative size
    // row covers the same area as base once normalized: 400 - 300 = 100 and 600 - 400 = 200.
    const struct {
        const char* name;
        QRectF other;
        bool same;
    } cases[] = {
        {"identical", base, true},
        {"origin off by exactly 0.5", {100.5, 199.5, 300, 400}, true},
        {"x off by 0.51", {100.51, 200, 300, 400}, false},
        {"y off by 0.51", {100, 199.49, 300, 400}, false},
        {"width off by 0.4", {100, 200, 300.4, 400}, true},
        {"height off by 0.6", {100, 200, 300, 400.6}, false},
        {"same rectangle with negative size", {400, 600, -300, -400}, true},
        {"NaN", {notANumber, 200, 300, 400}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(smartselection::Window::sameFrame(base, c.other, 0.5), c.same) << c.name;
    }
}

TEST(SmartSelectionWindowTest, EqualityIsExactOnIdOwnerAndFrame) {
    // Each EXPECT_NE below changes one field. Doubles near 10 are about 1.8e-15 apart, so adding
    // 1e-12 to the width gives a different value.
    const smartselection::Window window{7, 100, QRectF(0, 0, 10, 10)};
    EXPECT_EQ(window, (smartselection::Window{7, 100, QRectF(0, 0, 10, 10)}));
    EXPECT_NE(window, (smartselection::Window{7, 101, QRectF(0, 0, 10, 10)}));
    EXPECT_NE(window, (smartselection::Window{8, 100, QRectF(0, 0, 10, 10)}));
    // QRectF's own comparison is fuzzy; window identity is not.
    EXPECT_NE(window, (smartselection::Window{7, 100, QRectF(0, 0, 10 + 1e-12, 10)}));
}

}  // namespace
}  // namespace klipta
