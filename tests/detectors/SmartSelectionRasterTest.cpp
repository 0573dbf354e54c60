/*
 * Draws small pictures with known colours into rasters and compares the resulting pixels and sizes
 * with values worked out by hand. Raster::draw is given the output size and averages source pixels
 * into it, while Raster::atNativeDensity derives the size from a snapshot's frame, its image and a
 * cap. Both return a result that is empty on refusal, so the tests assert it before they
 * dereference it.
 */
#include <QColorSpace>
#include <QPainter>

#include <gtest/gtest.h>

#include "detectors/DetectorTestImages.h"
#include "smartselection/detection/Raster.h"

namespace klipta {
namespace {

// Colours come through rgb(), which gives red, green, blue whatever the byte order in memory;
// alpha is read straight from byte 3 of the pixel.
std::array<int, 4> rgba(const smartselection::Raster& raster, int x, int y) {
    const auto rgb = raster.rgb(x, y);
    return {rgb[0], rgb[1], rgb[2], raster.pixel(x, y)[3]};
}

TEST(SmartSelectionRasterTest, KeepsTheTopRowFirstAndNamesItsChannelsForEveryCommonFormat) {
    for (const QImage::Format format :
         {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32, QImage::Format_ARGB32,
          QImage::Format_RGBA8888, QImage::Format_RGB888, QImage::Format_RGBA64}) {
        QImage image = testimages::canvas(4, 2, QColor(10, 20, 30));
        // The temporary painter is destroyed at the end of this statement, so painting is finished
        // before the image is converted.
        QPainter(&image).fillRect(0, 0, 4, 1, QColor(200, 100, 50));
        // At width 2 two source pixels merge into one, but each row has a single colour, so the
        // average must still equal it exactly.
        for (const int width : {4, 2}) {  // shared, then averaged
            const auto raster =
                smartselection::Raster::draw(image.convertToFormat(format), width, 2);
            ASSERT_TRUE(raster) << format;
            // A row may be longer than its pixels, so only a lower bound holds and rows have to be
            // stepped by the stride.
            EXPECT_GE(raster->stride, width * 4);
            EXPECT_EQ(rgba(*raster, width - 1, 0), (std::array{200, 100, 50, 255})) << format;
            EXPECT_EQ(rgba(*raster, 0, 1), (std::array{10, 20, 30, 255})) << format;
        }
    }
}

TEST(SmartSelectionRasterTest, TransparentAreasReadAsBlack) {
    QImage image(3, 3, QImage::Format_ARGB32);
    // White under zero alpha: if the colour were copied without being multiplied by alpha, 255
    // would show up here.
    image.fill(QColor(255, 255, 255, 0));
    const auto raster = smartselection::Raster::draw(image, 3, 3);
    ASSERT_TRUE(raster);
    EXPECT_EQ(rgba(*raster, 1, 1), (std::array{0, 0, 0, 0}));
}

// Nearest-neighbour sampling would drop a thin divider between two samples;
// averaging keeps it as a fainter line.
TEST(SmartSelectionRasterTest, DownscalingAveragesSoAOnePixelDividerSurvives) {
    QImage image = testimages::canvas(400, 100);
    QPainter(&image).fillRect(201, 0, 1, 100, Qt::black);
    // Four columns become one, so column 201 lands in output column 201 / 4 = 50, where (3 × 255 +
    // 0) / 4 = 191.25.
    const auto raster = smartselection::Raster::draw(image, 100, 25);
    ASSERT_TRUE(raster);
    for (int x = 0; x < 100; ++x) {
        const int expected = x == 50 ? 191 : 255;  // one black pixel in four
        EXPECT_NEAR(raster->pixel(x, 12)[0], expected, 1) << x;
    }
}

TEST(SmartSelectionRasterTest, FractionalScalingWeighsPartlyCoveredPixels) {
    // Three source columns (0, 90, 180) into two: each output covers 1.5 of them.
    QImage image(3, 1, QImage::Format_RGB32);
    image.setPixel(0, 0, qRgb(0, 0, 0));
    image.setPixel(1, 0, qRgb(90, 90, 90));
    image.setPixel(2, 0, qRgb(180, 180, 180));
    const auto raster = smartselection::Raster::draw(image, 2, 1);
    ASSERT_TRUE(raster);
    EXPECT_EQ(raster->pixel(0, 0)[0], 30);   // (0 + 0.5 × 90) / 1.5
    EXPECT_EQ(raster->pixel(1, 0)[0], 150);  // (0.5 × 90 + 180) / 1.5
}

TEST(SmartSelectionRasterTest, ConvertsOtherColourSpacesToSrgb) {
    QImage image = testimages::canvas(2, 2, QColor(204, 102, 51));
    image.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    const QColor expected = QColorSpace(QColorSpace::DisplayP3)
                                .transformationToColorSpace(QColorSpace::SRgb)
                                .map(QColor(204, 102, 51));
    ASSERT_GT(std::abs(expected.red() - 204), 3);  // the conversion must show

    const auto raster = smartselection::Raster::draw(image, 2, 2);
    ASSERT_TRUE(raster);
    EXPECT_NEAR(raster->rgb(1, 1)[0], expected.red(), 1);
    EXPECT_NEAR(raster->rgb(1, 1)[1], expected.green(), 1);
    EXPECT_NEAR(raster->rgb(1, 1)[2], expected.blue(), 1);
}

TEST(SmartSelectionRasterTest, RefusesWhatNoBitmapCouldHold) {
    const QImage image = testimages::canvas(4, 4);
    EXPECT_FALSE(smartselection::Raster::draw(QImage(), 4, 4));
    EXPECT_FALSE(smartselection::Raster::draw(image, 0, 4));
    EXPECT_FALSE(smartselection::Raster::draw(image, 4, -1));
    // At 4 bytes a pixel this would take 2^42 bytes.
    EXPECT_FALSE(smartselection::Raster::draw(image, 1 << 20, 1 << 20));
}

TEST(SmartSelectionRasterTest, NativeDensityTruncatesEachSideAndCapsTheLongerOne) {
    struct Case {
        QRectF frame;
        QSize image;
        double cap;
        QSize expected;
    };
    // The factor is the lowest of image width / frame width, image height / frame height and cap /
    // longer side. For the 5000 point frame the densities are 2 but 4096 / 5000 = 0.8192, so 100
    // points give 81.92, cut to 81. For the 0.4 point frame the lower density is 2, and 0.8 would
    // be cut to 0, so the side is held at one pixel.
    const Case cases[] = {
        {{0, 0, 10.6, 3.2}, {22, 7}, 10.6, {10, 3}},      // factor 1
        {{5, 5, 0.4, 20}, {1, 40}, 4096, {1, 40}},        // narrower than a point: one pixel
        {{0, 0, 100, 50}, {200, 100}, 4096, {200, 100}},  // scale 2 kept
        {{0, 0, 100, 50}, {200, 80}, 4096, {160, 80}},    // the lower density wins
        {{0, 0, 5000, 100}, {10000, 200}, 4096, {4096, 81}},
        {{0, 0, 800, 600}, {1600, 1200}, 400, {400, 300}},
    };
    for (const Case& c : cases) {
        FrozenDisplaySnapshot snapshot;
        snapshot.frame = c.frame;
        snapshot.image = testimages::canvas(c.image.width(), c.image.height());
        const auto raster = smartselection::Raster::atNativeDensity(snapshot, c.cap);
        ASSERT_TRUE(raster) << ::testing::PrintToString(c.frame);
        EXPECT_EQ(QSize(raster->width, raster->height), c.expected)
            << ::testing::PrintToString(c.frame);
    }
}

}  // namespace
}  // namespace klipta
