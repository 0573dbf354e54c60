/*
 * Paints dividers and shade boundaries into pictures and checks where the layout detector cuts
 * them and which pieces it reports. Some tests ask `separators` for the raw cuts in one direction;
 * the others run the whole search through `layout` and compare the resulting rectangles, their
 * order and their confidence. Most pictures are wrapped at one pixel per point with the origin at
 * zero, so painted coordinates can be compared directly with candidate rectangles.
 */
#include <QPainter>

#include <gtest/gtest.h>

#include "detectors/DetectorExpectations.h"
#include "detectors/DetectorTestImages.h"
#include "detectors/fixtures/SyntheticWindow.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/LayoutDetector.h"

namespace klipta {
namespace {

using Cut = smartselection::LayoutDetector::Cut;
using testexpect::describe;

// The default token is never cancelled, so the search runs to its end.
QList<smartselection::Candidate> layout(const FrozenDisplaySnapshot& snapshot) {
    return smartselection::LayoutDetector().candidates(snapshot, {});
}

FrozenDisplaySnapshot atOnePixelPerPoint(const QImage& image) {
    return testimages::snapshotOf(image, QRectF(0, 0, image.width(), image.height()));
}

TEST(SmartSelectionLayoutDetectorTest, CutsAWindowIntoItsToolbarBodySidebarAndContent) {
    const fixtures::SyntheticWindow window;
    for (const double scale : {1.0, 2.0}) {
        const std::string at = " at scale " + std::to_string(scale);
        // With a margin of 0 the picture ends where the window does, so the cuts divide the window
        // itself and not a strip of display around it.
        const auto part = smartselection::Snapshot::crop(window.display(scale), window.frame, 0);
        ASSERT_TRUE(part);
        const auto found = layout(*part);
        // The one-pixel divider under the 52-point toolbar survives the
        // shrinking of a scale-2 picture: the body starts below it. The
        // toolbar itself is lower than the 64-point minimum side.
        const double body = window.toolbarHeight + 1;
        // This is the body's height, not a y coordinate: what remains of the window below the
        // toolbar and its divider.
        const double bottom = window.frame.height() - body;
        const QRectF expected[] = {
            window.onDisplay({0, body, window.frame.width(), bottom}),
            window.onDisplay({0, body, window.sidebarWidth, bottom}),
            window.onDisplay(
                {window.sidebarWidth, body, window.frame.width() - window.sidebarWidth, bottom}),
        };
        for (const QRectF& rect : expected) {
            EXPECT_TRUE(testexpect::near(found, rect))
                << ::testing::PrintToString(rect) << at << " not among" << describe(found);
        }
        // `expected[0]` is the full-width body, the one expected piece that touches both bottom
        // corners of the window.
        const auto* bodyCandidate = testexpect::near(found, expected[0]);
        ASSERT_TRUE(bodyCandidate);
        // The body's bottom corners are the window's.
        EXPECT_NEAR(bodyCandidate->corners.bottomLeft, window.windowRadius, 1) << at;
        EXPECT_NEAR(bodyCandidate->corners.bottomRight, window.windowRadius, 1) << at;
        for (const smartselection::Candidate& c : found) {
            EXPECT_EQ(c.source, smartselection::Candidate::Source::layout);
            EXPECT_GE(c.confidence, 0.85);
        }
    }
}

TEST(SmartSelectionLayoutDetectorTest, AOnePixelLineIsOneDoubleCut) {
    QImage image = testimages::canvas(800, 600);
    // The temporary painter is destroyed at the end of this statement, which finishes the painting
    // before the image is read.
    QPainter(&image).fillRect(400, 0, 1, 600, Qt::black);
    const smartselection::Raster raster = testimages::rasterOf(image);
    const auto cuts =
        smartselection::LayoutDetector::separators(QRectF(0, 0, 800, 600), true, raster, 64, 1);
    ASSERT_EQ(cuts.size(), 1u);
    // The piece before a cut ends at `lower` and the one after it starts at `upper`. The line's
    // own column, x 400 to 401, therefore belongs to neither, and the right piece is 399 wide
    // instead of 400.
    EXPECT_EQ(cuts[0].lower, 400);
    EXPECT_EQ(cuts[0].upper, 401);
    EXPECT_EQ(cuts[0].confidence, 1);
    // The flag chooses the direction: `true` looks for cuts between columns, `false` for cuts
    // between rows. A vertical line must not show up in the second search.
    EXPECT_TRUE(
        smartselection::LayoutDetector::separators(QRectF(0, 0, 800, 600), false, raster, 64, 1)
            .empty());
    EXPECT_EQ(testexpect::rectsOf(layout(atOnePixelPerPoint(image))),
              (std::vector<QRectF>{{0, 0, 400, 600}, {401, 0, 399, 600}}));
}

TEST(SmartSelectionLayoutDetectorTest, AShadeBoundaryIsOneSingleCut) {
    QImage image = testimages::canvas(800, 600);
    QPainter(&image).fillRect(0, 0, 400, 600, QColor(200, 200, 200));
    const smartselection::Raster raster = testimages::rasterOf(image);
    const auto cuts =
        smartselection::LayoutDetector::separators(QRectF(0, 0, 800, 600), true, raster, 64, 1);
    ASSERT_EQ(cuts.size(), 1u);
    // A change of shade has no width of its own, so `lower` equals `upper` and the two pieces meet
    // at 400 with no pixel left out.
    EXPECT_EQ(cuts[0].lower, 400);
    EXPECT_EQ(cuts[0].upper, 400);
    EXPECT_EQ(cuts[0].direction, 1);  // brighter on the right
    EXPECT_EQ(testexpect::rectsOf(layout(atOnePixelPerPoint(image))),
              (std::vector<QRectF>{{0, 0, 400, 600}, {400, 0, 400, 600}}));
}

TEST(SmartSelectionLayoutDetectorTest, FlatSmoothAndNoisyPicturesHaveNoCuts) {
    const QImage pictures[] = {
        testimages::canvas(1000, 700, QColor(236, 236, 238)),
        testimages::gradient(1000, 700, QColor(30, 60, 120), QColor(240, 200, 160)),
        testimages::noise(1000, 700),
    };
    for (const QImage& picture : pictures) {
        const auto found = layout(atOnePixelPerPoint(picture));
        EXPECT_TRUE(found.isEmpty()) << describe(found);
    }
    // Too small to hold two pieces of the 64-point minimum side.
    QImage small = testimages::canvas(100, 40);
    // The line would leave pieces 50 and 49 points wide, both under the minimum of 64.
    QPainter(&small).fillRect(50, 0, 1, 40, Qt::black);
    EXPECT_TRUE(layout(atOnePixelPerPoint(small)).isEmpty());
}

TEST(SmartSelectionLayoutDetectorTest, ATieBetweenDirectionsCutsColumns) {
    QImage image = testimages::canvas(800, 600);
    QPainter painter(&image);
    painter.fillRect(400, 0, 1, 600, Qt::black);
    painter.fillRect(0, 300, 800, 1, Qt::black);
    // Painting has to be finished before the image is handed on for analysis.
    painter.end();
    const auto found = layout(atOnePixelPerPoint(image));
    ASSERT_GE(found.size(), 2) << describe(found);
    // Cutting columns first yields a full-height left piece. Had the rows been cut first, the
    // leading piece would have been 800 × 300.
    EXPECT_EQ(found[0].rect, QRectF(0, 0, 400, 600));
}

TEST(SmartSelectionLayoutDetectorTest, NestsFourLevelsDeepAndNoMore) {
    // Dividers halving the top-left piece five times, alternating direction.
    QImage image = testimages::canvas(1600, 1600);
    QPainter painter(&image);
    // Each divider spans just the piece it halves, so it becomes a full-length cut only once the
    // levels above it have been cut.
    painter.fillRect(800, 0, 1, 1600, Qt::black);  // level 0
    painter.fillRect(0, 800, 800, 1, Qt::black);   // level 1, in the left column
    painter.fillRect(400, 0, 1, 800, Qt::black);   // level 2
    painter.fillRect(0, 400, 400, 1, Qt::black);   // level 3
    // Its halves would be 200 and 199 points wide, well above the 64-point minimum, so it is the
    // depth limit and not the size that keeps them out of the result.
    painter.fillRect(200, 0, 1, 400, Qt::black);   // level 4: never searched
    painter.end();
    const auto found = layout(atOnePixelPerPoint(image));
    // Each piece is followed by everything cut out of it before its sibling appears, which is why
    // the right column, a piece of the very first cut, comes last. Four levels with two pieces
    // each give eight rectangles.
    const std::vector<QRectF> expected{
        {0, 0, 800, 1600},  {0, 0, 800, 800},   {0, 0, 400, 800},   {0, 0, 400, 400},
        {0, 401, 400, 399}, {401, 0, 399, 800}, {0, 801, 800, 799}, {801, 0, 799, 1600},
    };
    EXPECT_EQ(testexpect::rectsOf(found), expected) << describe(found);
}

TEST(SmartSelectionLayoutDetectorTest, EveryPieceCarriesTheWeakestCutsConfidence) {
    // Two dividers, one broken near its top for a twelfth of its height.
    QImage image = testimages::canvas(900, 600);
    QPainter painter(&image);
    painter.fillRect(300, 0, 1, 600, Qt::black);
    painter.fillRect(600, 0, 1, 600, Qt::black);
    // The gap removes 50 of the divider's 600 rows. That lowers the cut's confidence but must
    // still leave it at 0.85 or more.
    painter.fillRect(600, 20, 1, 50, Qt::white);
    painter.end();
    const auto found = layout(atOnePixelPerPoint(image));
    ASSERT_EQ(found.size(), 3) << describe(found);
    // The first piece touches only the unbroken divider at 300, yet it carries the reduced
    // confidence of the one at 600, because all three pieces come from the same set of cuts.
    EXPECT_LT(found[0].confidence, 1);
    EXPECT_GE(found[0].confidence, 0.85);
    EXPECT_EQ(found[0].confidence, found[1].confidence);
    EXPECT_EQ(found[1].confidence, found[2].confidence);
}

TEST(SmartSelectionLayoutDetectorTest, ACancelledSearchReturnsNothing) {
    QImage image = testimages::canvas(800, 600);
    QPainter(&image).fillRect(400, 0, 1, 600, Qt::black);
    CancellationToken source;
    // The token is cancelled before the search begins, and the cancellation surfaces as an
    // exception, not as an empty list that could pass for a picture without cuts.
    source.cancel();
    EXPECT_THROW(smartselection::LayoutDetector().candidates(atOnePixelPerPoint(image), source),
                 smartselection::Cancelled);
}

}  // namespace
}  // namespace klipta
