#include <cmath>
#include <limits>
#include <vector>

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include "smartselection/interface/WindowOutline.h"

namespace klipta {
namespace {

// A window of `size` points captured alone at `scale`: an opaque rounded
// rectangle of `radius` points, antialiased, on transparent surroundings.
QImage outline(QSizeF size, double radius, double scale) {
    QImage image(int(std::round(size.width() * scale)), int(std::round(size.height() * scale)),
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(QPointF(0, 0), QSizeF(image.size())), radius * scale,
                        radius * scale);
    painter.fillPath(path, QColor(40, 90, 200));
    painter.end();
    return image;
}

struct RadiusCase {
    const char* name;
    QSizeF size;
    double radius;
    double scale;
};

class SmartSelectionWindowOutlineRadiusTest : public ::testing::TestWithParam<RadiusCase> {};

// Interpolating the alpha linearly between pixel centres reads an antialiased
// arc within three quarters of a point (a 6-point corner at scale 1 reads
// 6.6, an 8-point one 7.4).
TEST_P(SmartSelectionWindowOutlineRadiusTest, ReadsTheDrawnRadiusWithinThreeQuartersOfAPoint) {
    const RadiusCase& c = GetParam();
    const smartselection::Corners corners =
        smartselection::WindowOutline::corners(outline(c.size, c.radius, c.scale), c.scale);
    for (const double r :
         {corners.topLeft, corners.topRight, corners.bottomLeft, corners.bottomRight}) {
        EXPECT_NEAR(r, c.radius, 0.75);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SmartSelectionWindowOutlineRadiusTest,
                         ::testing::Values(RadiusCase{"Square1x", {300, 200}, 0, 1},
                                           RadiusCase{"Square2x", {300, 200}, 0, 2},
                                           RadiusCase{"Radius6At1x", {300, 200}, 6, 1},
                                           RadiusCase{"Radius6At2x", {300, 200}, 6, 2},
                                           RadiusCase{"Radius12At1x", {300, 200}, 12, 1},
                                           RadiusCase{"Radius12At2x", {300, 200}, 12, 2},
                                           RadiusCase{"Radius24At1x", {300, 200}, 24, 1},
                                           RadiusCase{"Radius24At2x", {300, 200}, 24, 2},
                                           RadiusCase{"Pill1x", {200, 40}, 20, 1},
                                           RadiusCase{"Pill2x", {200, 40}, 20, 2},
                                           RadiusCase{"Circle1x", {100, 100}, 50, 1},
                                           RadiusCase{"Circle2x", {100, 100}, 50, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The crossing is where the alpha reaches half, interpolated linearly from
// the last pixel under it to the first at or over it, half a pixel past the
// first one's centre: d = (i − 1) + (128 − a) / (b − a) + 0.5, radius =
// d / (1 − 1/√2) / scale.
TEST(SmartSelectionWindowOutlineTest, ReadsTheHalfAlphaCrossingOnTheDiagonal) {
    struct Case {
        const char* name;
        // Alpha of the top-left diagonal's steps 0, 1, …; opaque after them.
        std::vector<int> diagonal;
        double scale;
        double radius;
    };
    const Case cases[] = {
        // d = 8 + 128/255 + 0.5 ≈ 9.002.
        {"hard edge at step 9", {0, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 15.3673},
        // d = 4 + 128/200 + 0.5 = 5.14.
        {"partly covered first pixel", {0, 0, 0, 0, 0, 200}, 1, 17.5490},
        // First at or over half at step 4: d = 3 + 64/128 + 0.5 = 4.
        {"both pixels partly covered", {0, 0, 0, 64, 192}, 1, 13.6569},
    };
    for (const Case& c : cases) {
        QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        for (int i = 0; i < int(c.diagonal.size()); ++i) {
            const int a = c.diagonal[std::size_t(i)];
            image.setPixel(i, i, qPremultiply(qRgba(255, 255, 255, a)));
        }
        const smartselection::Corners corners =
            smartselection::WindowOutline::corners(image, c.scale);
        EXPECT_NEAR(corners.topLeft, c.radius, 0.0005) << c.name;
        EXPECT_EQ(corners.topRight, 0) << c.name << ": an opaque corner pixel is a square corner";
        EXPECT_EQ(corners.bottomLeft, 0) << c.name;
        EXPECT_EQ(corners.bottomRight, 0) << c.name;
    }
}

TEST(SmartSelectionWindowOutlineTest, UnmeasurableImagesGiveSquareCorners) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage round = outline({100, 100}, 20, 1);
    for (const double scale : {0.0, -1.0, nan}) {
        EXPECT_EQ(smartselection::WindowOutline::corners(round, scale), smartselection::Corners{})
            << scale;
    }
    // 7 × 7 pixels at scale 1 scan only 3 pixels; 10 × 10 scan 5.
    QImage tiny(7, 7, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    tiny.setPixel(3, 3, qRgba(255, 255, 255, 255));
    EXPECT_EQ(smartselection::WindowOutline::corners(tiny, 1), smartselection::Corners{});
    QImage small(10, 10, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::white);
    small.setPixel(0, 0, qRgba(0, 0, 0, 0));
    EXPECT_GT(smartselection::WindowOutline::corners(small, 1).topLeft, 0);

    QImage opaque(200, 100, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::white);
    EXPECT_EQ(smartselection::WindowOutline::corners(opaque, 1), smartselection::Corners{});
}

TEST(SmartSelectionWindowOutlineTest, OnlyImagesWithTransparentCornersCarryAnOutline) {
    EXPECT_TRUE(smartselection::WindowOutline::carriesOutline(outline({100, 80}, 8, 1)));
    QImage opaque(100, 80, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::white);
    EXPECT_FALSE(smartselection::WindowOutline::carriesOutline(opaque))
        << "a window without alpha comes back opaque";
    EXPECT_FALSE(smartselection::WindowOutline::carriesOutline(
        outline({100, 80}, 8, 1).convertToFormat(QImage::Format_RGB32)));
    EXPECT_FALSE(smartselection::WindowOutline::carriesOutline(QImage()));
}

}  // namespace
}  // namespace klipta
