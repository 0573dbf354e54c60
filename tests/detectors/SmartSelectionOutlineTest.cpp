/*
 * Checks how an outline with corner radii is fitted to one component of a label raster. Shapes are
 * painted with QPainter, labelsOf turns the picture into row-major labels, and fitOf asks for a
 * fit of component kId against a given box. The box runs from the first to the last pixel of the
 * component, so it is one less in width and height than the number of pixels covered. An empty
 * result means that no outline fits, while cancellation is reported by an exception.
 */
#include <QPainter>

#include <gtest/gtest.h>

#include "smartselection/core/Providing.h"
#include "smartselection/detection/Outline.h"

namespace klipta {
namespace {

constexpr std::int32_t kId = 7;

// A label raster from what `draw` paints black on a white canvas: black
// pixels belong to component kId, the rest to component 1.
template <typename Draw>
std::vector<std::int32_t> labelsOf(int width, int height, Draw draw) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter);
    painter.end();
    std::vector<std::int32_t> labels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Antialiased edge pixels have to fall on one side: those darker than mid-grey join
            // the component, the lighter ones go to the background.
            labels[y * width + x] = qRed(image.pixel(x, y)) < 128 ? kId : 1;
        }
    }
    return labels;
}

// Runs without a cancellation token, so the cancellation test calls fit directly.
std::optional<smartselection::Outline::Fit> fitOf(const std::vector<std::int32_t>& labels,
                                                  const QRectF& box, int width, int height) {
    return smartselection::Outline::fit(box, labels, kId, width, height);
}

TEST(SmartSelectionOutlineTest, AFilledSquareFitsWithSquareCorners) {
    const auto labels =
        labelsOf(120, 80, [](QPainter& p) { p.fillRect(10, 10, 81, 51, Qt::black); });
    // The fill covers columns 10 to 90 and rows 10 to 60, hence a box of 80 × 50 for 81 × 51
    // pixels.
    const auto fit = fitOf(labels, QRectF(10, 10, 80, 50), 120, 80);
    ASSERT_TRUE(fit);
    EXPECT_EQ(fit->corners, smartselection::Corners{});
    EXPECT_DOUBLE_EQ(fit->confidence, 1.0);
}

TEST(SmartSelectionOutlineTest, RoundedComponentsFitTheSmallestFullyCoveringRadius) {
    struct Case {
        QRect box;  // the component's bounds, inclusive size
        double radius;
        bool outlineOnly;
    };
    const Case cases[] = {
        {{10, 10, 81, 51}, 10, false},    // the uniform search tries every radius
        {{10, 10, 101, 91}, 20, false},   // coarse steps of 3 and a fine pass
        {{10, 10, 161, 101}, 12, true},   // a drawn one-pixel outline, as edges are found
        {{10, 10, 1001, 601}, 10, true},  // a whole window's outline
    };
    for (const Case& c : cases) {
        // QRect::right() is the last column inside the box, so 11 more leaves ten white columns: a
        // box of 81 from x = 10 ends at 90 and the raster is 101 wide.
        const int width = c.box.right() + 11;
        const int height = c.box.bottom() + 11;
        const auto labels = labelsOf(width, height, [&](QPainter& p) {
            p.setRenderHint(QPainter::Antialiasing);
            // With half a pixel of inset the one-pixel pen covers exactly the outermost pixels of
            // the box. A filled shape has no pen and uses the whole box instead.
            const QRectF shape = QRectF(c.box).adjusted(0.5, 0.5, -0.5, -0.5);
            if (c.outlineOnly) {
                p.setPen(QPen(Qt::black, 1));
                p.setBrush(Qt::NoBrush);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(Qt::black);
            }
            p.drawRoundedRect(c.outlineOnly ? shape : QRectF(c.box), c.radius, c.radius);
        });
        const QRectF box(c.box.x(), c.box.y(), c.box.width() - 1, c.box.height() - 1);
        const auto fit = fitOf(labels, box, width, height);
        ASSERT_TRUE(fit) << c.radius;
        // The accepted range is lopsided, as the smallest covering radius may come out below the
        // drawn one: for a radius of 10 anything from 6 to 11 passes.
        EXPECT_LE(fit->corners.topLeft, c.radius + 1) << c.box.width();
        EXPECT_GE(fit->corners.topLeft, c.radius - 4) << c.box.width();
        EXPECT_EQ(fit->corners.topLeft, fit->corners.bottomRight);
        EXPECT_GE(fit->confidence, 0.9);
    }
}

// The gap's place matters as well as its length: 10 missing pixels over the midpoint end the fit,
// while 9 missing pixels away from it do not.
TEST(SmartSelectionOutlineTest, NoFitWhenAnEdgeIsOpenOrTooSparse) {
    struct Case {
        const char* name;
        int gapStart;
        int gapLength;
        bool fits;
    };
    // A one-pixel outline of 101 × 61 pixels with a gap in its top row.
    const Case cases[] = {
        {"closed", 0, 0, true},
        {"open over the top midpoint", 45, 10, false},
        {"a straight part covered less than 82 %", 15, 24, false},
        {"a short gap still fits", 15, 9, true},
    };
    for (const Case& c : cases) {
        const auto labels = labelsOf(121, 81, [&](QPainter& p) {
            p.setPen(QPen(Qt::black, 1));
            p.drawRect(10, 10, 100, 60);
            // Without this guard the closed case would draw a line from x = 10 back to 9 and wipe
            // out a corner pixel.
            if (c.gapLength > 0) {
                p.setPen(QPen(Qt::white, 1));
                // Both ends of the line are painted, hence the minus one: a gap of 9 from offset
                // 15 whitens columns 25 to 33. The 24-pixel gap whitens 25 to 48 and so stays
                // clear of the midpoint at 60.
                p.drawLine(10 + c.gapStart, 10, 10 + c.gapStart + c.gapLength - 1, 10);
            }
        });
        EXPECT_EQ(fitOf(labels, QRectF(10, 10, 100, 60), 121, 81).has_value(), c.fits) << c.name;
    }
}

TEST(SmartSelectionOutlineTest, PointsOutsideTheRasterAreNeverCovered) {
    // A component along the raster's border with a box reaching past it.
    const auto labels = labelsOf(60, 40, [](QPainter& p) { p.fillRect(0, 0, 60, 40, Qt::black); });
    // The box spans -30 to 90 across and -30 to 70 down, so its four edges lie off the raster
    // although every pixel inside belongs to the component.
    EXPECT_FALSE(fitOf(labels, QRectF(-30, -30, 120, 100), 60, 40));
    // Too few labels for the raster size.
    EXPECT_FALSE(smartselection::Outline::fit(QRectF(0, 0, 10, 10), std::span(labels).first(100),
                                              kId, 60, 40));
}

TEST(SmartSelectionOutlineTest, CancellationEndsTheFit) {
    const auto labels =
        labelsOf(120, 80, [](QPainter& p) { p.fillRect(10, 10, 81, 51, Qt::black); });
    CancellationToken source;
    source.cancel();
    // This is the same square that fits in the first test, so the exception comes from the token
    // and not from the shape.
    EXPECT_THROW(smartselection::Outline::fit(QRectF(10, 10, 80, 50), labels, kId, 120, 80, source),
                 smartselection::Cancelled);
}

}  // namespace
}  // namespace klipta
