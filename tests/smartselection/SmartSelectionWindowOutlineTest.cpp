#include <cmath>
#include <limits>

#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include "capture/SmartSelectionWindowOutline.h"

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

TEST_P(SmartSelectionWindowOutlineRadiusTest, ReadsTheDrawnRadiusWithinHalfAPoint) {
    const RadiusCase& c = GetParam();
    const SmartSelectionCorners corners =
        SmartSelectionWindowOutline::corners(outline(c.size, c.radius, c.scale), c.scale);
    for (const double r :
         {corners.topLeft, corners.topRight, corners.bottomLeft, corners.bottomRight}) {
        EXPECT_NEAR(r, c.radius, 0.5);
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

TEST(SmartSelectionWindowOutlineTest, ReadsAHardEdgeOnTheDiagonal) {
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    for (int i = 0; i <= 8; ++i) {
        image.setPixel(i, i, qRgba(0, 0, 0, 0));
    }
    // A hard edge between steps 8 and 9 crosses the diagonal 9 pixels in:
    // 9 / (1 − 1/√2) / 2 points.
    const SmartSelectionCorners corners = SmartSelectionWindowOutline::corners(image, 2);
    EXPECT_NEAR(corners.topLeft, 15.36, 0.01);
    EXPECT_EQ(corners.topRight, 0) << "an opaque corner pixel is a square corner";
    EXPECT_EQ(corners.bottomLeft, 0);
    EXPECT_EQ(corners.bottomRight, 0);
}

TEST(SmartSelectionWindowOutlineTest, UnmeasurableImagesGiveSquareCorners) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const QImage round = outline({100, 100}, 20, 1);
    for (const double scale : {0.0, -1.0, nan}) {
        EXPECT_EQ(SmartSelectionWindowOutline::corners(round, scale), SmartSelectionCorners{})
            << scale;
    }
    // 7 × 7 pixels at scale 1 scan only 3 pixels; 10 × 10 scan 5.
    QImage tiny(7, 7, QImage::Format_ARGB32_Premultiplied);
    tiny.fill(Qt::transparent);
    tiny.setPixel(3, 3, qRgba(255, 255, 255, 255));
    EXPECT_EQ(SmartSelectionWindowOutline::corners(tiny, 1), SmartSelectionCorners{});
    QImage small(10, 10, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::white);
    small.setPixel(0, 0, qRgba(0, 0, 0, 0));
    EXPECT_GT(SmartSelectionWindowOutline::corners(small, 1).topLeft, 0);

    QImage opaque(200, 100, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::white);
    EXPECT_EQ(SmartSelectionWindowOutline::corners(opaque, 1), SmartSelectionCorners{});
}

TEST(SmartSelectionWindowOutlineTest, OnlyImagesWithTransparentCornersCarryAnOutline) {
    EXPECT_TRUE(SmartSelectionWindowOutline::carriesOutline(outline({100, 80}, 8, 1)));
    QImage opaque(100, 80, QImage::Format_ARGB32_Premultiplied);
    opaque.fill(Qt::white);
    EXPECT_FALSE(SmartSelectionWindowOutline::carriesOutline(opaque))
        << "a window without alpha comes back opaque";
    EXPECT_FALSE(SmartSelectionWindowOutline::carriesOutline(
        outline({100, 80}, 8, 1).convertToFormat(QImage::Format_RGB32)));
    EXPECT_FALSE(SmartSelectionWindowOutline::carriesOutline(QImage()));
}

}  // namespace
}  // namespace klipta
