#include <QPainter>

#include <gtest/gtest.h>

#include "detectors/DetectorExpectations.h"
#include "detectors/DetectorTestImages.h"
#include "detectors/fixtures/SyntheticWindow.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/Detector.h"

namespace klipta {
namespace {

using testexpect::describe;
using testexpect::expectCandidate;

QList<smartselection::Candidate> detect(const FrozenDisplaySnapshot& snapshot) {
    return smartselection::Detector().candidates(snapshot, {});
}

// What the contour provider hands the detector for a window: its part of the
// display with 8 points around it.
TEST(SmartSelectionDetectorTest, FindsTheControlsOfAWindowWithTheirRadiiAtEachScale) {
    const fixtures::SyntheticWindow window;
    for (const double scale : {1.0, 2.0}) {
        const std::string at = " at scale " + std::to_string(scale);
        const auto part = smartselection::Snapshot::crop(window.display(scale), window.frame, 8);
        ASSERT_TRUE(part);
        const auto found = detect(*part);
        for (const auto& e : window.cards) {
            expectCandidate(found, window.onDisplay(e.rect), e.radius, 1, e.name + at);
        }
        for (const auto& e : window.buttons) {
            expectCandidate(found, window.onDisplay(e.rect), e.radius, 1, e.name + at);
        }
        // The arc scorer sees both edges of the field's 1-point border.
        expectCandidate(found, window.onDisplay(window.textField.rect), window.textField.radius, 2,
                        window.textField.name + at);
        expectCandidate(found, window.frame, window.windowRadius, 1, "the window" + at);
        for (const smartselection::Candidate& c : found) {
            EXPECT_EQ(c.source, smartselection::Candidate::Source::outline);
            EXPECT_FALSE(c.nativeWindow || c.clippingWindow || c.providerID ||
                         c.boundsBeforeRefinement || c.isContentViewport);
            EXPECT_GE(c.confidence, 0.85);
        }
        // Smallest first.
        for (qsizetype i = 1; i < found.size(); ++i) {
            EXPECT_LE(found[i - 1].rect.width() * found[i - 1].rect.height(),
                      found[i].rect.width() * found[i].rect.height())
                << describe(found);
        }
    }
}

TEST(SmartSelectionDetectorTest, FlatAndSmoothPicturesHaveNoOutlines) {
    const QImage pictures[] = {
        testimages::canvas(1000, 700, QColor(236, 236, 238)),
        testimages::gradient(1000, 700, QColor(30, 60, 120), QColor(240, 200, 160)),
        testimages::gradient(2000, 1400, Qt::white, Qt::black),
    };
    for (const QImage& picture : pictures) {
        EXPECT_TRUE(detect(testimages::snapshotOf(picture, QRectF(0, 0, 1000, 700))).isEmpty());
    }
}

TEST(SmartSelectionDetectorTest, SnapshotsBelowTheSmallestRasterAreNotAnalysed) {
    // 2048 × 60 points shrink to 1024 × 30 pixels; 47 points are too narrow.
    for (const QSizeF size : {QSizeF(2048, 60), QSizeF(47, 400)}) {
        QImage image = testimages::canvas(size.width(), size.height());
        testimages::roundedPanel(image, QRectF(4, 4, size.width() - 8, size.height() - 8), 6,
                                 Qt::black);
        EXPECT_TRUE(detect(testimages::snapshotOf(image, QRectF(QPointF(0, 0), size))).isEmpty());
    }
}

TEST(SmartSelectionDetectorTest, SmallRectanglesNeedVisiblyRoundedCorners) {
    struct Case {
        double radius;
        bool found;
    };
    // 40 × 30 points: below the 48 × 24 of a square control.
    for (const Case c : {Case{0, false}, Case{8, true}}) {
        QImage image = testimages::canvas(200, 150);
        testimages::roundedPanel(image, QRectF(80, 60, 40, 30), c.radius, QColor(0, 110, 230));
        const auto found = detect(testimages::snapshotOf(image, QRectF(0, 0, 200, 150)));
        EXPECT_EQ(testexpect::near(found, QRectF(80, 60, 40, 30)) != nullptr, c.found)
            << c.radius << describe(found);
    }
}

// At one pixel per point the working raster is as fine as the picture, and
// the outline fit alone settles on the smallest radius its tolerance admits:
// 2 points for a 6-point button, 7 for a 10-point card. Measured again on the
// picture's own pixels, as at any other density, they read what was drawn.
TEST(SmartSelectionDetectorTest, CornersAreMeasuredOnThePixelsAlsoAtOnePixelPerPoint) {
    QImage image = testimages::canvas(400, 240);
    testimages::roundedPanel(image, QRectF(40, 40, 60, 24), 6, QColor(0, 110, 230));
    testimages::roundedPanel(image, QRectF(160, 40, 200, 150), 10, QColor(200, 200, 206));
    const auto found = detect(testimages::snapshotOf(image, QRectF(0, 0, 400, 240)));
    expectCandidate(found, QRectF(40, 40, 60, 24), 6, 1, "button");
    expectCandidate(found, QRectF(160, 40, 200, 150), 10, 1, "card");
}

TEST(SmartSelectionDetectorTest, AHollowOnePixelFrameIsFound) {
    QImage image = testimages::canvas(300, 200);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 1));
    painter.drawRect(50, 40, 180, 100);
    painter.end();
    const auto found = detect(testimages::snapshotOf(image, QRectF(0, 0, 300, 200)));
    EXPECT_TRUE(testexpect::near(found, QRectF(50, 40, 181, 101), 1.5)) << describe(found);
}

// A panel whose border fades over 30 pixels has no neighbouring pixels more
// than 8 apart: only the soft-edge ridges of the second pass outline it (on
// the first step of each fade, so inside the panel's outer bounds).
TEST(SmartSelectionDetectorTest, FindsAPanelWithOnlySoftEdges) {
    QImage image = testimages::canvas(400, 300);
    for (int inset = 0; inset < 30; ++inset) {
        const int level = 255 - (inset + 1) * 200 / 30;
        QPainter(&image).fillRect(QRect(60 + inset, 50 + inset, 280 - 2 * inset, 200 - 2 * inset),
                                  QColor(level, level, level));
    }
    const auto found = detect(testimages::snapshotOf(image, QRectF(0, 0, 400, 300)));
    ASSERT_EQ(found.size(), 1) << describe(found);
    EXPECT_TRUE(geom::contains(QRectF(60, 50, 280, 200), found[0].rect)) << describe(found);
    EXPECT_GT(found[0].rect.width(), 240);
    EXPECT_GT(found[0].rect.height(), 160);
}

TEST(SmartSelectionDetectorTest, ACancelledDetectionReturnsNothing) {
    const fixtures::SyntheticWindow window;
    CancellationToken source;
    source.cancel();
    EXPECT_THROW(smartselection::Detector().candidates(window.display(1), source),
                 smartselection::Cancelled);
}

TEST(SmartSelectionDetectorTest, AnUnreadablePictureIsAnError) {
    FrozenDisplaySnapshot snapshot;
    snapshot.frame = QRectF(0, 0, 400, 300);
    try {
        detect(snapshot);
        FAIL() << "no error";
    } catch (const CaptureError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("无法分析智能选区画面。"));
    }
}

// Pixel indices of a component drawn on a grid: full-width rules at `rules`
// (rows of a 100-pixel-wide block) and the block's two side columns.
std::vector<int> ruledBlock(const std::vector<int>& rules, int height, int rasterWidth) {
    std::vector<int> pixels;
    for (int y = 0; y < height; ++y) {
        const bool rule = std::find(rules.begin(), rules.end(), y) != rules.end();
        for (int x = 0; x < 100; ++x) {
            if (rule || x == 0 || x == 99) {
                pixels.push_back((y + 10) * rasterWidth + x + 20);
            }
        }
    }
    return pixels;
}

TEST(SmartSelectionDetectorTest, SplitsABlockOfThreeToSixRulesIntoItsBands) {
    struct Case {
        std::vector<int> rules;
        std::vector<QRectF> bands;
    };
    const Case cases[] = {
        {{0, 20, 40, 60, 80},
         {{20, 10, 99, 20}, {20, 30, 99, 20}, {20, 50, 99, 20}, {20, 70, 99, 20}}},
        // Rules closer than 12 rows count as one.
        {{0, 20, 30, 50}, {{20, 10, 99, 20}, {20, 30, 99, 30}}},
        {{0, 13, 26, 39, 52, 65, 78}, {}},  // seven rules: no split
        {{0, 80}, {}},
    };
    for (const Case& c : cases) {
        const int height = c.rules.back() + 1;
        const auto pixels = ruledBlock(c.rules, height, 200);
        const auto bands = smartselection::Detector::splitSteppedComponent(pixels, 20, 119, 10,
                                                                           10 + height - 1, 200);
        EXPECT_EQ(bands, c.bands) << c.rules.size() << " rules";
    }
}

TEST(SmartSelectionDetectorTest, PeaksKeepTheHighestOfCloseMaxima) {
    struct Case {
        std::vector<int> counts;
        std::vector<int> peaks;
    };
    std::vector<int> flat(40, 0);
    auto with = [&](std::initializer_list<std::pair<int, int>> values) {
        std::vector<int> counts = flat;
        for (const auto& [i, v] : values) {
            counts[i] = v;
        }
        return counts;
    };
    const Case cases[] = {
        {with({{3, 20}, {20, 30}}), {3, 20}},
        {with({{3, 20}, {10, 30}}), {10}},          // 7 apart: the higher replaces
        {with({{3, 30}, {10, 30}}), {3}},           // a tie keeps the earlier
        {with({{3, 20}, {5, 25}, {30, 15}}), {5}},  // the window's maximum; 15 is too low
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smartselection::Detector::peaks(c.counts, 16), c.peaks);
    }
}

TEST(SmartSelectionDetectorTest, TrimsStrayPixelsOffADenseCore) {
    // A 40 × 30 outline with a one-pixel tail running 20 pixels to the right.
    const int w = 100;
    std::vector<int> pixels;
    for (int x = 10; x < 50; ++x) {
        pixels.push_back(10 * w + x);
        pixels.push_back(39 * w + x);
    }
    for (int y = 11; y < 39; ++y) {
        pixels.push_back(y * w + 10);
        pixels.push_back(y * w + 49);
    }
    for (int x = 50; x < 70; ++x) {
        pixels.push_back(25 * w + x);
    }
    EXPECT_EQ(smartselection::Detector::trimmedDenseBounds(pixels, 10, 69, 10, 39, w),
              QRectF(10, 10, 39, 29));
    // Narrower than 12 pixels.
    const std::vector<int> narrow{10 * w + 10, 10 * w + 20, 39 * w + 10, 39 * w + 20};
    EXPECT_FALSE(smartselection::Detector::trimmedDenseBounds(narrow, 10, 20, 10, 39, w));
}

TEST(SmartSelectionDetectorTest, SnapsEachSideOntoTheStrongestNearbyBoundary) {
    // A panel whose true left edge is 2 pixels left of the guess and whose
    // right edge sits 3 pixels right, beyond a search of 2.
    QImage image = testimages::canvas(120, 80);
    QPainter(&image).fillRect(18, 20, 85, 40, QColor(90, 90, 90));
    const smartselection::Raster fine = testimages::rasterOf(image);
    const smartselection::Corners square;
    EXPECT_EQ(
        smartselection::Detector::snapRectToFineEdges(QRectF(20, 20, 80, 40), square, 2, 2, fine),
        QRectF(18, 20, 82, 40));
    // Sides whose straight part is shorter than 8 pixels stay put.
    EXPECT_EQ(smartselection::Detector::snapRectToFineEdges(QRectF(20, 20, 80, 40),
                                                            {17, 17, 17, 17}, 2, 2, fine),
              QRectF(20, 20, 80, 40));
}

TEST(SmartSelectionDetectorTest, ASquareFitTakesOnlyASmallEvenRounding) {
    struct Case {
        smartselection::Corners coarse;
        smartselection::Corners measured;
        smartselection::Corners kept;
    };
    const smartselection::Corners square;
    const Case cases[] = {
        {square, {4, 4, 5, 5}, {4, 4, 5, 5}},
        {square, {4, 4, 4, 7}, square},
        {square, {14, 14, 14, 14}, square},
        {square, {0, 0, 0, 0}, square},
        {{3, 3, 3, 3}, {14, 14, 14, 14}, {14, 14, 14, 14}},
        {{3, 3, 3, 3}, {0, 0, 0, 0}, {3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(smartselection::Detector::refinedCorners(c.coarse, c.measured), c.kept);
    }
}

}  // namespace
}  // namespace klipta
