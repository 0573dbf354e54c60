/*
 * Checks that WindowProvider yields a candidate for a window with the right corner radii. The
 * helpers paint a frozen desktop and, separately, an outline image of the window, and request()
 * puts them into a request for one window. Radii are taken from the outline when it fits the
 * window and otherwise measured on the frozen picture; the tests give the two different corners to
 * tell which was used. The rest covers windows that must give nothing, cancellation and the order
 * of the default pipeline.
 */
#include <cmath>
#include <limits>

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include "smartselection/core/Pipeline.h"
#include "smartselection/detection/Detector.h"
#include "smartselection/detection/WindowProvider.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace klipta {
namespace {

// In points, like the window frame below. The images are larger by the scale, 2400 × 1600 pixels
// at scale 2.
const QRectF displayFrame(0, 0, 1200, 800);
const QRectF windowFrame(200, 150, 600, 400);

// The frozen display at `scale` with a window at `frame` drawn as a light
// panel on a dark desktop, its corners rounded by the given radii (points).
FrozenDisplaySnapshot desktop(double scale, const QRectF& frame,
                              smartselection::Corners corners = {}) {
    QImage image(int(displayFrame.width() * scale), int(displayFrame.height() * scale),
                 QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined contents, so it is filled before anything is painted on it.
    image.fill(QColor(40, 44, 52));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // From here on the painter takes points, so the same frame and radii serve at every scale.
    painter.scale(scale, scale);
    painter.fillPath(corners.path(frame, true), QColor(236, 236, 240));
    // Ends painting before the image is copied into the snapshot; a QImage should not be copied
    // while a painter is still active on it.
    painter.end();
    return {1, displayFrame, scale, image};
}

// `frame` captured alone at `scale` with uniform corners of `radius` points.
smartselection::WindowOutlineImage outline(QSizeF frame, double radius, double scale,
                                           QSize extra = {}) {
    // `extra` is in pixels and is added after scaling, which lets a test miss the expected size by
    // an exact number of pixels.
    QImage image(int(std::round(frame.width() * scale)) + extra.width(),
                 int(std::round(frame.height() * scale)) + extra.height(),
                 QImage::Format_ARGB32_Premultiplied);
    // The transparent ground matters because the alpha channel carries the shape: what stays clear
    // in the corners is what gets measured as the radius.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Fills the whole image, extra pixels included, so an outline that is too wide still has
    // properly rounded corners. If it is refused, that is because of its size and not its shape.
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), radius * scale,
                        radius * scale);
    painter.fillPath(path, Qt::white);
    painter.end();
    return {image, scale};
}

smartselection::Request request(const FrozenDisplaySnapshot& snapshot, const QRectF& frame) {
    smartselection::Request r;
    r.frameID = QUuid::createUuid();
    r.snapshots = {snapshot};
    r.scope = displayFrame;
    // The outlines in the tests are stored under 9, the first number of this window. With a
    // different key the provider would find no outline for it.
    r.windows = {smartselection::Window{9, 90, frame}};
    return r;
}

QList<double> radii(const smartselection::Corners& c) {
    return {c.topLeft, c.topRight, c.bottomLeft, c.bottomRight};
}

struct OutlineRadiusCase {
    const char* name;
    QSizeF size;
    double radius;
    double scale;
};

class SmartSelectionWindowProviderOutlineTest : public ::testing::TestWithParam<OutlineRadiusCase> {
};

// Read at the half-alpha crossing of each corner's diagonal, interpolated
// linearly: within three quarters of a point of the drawn radius.
TEST_P(SmartSelectionWindowProviderOutlineTest,
       WindowCornersComeFromTheOutlineWithinThreeQuartersOfAPoint) {
    const OutlineRadiusCase& c = GetParam();
    const QRectF frame(QPointF(100, 100), c.size);
    // No corners are passed, so the frozen picture shows a square window. Radii other than 0 can
    // therefore come from nowhere but the outline.
    smartselection::Request r = request(desktop(c.scale, frame), frame);
    r.windowOutlines.insert(9, outline(c.size, c.radius, c.scale));
    smartselection::WindowProvider provider;
    const auto found = provider.candidates(r, {});
    // An assertion, not an expectation, because the next line would read past the end of an empty
    // list.
    ASSERT_EQ(found.size(), 1);
    for (const double radius : radii(found[0].corners)) {
        // An arc of radius r crosses the corner's diagonal r × (1 − 1/√2) in from each edge, about
        // 3.5 points for a radius of 12. An error in finding the crossing thus grows about 3.4
        // times in the radius, which is why the interpolation between pixels matters.
        EXPECT_NEAR(radius, c.radius, 0.75);
    }
}

// Radii run from 0 to half the shorter side, reached by the pill (20 of 40) and the circle (50 of
// 100), each at both scales. The names may hold only letters, digits and underscores, because
// googletest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(Cases, SmartSelectionWindowProviderOutlineTest,
                         ::testing::Values(OutlineRadiusCase{"Square1x", {600, 400}, 0, 1},
                                           OutlineRadiusCase{"Square2x", {600, 400}, 0, 2},
                                           OutlineRadiusCase{"Radius6At1x", {600, 400}, 6, 1},
                                           OutlineRadiusCase{"Radius6At2x", {600, 400}, 6, 2},
                                           OutlineRadiusCase{"Radius12At1x", {600, 400}, 12, 1},
                                           OutlineRadiusCase{"Radius12At2x", {600, 400}, 12, 2},
                                           OutlineRadiusCase{"Radius24At1x", {600, 400}, 24, 1},
                                           OutlineRadiusCase{"Radius24At2x", {600, 400}, 24, 2},
                                           OutlineRadiusCase{"Pill1x", {200, 40}, 20, 1},
                                           OutlineRadiusCase{"Pill2x", {200, 40}, 20, 2},
                                           OutlineRadiusCase{"Circle1x", {100, 100}, 50, 1},
                                           OutlineRadiusCase{"Circle2x", {100, 100}, 50, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

struct UsabilityCase {
    const char* name;
    QSize extra;
    double scale;
    bool used;
};

class SmartSelectionWindowProviderUsabilityTest : public ::testing::TestWithParam<UsabilityCase> {};

// The frozen picture shows a square window; the outline image a rounded one.
// Which of the two the corners come from tells whether the outline was used.
TEST_P(SmartSelectionWindowProviderUsabilityTest, UsesOnlyOutlinesThatFitTheFrame) {
    const UsabilityCase& c = GetParam();
    smartselection::Request r = request(desktop(2, windowFrame), windowFrame);
    smartselection::WindowOutlineImage image = outline(windowFrame.size(), 12, 2, c.extra);
    // Replaced after drawing, so the pixels remain those of scale 2 and just the stated scale is
    // wrong.
    image.scale = c.scale;
    r.windowOutlines.insert(9, image);
    const auto found = smartselection::WindowProvider().candidates(r, {});
    ASSERT_EQ(found.size(), 1);
    // 6 is halfway between the picture's 0 and the outline's 12, so measuring errors can't tip the
    // answer either way.
    EXPECT_EQ(found[0].corners.topLeft > 6, c.used) << found[0].corners.topLeft;
}

// At scale 2 the outline should be 1200 pixels wide. Two more are tolerated, three are not. NaN
// needs a row of its own because each ordered comparison with it is false, so a test such as scale
// <= 0 would let it through.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartSelectionWindowProviderUsabilityTest,
    ::testing::Values(
        UsabilityCase{"Fits", {}, 2, true}, UsabilityCase{"TwoPixelsWider", {2, 0}, 2, true},
        UsabilityCase{"ThreePixelsWider", {3, 0}, 2, false},
        UsabilityCase{"ZeroScale", {}, 0, false}, UsabilityCase{"NegativeScale", {}, -2, false},
        UsabilityCase{"NaNScale", {}, std::numeric_limits<double>::quiet_NaN(), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The request has no outline here, so the provider has to fall back on the frozen picture.
TEST(SmartSelectionWindowProviderTest, MeasuresRoundedCornersOnTheFrozenPicture) {
    for (const double scale : {1.0, 2.0}) {
        const auto found = smartselection::WindowProvider().candidates(
            request(desktop(scale, windowFrame, {10, 10, 10, 10}), windowFrame), {});
        ASSERT_EQ(found.size(), 1);
        for (const double radius : radii(found[0].corners)) {
            EXPECT_NEAR(radius, 10, 1) << "scale " << scale;
        }
        EXPECT_EQ(found[0].rect, windowFrame);
        EXPECT_EQ(found[0].confidence, 1);
        EXPECT_EQ(found[0].source, smartselection::Candidate::Source::window);
        EXPECT_EQ(found[0].nativeWindow, (smartselection::Window{9, 90, windowFrame}));
    }
}

TEST(SmartSelectionWindowProviderTest, CornersThatReadSquareAreFilledInFromTheRoundedOnes) {
    // Two diagonal corners rounded: measured (12, 0, 0, 10). Filled in to
    // (12, 12, 12, 10), the window audit makes them uniform; without the
    // filling in the audit would find an unverifiable diagonal and square
    // every corner.
    const auto measured = smartselection::WindowProvider::measuredCorners(
        windowFrame, desktop(2, windowFrame, {12, 0, 0, 10}), {});
    EXPECT_NEAR(measured.topLeft, 12, 1);
    // Compared exactly: a filled-in corner takes over the measured top-left value and is not
    // measured again.
    EXPECT_EQ(measured.topRight, measured.topLeft);
    EXPECT_EQ(measured.bottomLeft, measured.topLeft);
    EXPECT_NEAR(measured.bottomRight, 10, 1);

    const auto found = smartselection::WindowProvider().candidates(
        request(desktop(2, windowFrame, {12, 0, 0, 10}), windowFrame), {});
    ASSERT_EQ(found.size(), 1);
    for (const double radius : radii(found[0].corners)) {
        // With 12, 12, 12 and 10 the median is 12, so the bottom-right corner moves up from about
        // 10.
        EXPECT_NEAR(radius, 12, 1);
    }

    // Only one rounded corner stays as measured before the audit.
    const auto single = smartselection::WindowProvider::measuredCorners(
        windowFrame, desktop(2, windowFrame, {0, 0, 0, 8}), {});
    // A single rounded corner is not enough evidence to fill in the others, so they stay at
    // exactly 0.
    EXPECT_EQ(single.topLeft, 0);
    EXPECT_NEAR(single.bottomRight, 8, 1);
}

TEST(SmartSelectionWindowProviderTest, WindowsOutsideTheScopeOrOnTwoDisplaysGiveNothing) {
    smartselection::Request r = request(desktop(1, windowFrame), windowFrame);
    // The scope begins at x 300 and the window at 200. A window that is partly outside is dropped,
    // not trimmed.
    r.scope = QRectF(300, 150, 600, 400);  // cuts the window's left part off
    EXPECT_TRUE(smartselection::WindowProvider().candidates(r, {}).isEmpty());

    const QRectF spanning(1000, 100, 400, 300);  // reaches past the display's right edge
    smartselection::Request two = request(desktop(1, windowFrame), spanning);
    FrozenDisplaySnapshot right = desktop(1, windowFrame);
    right.displayID = 2;
    // Sits directly right of the first display, so the window from x 1000 to 1400 is covered in
    // full by the two together, half on each.
    right.frame = QRectF(1200, 0, 1200, 800);
    two.snapshots.append(right);
    // Wide enough for the whole window, which leaves the split over two displays as the one reason
    // for the empty result.
    two.scope = QRectF(0, 0, 2400, 800);
    EXPECT_TRUE(smartselection::WindowProvider().candidates(two, {}).isEmpty());
}

TEST(SmartSelectionWindowProviderTest, StopsWhenCancelled) {
    CancellationToken stop;
    stop.cancel();
    EXPECT_THROW(smartselection::WindowProvider().candidates(
                     request(desktop(1, windowFrame), windowFrame), stop),
                 smartselection::Cancelled);
}

TEST(SmartSelectionDefaultRegistrationsTest, ThePipelineRunsTheWindowsFirst) {
    smartselection::Pipeline pipeline(
        smartselection::wiring::baselineRegistrations(std::make_shared<smartselection::Detector>()),
        {});
    smartselection::Request r = request(desktop(1, windowFrame, {10, 10, 10, 10}), windowFrame);
    const auto result = pipeline.baseline(r);
    QStringList ids;
    for (const auto& diagnostic : result.diagnostics) {
        ids << diagnostic.providerID;
    }
    // Diagnostics appear in the order the providers run, and this list fixes that order in full. A
    // provider that is added, removed or moved in the default registrations has to be changed here
    // too.
    const QStringList order{"native.windows", "native.contours", "native.layout",
                            "native.accessibility", "native.vision"};
    EXPECT_EQ(ids, order);
    // Needed before the first candidate is read. That candidate must be the window itself,
    // although the same light panel is also there for the later providers to find.
    ASSERT_FALSE(result.candidates.isEmpty());
    EXPECT_EQ(result.candidates[0].rect, windowFrame);
    EXPECT_EQ(result.candidates[0].providerID, QStringLiteral("native.windows"));
}

}  // namespace
}  // namespace klipta
