/*
 * Checks the value types that the smart selection code hands around: how a display snapshot is cut
 * down to a rectangle, and when two candidates or two configurations count as equal. The crop
 * tests paint each pixel with its own position, so the first and last pixel of a result show both
 * where the cut began and where it ended. The equality tests start from two equal values and
 * change them step by step, so each comparison hangs on the difference just introduced.
 */
#include <optional>

#include <QImage>

#include <gtest/gtest.h>

#include "smartselection/core/Snapshot.h"
#include "smartselection/interface/Candidate.h"
#include "smartselection/interface/Configuration.h"

namespace klipta {
namespace {

using namespace std::chrono_literals;

// A display at (100, 50) of `size` points whose image has `ratio` pixels per
// point; each pixel's red and green bytes are its column and row, so a crop's
// first pixel tells where it was cut.
FrozenDisplaySnapshot display(QSizeF size, double ratio, double scale = 2) {
    // The image size comes from `ratio` alone, while `scale` is passed through untouched, so a
    // test can make the two disagree. A ratio of 2 gives 400 by 200 pixels for 200 by 100 points;
    // columns from 256 on wrap, which is why the expectations also take the remainder.
    QImage image(int(size.width() * ratio), int(size.height() * ratio),
                 QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            image.setPixel(x, y, qRgb(x % 256, y % 256, 0));
        }
    }
    return {7, QRectF(QPointF(100, 50), size), scale, image};
}

// `rect`, `context` and `frame` are in points of the global space where the display starts at
// (100, 50); `pixels` counts from the top left of the display's image.
struct CropCase {
    const char* name;
    double ratio;
    QRectF rect;
    double context;
    // Absent when no crop is expected.
    std::optional<QRect> pixels;
    QRectF frame;
};

class SmartSelectionSnapshotCropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(SmartSelectionSnapshotCropTest, CutsWholePixelsOfTheRectangleAndItsContext) {
    const CropCase& c = GetParam();
    const FrozenDisplaySnapshot snapshot = display(QSizeF(200, 100), c.ratio);
    const auto cut = smartselection::Snapshot::crop(snapshot, c.rect, c.context);
    // Compares presence first, so a missing crop and an unexpected one both stop the test before
    // `c.pixels` is dereferenced.
    ASSERT_EQ(cut.has_value(), c.pixels.has_value());
    if (!cut) {
        return;
    }
    EXPECT_EQ(cut->displayID, 7u);
    EXPECT_EQ(cut->scale, 2) << "the snapshot's scale is kept whatever the pixel density";
    EXPECT_EQ(cut->frame, c.frame);
    EXPECT_EQ(cut->image.size(), c.pixels->size());
    EXPECT_EQ(qRed(cut->image.pixel(0, 0)), c.pixels->x() % 256);
    EXPECT_EQ(qGreen(cut->image.pixel(0, 0)), c.pixels->y() % 256);
    // QRect's bottom right is the last pixel inside it: QRect(20, 20, 41, 41) ends at (60, 60),
    // the pixel at index 40 of the crop in both directions.
    const QPoint last = c.pixels->bottomRight();
    EXPECT_EQ(qRed(cut->image.pixel(cut->image.width() - 1, cut->image.height() - 1)),
              last.x() % 256);
    EXPECT_EQ(qGreen(cut->image.pixel(cut->image.width() - 1, cut->image.height() - 1)),
              last.y() % 256);
}

// In the first case the rectangle starts 10.25 points into the display and ends at 30.25, which is
// 20.5 to 60.5 in pixels. Rounding outward gives 20 to 61, hence 41 pixels, or 20.5 points. In the
// edge case the context stretches 105..115 to 85..135, and the display's left edge at 100 leaves
// 35 points.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartSelectionSnapshotCropTest,
    ::testing::Values(
        // Quarter points at scale 2 round outward to whole pixels.
        CropCase{"QuarterPointsAtScale2", 2, QRectF(110.25, 60.25, 20, 20), 0,
                 QRect(20, 20, 41, 41), QRectF(110, 60, 20.5, 20.5)},
        CropCase{"OutsideTheDisplay", 2, QRectF(0, 0, 50, 40), 10, std::nullopt, {}},
        // A 3-point strip is too narrow even when the context would widen it.
        CropCase{"ThreePointStrip", 2, QRectF(297, 60, 20, 20), 30, std::nullopt, {}},
        CropCase{"FourByFourOverlap", 1, QRectF(296, 146, 10, 10), 0, QRect(196, 96, 4, 4),
                 QRectF(296, 146, 4, 4)},
        // The context stops at the display's edge.
        CropCase{"ContextCutAtTheEdge", 1, QRectF(105, 55, 10, 10), 20, QRect(0, 0, 35, 35),
                 QRectF(100, 50, 35, 35)},
        // A density unlike the scale field: sx = 1.5.
        CropCase{"OwnPixelDensity", 1.5, QRectF(110, 60, 10, 10), 0, QRect(15, 15, 15, 15),
                 QRectF(110, 60, 10, 10)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmartSelectionSnapshotTest, CropSharesPixelsUntilWrittenTo) {
    FrozenDisplaySnapshot snapshot = display(QSizeF(200, 100), 1);
    auto cut = smartselection::Snapshot::crop(snapshot, QRectF(110, 60, 10, 10), 0);
    ASSERT_TRUE(cut);
    snapshot.image = QImage();  // the crop keeps the pixels alive
    // Column 10, because the crop begins at 110 on a display that begins at 100 with one pixel per
    // point.
    EXPECT_EQ(qRed(cut->image.pixel(0, 0)), 10);
    cut->image.setPixel(0, 0, qRgb(1, 2, 3));
    EXPECT_EQ(cut->image.pixel(0, 0), qRgb(1, 2, 3));
}

TEST(SmartSelectionSnapshotTest, EmptyImageOrDegenerateFrameGivesNothing) {
    FrozenDisplaySnapshot empty{1, QRectF(0, 0, 100, 100), 1, QImage()};
    EXPECT_FALSE(smartselection::Snapshot::crop(empty, QRectF(10, 10, 20, 20), 0));
    FrozenDisplaySnapshot flat = display(QSizeF(200, 100), 1);
    // With no width there is no finite number of pixels per point to convert the rectangle with,
    // although the image itself still has pixels.
    flat.frame.setWidth(0);
    EXPECT_FALSE(smartselection::Snapshot::crop(flat, QRectF(100, 50, 20, 20), 0));
}

// The fields not set here keep their defaults, so the equality test can tell a filled-in value
// from an absent one.
smartselection::Candidate candidate() {
    smartselection::Candidate c;
    c.rect = QRectF(10, 20, 30, 40);
    c.corners = {1, 2, 3, 4};
    c.confidence = 0.5;
    c.source = smartselection::Candidate::Source::outline;
    return c;
}

TEST(SmartSelectionCandidateTest, EqualOnlyWhenEveryFieldIs) {
    const smartselection::Candidate base = candidate();
    EXPECT_EQ(base, candidate());
    const smartselection::Window window{5, 6, QRectF(0, 0, 100, 100)};
    // Each function alters a single field. The last one stores bounds identical to `rect`, so
    // having them must count as a difference even when they say nothing new.
    const std::vector<std::function<void(smartselection::Candidate&)>> changes = {
        [](auto& c) { c.rect.setWidth(31); },
        [](auto& c) { c.corners.bottomRight = 5; },
        [](auto& c) { c.confidence = 0.6; },
        [](auto& c) { c.source = smartselection::Candidate::Source::layout; },
        [&](auto& c) { c.nativeWindow = window; },
        [&](auto& c) { c.clippingWindow = window; },
        [](auto& c) { c.providerID = QStringLiteral("native.contours"); },
        [](auto& c) { c.isContentViewport = true; },
        [](auto& c) { c.boundsBeforeRefinement = QRectF(10, 20, 30, 40); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from a fresh copy each time; otherwise an earlier change would hide a field that
        // the comparison leaves out.
        smartselection::Candidate changed = base;
        changes[i](changed);
        EXPECT_NE(changed, base) << "field " << i;
    }
    // Rectangles compare as Core Graphics does: a negative size is the same
    // rectangle as its standardised form.
    smartselection::Candidate flipped = base;
    // Runs from 40 back to 10 and from 60 back to 20, which is the area of (10, 20, 30, 40).
    flipped.rect = QRectF(40, 60, -30, -40);
    EXPECT_EQ(flipped, base);
}

TEST(SmartSelectionConfigurationTest, AssistanceEqualityLooksAtTheTimeoutOnlyWhenEnabled) {
    using AI = smartselection::Configuration::AIAssistance;
    smartselection::Configuration a{true, true, AI::enabledWith("coreml.ui-groups", 2000ms)};
    smartselection::Configuration b = a;
    EXPECT_EQ(a, b);
    b.aiAssistance.timeout = 1500ms;
    EXPECT_NE(a, b);
    b.aiAssistance = AI::disabled();
    EXPECT_NE(a, b);
    a.aiAssistance = AI{false, "coreml.ui-groups", 5ms};
    EXPECT_EQ(a, b) << "two disabled assistances are equal whatever they carry";
    // The assistances are equal at this point, so the vision flag alone has to make the
    // difference.
    a.visionEnabled = false;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace klipta
