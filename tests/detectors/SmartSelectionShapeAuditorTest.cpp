/*
 * Pins down how audit() turns four measured corner radii into an archetype, a cleaned set of radii
 * and a list of the corners it changed. The first tests pass no raster, so the decision rests on
 * the radii, rectangle, scale, enclosing rectangle and role. The pixel tests then repeat such
 * inputs with a drawn raster, which can prove a corner sharp or confirm an arc and so change the
 * answer. The PrintTo overloads serve the failure messages.
 */
#include <limits>

#include <gtest/gtest.h>

#include "detectors/DetectorTestImages.h"
#include "smartselection/detection/ShapeAuditor.h"

namespace klipta {

void PrintTo(const smartselection::Corners& c, std::ostream* os) {
    *os << '(' << c.topLeft << ", " << c.topRight << ", " << c.bottomLeft << ", " << c.bottomRight
        << ')';
}

namespace smartselection::ShapeAuditor {
// googletest looks PrintTo up through the argument's type, so an overload has to stand in that
// type's own namespace to be picked up. The enum values are cast because a scoped enum has no
// stream output of its own.
void PrintTo(const Archetype& a, std::ostream* os) {
    *os << "kind " << static_cast<int>(a.kind) << " radius " << a.radius << " side "
        << static_cast<int>(a.side) << " corner " << a.corner;
}
}  // namespace smartselection::ShapeAuditor

namespace {

using namespace smartselection::ShapeAuditor;
// Stands for a radius that could not be measured. NaN compares unequal even to itself, so one left
// in the audited corners would fail the comparison with the expected zeros.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// One row of the table: input to audit(), then the three parts of the expected result. Radii are
// listed top left, top right, bottom left, bottom right throughout.
struct NumbersCase {
    const char* name;
    smartselection::Corners input;
    QRectF rect;
    // Written {} in the table when there is no enclosing rectangle; then no side or corner can
    // count as flush with one.
    std::optional<QRectF> enclosing;
    Role role;
    smartselection::Corners corners;
    Archetype archetype;
    // Indices 0 to 3 of the corners reported as changed, ascending, in the same order as the
    // radii. A NaN or negative input that becomes 0 is not listed, and neither is a shift of half
    // a unit.
    std::vector<int> adjusted;
};

// Decisions taken from the numbers alone (no raster: nothing is provably
// sharp and no arc verifies).
TEST(SmartSelectionShapeAuditorTest, DecidesFromTheNumbersWithoutARaster) {
    // Half the shorter side is 50, which is the largest radius this rectangle can hold; inputs of
    // 80 are therefore cut to 50.
    const QRectF wide(0, 0, 200, 100);
    // Close radii are replaced by their median: 10, 12, 11, 13 give (11 + 12) / 2 = 11.5, and only
    // the first and last moved far enough to be listed. A zero pair opposite a rounded pair
    // normally means a docked side, but a window or a full half-width pair rounds it too, unless
    // the rounded side lies on the enclosing edge. That contact allows for small gaps: tops at 0
    // and -2 still count as flush, as does a corner off by 1 and 2.
    const NumbersCase cases[] = {
        {"text areas are square",
         {0, 4, nan, -1},
         wide,
         {},
         Role::textArea,
         {0, 0, 0, 0},
         Archetype::square(),
         {1}},
        {"too thin to round",
         {9, 9, 9, 9},
         {0, 0, 3, 100},
         {},
         Role::generic,
         {0, 0, 0, 0},
         Archetype::square(),
         {}},
        {"below the rounding tolerance",
         {2, 2, 2, 2},
         {0, 0, 100, 100},
         {},
         Role::generic,
         {0, 0, 0, 0},
         Archetype::square(),
         {}},
        {"non-finite and negative radii are square",
         {nan, inf, -5, 0},
         wide,
         {},
         Role::generic,
         {0, 0, 0, 0},
         Archetype::square(),
         {}},
        {"circle",
         {20, 20, 20, 3},
         {0, 0, 40, 40},
         {},
         Role::generic,
         {20, 20, 20, 20},
         Archetype::circle(20),
         {3}},
        {"two near-maximal corners make a button a circle",
         {20, 20, 0, 0},
         {0, 0, 40, 40},
         {},
         Role::button,
         {20, 20, 20, 20},
         Archetype::circle(20),
         {2, 3}},
        {"pill",
         {15, 15, 15, 15},
         {0, 0, 100, 30},
         {},
         Role::generic,
         {15, 15, 15, 15},
         Archetype::pill(15),
         {}},
        {"tall pill from one full pair",
         {15, 15, 0, 0},
         {0, 0, 30, 100},
         {},
         Role::generic,
         {15, 15, 15, 15},
         Archetype::pill(15),
         {2, 3}},
        {"a one-sided pill flush on its side is not a pill",
         {15, 15, 0, 0},
         {0, 0, 30, 100},
         QRectF(0, 0, 300, 300),
         Role::generic,
         {15, 15, 0, 0},
         Archetype::dockedSide(Side::top, 15),
         {}},
        {"uniform",
         {12, 12, 12, 12},
         wide,
         {},
         Role::generic,
         {12, 12, 12, 12},
         Archetype::uniformRounded(12),
         {}},
        {"four close radii take the median",
         {10, 12, 11, 13},
         wide,
         {},
         Role::generic,
         {11.5, 11.5, 11.5, 11.5},
         Archetype::uniformRounded(11.5),
         {0, 3}},
        {"radii beyond half the shorter side are cut",
         {80, 80, 80, 80},
         wide,
         {},
         Role::generic,
         {50, 50, 50, 50},
         Archetype::uniformRounded(50),
         {0, 1, 2, 3}},
        {"docked top",
         {12, 12, 0, 0},
         wide,
         {},
         Role::generic,
         {12, 12, 0, 0},
         Archetype::dockedSide(Side::top, 12),
         {}},
        {"a window's rounded pair rounds all four",
         {12, 12, 0, 0},
         wide,
         {},
         Role::window,
         {12, 12, 12, 12},
         Archetype::uniformRounded(12),
         {2, 3}},
        {"a window flush on that side stays docked",
         {12, 12, 0, 0},
         wide,
         QRectF(0, -2, 400, 400),
         Role::window,
         {12, 12, 0, 0},
         Archetype::dockedSide(Side::top, 12),
         {}},
        {"a sidebar docks on its side",
         {0, 10, 0, 12},
         wide,
         {},
         Role::sidebar,
         {0, 11, 0, 11},
         Archetype::dockedSide(Side::right, 11),
         {1, 3}},
        {"a pair that disagrees is asymmetric",
         {4, 30, 0, 0},
         wide,
         {},
         Role::generic,
         {4, 30, 0, 0},
         Archetype::customAsymmetric(),
         {}},
        {"diagonal pair without arcs is square",
         {12, 0, 0, 12},
         wide,
         {},
         Role::generic,
         {0, 0, 0, 0},
         Archetype::square(),
         {0, 3}},
        {"lone corner on the window's corner",
         {10, 0, 0, 0},
         wide,
         QRectF(-1, 2, 300, 300),
         Role::generic,
         {10, 0, 0, 0},
         Archetype::singleWindowCorner(0, 10),
         {}},
        {"lone corner elsewhere is square",
         {10, 0, 0, 0},
         wide,
         {},
         Role::generic,
         {0, 0, 0, 0},
         Archetype::square(),
         {0}},
        {"three agreeing corners round the fourth",
         {10, 11, 12, 0},
         wide,
         {},
         Role::generic,
         {11, 11, 11, 11},
         Archetype::uniformRounded(11),
         {0, 2, 3}},
        {"three that disagree are asymmetric",
         {5, 20, 12, 0},
         wide,
         {},
         Role::generic,
         {5, 20, 12, 0},
         Archetype::customAsymmetric(),
         {}},
        {"one outlier of four joins the others",
         {10, 10, 10, 30},
         wide,
         {},
         Role::generic,
         {10, 10, 10, 10},
         Archetype::uniformRounded(10),
         {3}},
        {"four that disagree are asymmetric",
         {4, 12, 20, 30},
         wide,
         {},
         Role::generic,
         {4, 12, 20, 30},
         Archetype::customAsymmetric(),
         {}},
    };
    for (const NumbersCase& c : cases) {
        // Scale 1 makes the thresholds their smallest in these tests, and the null raster
        // withholds any pixel evidence, so a row that needs proof of an arc or a sharp corner gets
        // the cautious answer.
        const AuditResult r = audit(c.input, c.rect, 1, nullptr, c.enclosing, c.role);
        // The comparison is against exact values, so the expected radii must be the median itself
        // and not a rounded form of it.
        EXPECT_EQ(r.corners, c.corners) << c.name;
        EXPECT_EQ(r.archetype, c.archetype) << c.name;
        EXPECT_EQ(r.adjustedCorners, c.adjusted) << c.name;
    }
}

// The two calls differ in nothing but the scale, so the change of archetype can come from the
// tolerance alone.
TEST(SmartSelectionShapeAuditorTest, ThresholdsGrowWithTheScale) {
    // At scale 2 a radius of 4 units is below the 5-unit rounding tolerance.
    EXPECT_EQ(audit({4, 4, 4, 4}, QRectF(0, 0, 200, 100), 2, nullptr, {}, Role::generic).archetype,
              Archetype::square());
    // The same 4 units now exceed the tolerance. In the table above, a radius of 2 at this scale
    // is still treated as square.
    EXPECT_EQ(audit({4, 4, 4, 4}, QRectF(0, 0, 200, 100), 1, nullptr, {}, Role::generic).archetype,
              Archetype::uniformRounded(4));
}

// The pixel tests: a grey panel on white at (20, 20, 200, 100) of a
// 240 × 140 raster, its top and bottom corners rounded as each test asks.
class ShapeAuditorPixelsTest : public ::testing::Test {
protected:
    // The second panel is painted over the lower half, y 70 to 120, in the same grey. With a
    // bottom radius of 0 it fills in the rounded bottom corners of the first panel and leaves the
    // top ones alone. Painting can add grey but not take it away, so the bottom radius has to be
    // the smaller of the two.
    static smartselection::Raster panel(double topRadius, double bottomRadius, QColor background) {
        QImage image = testimages::canvas(240, 140, background);
        const QColor grey(120, 130, 140);
        testimages::roundedPanel(image, QRectF(20, 20, 200, 100), topRadius, grey);
        if (bottomRadius != topRadius) {
            testimages::roundedPanel(image, QRectF(20, 70, 200, 50), bottomRadius, grey);
        }
        return testimages::rasterOf(image);
    }
    // Has to match the rectangle drawn by panel(). At scale 1 one unit is one pixel, so the audit
    // looks for the corners exactly where they were painted.
    const QRectF rect{20, 20, 200, 100};
};

// A window with one rounded pair is normally rounded all round. Here grey fills the bottom corners
// right up to the white background, which shows that the zeros are real and not failed
// measurements, so the pair stays as it is.
TEST_F(ShapeAuditorPixelsTest, AProvablySharpPairKeepsAWindowDocked) {
    const smartselection::Raster raster = panel(12, 0, Qt::white);
    const AuditResult r = audit({12, 12, 0, 0}, rect, 1, &raster, {}, Role::window);
    EXPECT_EQ(r.archetype, Archetype::dockedSide(Side::top, 12));
    // Without the raster the same numbers round all four corners.
    EXPECT_EQ(audit({12, 12, 0, 0}, rect, 1, nullptr, {}, Role::window).archetype,
              Archetype::uniformRounded(12));
}

TEST_F(ShapeAuditorPixelsTest, ACornerLikeItsSurroundingsIsNotProvablySharp) {
    // The panel has the background's colour: nothing proves the bottom sharp.
    const smartselection::Raster raster = panel(12, 0, QColor(120, 130, 140));
    EXPECT_EQ(audit({12, 12, 0, 0}, rect, 1, &raster, {}, Role::window).archetype,
              Archetype::uniformRounded(12));
}

// The rectangle fills the whole raster, so there are no pixels outside its corners to compare
// with. The flat colour would prove nothing, as in the test above, yet the bottom corners count as
// sharp and the window stays docked at the top.
TEST_F(ShapeAuditorPixelsTest, ACornerWhoseOutsideIsBeyondTheRasterIsSharp) {
    QImage image = testimages::canvas(200, 100, QColor(120, 130, 140));
    const smartselection::Raster raster = testimages::rasterOf(image);
    const AuditResult r =
        audit({12, 12, 0, 0}, QRectF(0, 0, 200, 100), 1, &raster, {}, Role::window);
    EXPECT_EQ(r.archetype, Archetype::dockedSide(Side::top, 12));
}

// Radii of 12 on one diagonal and 0 on the other are ambiguous: two measurements may have failed,
// or two may be false. The picture settles it: drawn arcs round all four corners, a drawn square
// clears them all.
TEST_F(ShapeAuditorPixelsTest, DrawnArcsVerifyADiagonalPair) {
    const smartselection::Raster rounded = panel(12, 12, Qt::white);
    EXPECT_EQ(audit({12, 0, 0, 12}, rect, 1, &rounded, {}, Role::generic).archetype,
              Archetype::uniformRounded(12));
    const smartselection::Raster square = panel(0, 0, Qt::white);
    EXPECT_EQ(audit({12, 0, 0, 12}, rect, 1, &square, {}, Role::generic).archetype,
              Archetype::square());
}

// Without a raster three agreeing radii round the fourth corner. The pixels overrule that here,
// except for a button.
TEST_F(ShapeAuditorPixelsTest, ASharpMissingCornerStaysSquareAmongThreeRounded) {
    QImage image = testimages::canvas(240, 140);
    const QColor grey(120, 130, 140);
    testimages::roundedPanel(image, QRectF(20, 20, 200, 100), 12, grey);
    // Ends at x 220 and y 120 like the panel itself, so it fills the bottom-right arc and touches
    // no other corner. panel() can't draw this, since it treats the bottom corners as a pair.
    testimages::roundedPanel(image, QRectF(120, 70, 100, 50), 0, grey);  // square bottom-right
    const smartselection::Raster raster = testimages::rasterOf(image);
    const AuditResult r = audit({12, 12, 12, 0}, rect, 1, &raster, {}, Role::generic);
    EXPECT_EQ(r.archetype, Archetype::customAsymmetric());
    // An asymmetric result keeps the radii as they were measured instead of evening them out.
    EXPECT_EQ(r.corners, (smartselection::Corners{12, 12, 12, 0}));
    // A button is rounded all round regardless.
    EXPECT_EQ(audit({12, 12, 12, 0}, rect, 1, &raster, {}, Role::button).archetype,
              Archetype::uniformRounded(12));
}

}  // namespace
}  // namespace klipta
