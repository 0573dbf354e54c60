/*
 * Measures how a panel's rectangle is refined against the pixels: the radius of its corners, the
 * width of a lighter frame along its edges, and the surface left inside that frame. Pictures are
 * painted with known values and turned into a raster, and a PanelRefiner is built from that raster
 * and its scale. Rectangles and results are in pixels, so the test at two scales divides by the
 * scale before comparing. A flat, square or too small shape gives a radius of 0, and cancellation
 * throws.
 */
#include <QPainter>

#include <gtest/gtest.h>

#include "detectors/DetectorTestImages.h"
#include "smartselection/core/Providing.h"
#include "smartselection/detection/PanelRefiner.h"

namespace klipta {
namespace {

using smartselection::ShapeAuditor::Role;

const QColor kPanel(120, 130, 140);

TEST(SmartSelectionPanelRefinerTest, MeasuresDrawnCornerRadiiAtEachScale) {
    for (const double scale : {1.0, 2.0}) {
        for (const double radius : {6.0, 12.0, 24.0}) {
            // Everything is drawn multiplied by the scale, so the same panel in points has twice
            // the pixels at scale 2.
            QImage image = testimages::canvas(300 * scale, 200 * scale);
            const QRectF panel(40 * scale, 30 * scale, 200 * scale, 120 * scale);
            testimages::roundedPanel(image, panel, radius * scale, kPanel);
            const smartselection::Raster raster = testimages::rasterOf(image);
            const smartselection::PanelRefiner refiner(raster, scale);
            for (int corner = 0; corner < 4; ++corner) {
                // The tolerance is in points too. For radius 12 at scale 2 the corner is drawn
                // with 24 pixels, and 22 to 26 are accepted.
                EXPECT_NEAR(refiner.cornerRadius(panel, corner) / scale, radius, 1.0)
                    << "scale " << scale << " radius " << radius << " corner " << corner;
            }
            const smartselection::Corners corners = refiner.corners(panel, {}, Role::generic);
            EXPECT_NEAR(corners.topLeft / scale, radius, 1.0);
            // The four corners were drawn alike, so the combined answer must not differ between
            // opposite ones.
            EXPECT_EQ(corners.topLeft, corners.bottomRight);
        }
    }
}

TEST(SmartSelectionPanelRefinerTest, SquareFlatAndTinyCornersHaveNoRadius) {
    QImage image = testimages::canvas(200, 120);
    testimages::roundedPanel(image, QRectF(20, 20, 160, 80), 0, kPanel);
    const smartselection::Raster squarePanel = testimages::rasterOf(image);
    const smartselection::Raster uniform = testimages::rasterOf(testimages::canvas(200, 120));
    QImage small = testimages::canvas(60, 40);
    // The corners are really drawn round here, with radius 2, yet 0 is expected because the panel
    // is just five pixels high.
    testimages::roundedPanel(small, QRectF(10, 10, 40, 5), 2, kPanel);
    const smartselection::Raster tiny = testimages::rasterOf(small);

    struct Case {
        const char* name;
        // The cases point at the rasters above, which is why those are named locals that outlive
        // the loop.
        const smartselection::Raster* raster;
        QRectF rect;
    };
    const Case cases[] = {
        {"square panel", &squarePanel, {20, 20, 160, 80}},
        {"uniform raster", &uniform, {20, 20, 160, 80}},
        {"five pixels high", &tiny, {10, 10, 40, 5}},
    };
    for (const Case& c : cases) {
        const smartselection::PanelRefiner refiner(*c.raster, 1);
        for (int corner = 0; corner < 4; ++corner) {
            EXPECT_EQ(refiner.cornerRadius(c.rect, corner), 0) << c.name << " corner " << corner;
        }
    }
}

// A dark background, a grey panel and a lighter frame of `frame` pixels
// along the panel's inside.
smartselection::Raster framedPanel(QSize size, const QRect& panel, int frame) {
    QImage image = testimages::canvas(size.width(), size.height(), QColor(40, 40, 40));
    QPainter painter(&image);
    painter.fillRect(panel, QColor(200, 200, 200));
    // A frame of 0 makes this fill cover the lighter one completely, which gives a plain panel
    // with the same bounds.
    painter.fillRect(panel.adjusted(frame, frame, -frame, -frame), kPanel);
    painter.end();
    return testimages::rasterOf(image);
}

TEST(SmartSelectionPanelRefinerTest, SurfaceStepsInsideALighterFrame) {
    const QRect panel(20, 20, 160, 100);
    const smartselection::Raster framed = framedPanel({200, 140}, panel, 2);
    const smartselection::PanelRefiner refiner(framed, 1);
    for (int edge = 0; edge < 4; ++edge) {
        EXPECT_EQ(refiner.edgeInset(panel, edge), 2) << edge;
    }
    const auto surface = refiner.surface(panel);
    // Two pixels go from each side: 160 - 4 = 156 wide and 100 - 4 = 96 high, starting at 22.
    EXPECT_EQ(surface.rect, QRectF(22, 22, 156, 96));
    EXPECT_EQ(surface.corners, smartselection::Corners{});

    const smartselection::Raster plain = framedPanel({200, 140}, panel, 0);
    // Without a frame the surface must be the panel itself, so nothing is trimmed from an ordinary
    // edge.
    EXPECT_EQ(smartselection::PanelRefiner(plain, 1).surface(panel).rect, QRectF(panel));
}

TEST(SmartSelectionPanelRefinerTest, EdgesTooShortAfterTheMarginsAreNotScanned) {
    struct Case {
        int length;
        int inset;
    };
    // At scale 1 the margin is 1: 17 pixels leave a span of 15, 18 one of 16.
    // Only the top edge carries the frame, so every sample along it sees it.
    for (const Case c : {Case{17, 0}, Case{18, 2}, Case{40, 2}}) {
        const QRect panel(10, 10, c.length, 30);
        QImage image = testimages::canvas(80, 60, QColor(40, 40, 40));
        QPainter painter(&image);
        painter.fillRect(panel, kPanel);
        painter.fillRect(panel.x(), panel.y(), panel.width(), 2, QColor(200, 200, 200));
        painter.end();
        const smartselection::Raster raster = testimages::rasterOf(image);
        EXPECT_EQ(smartselection::PanelRefiner(raster, 1).edgeInset(panel, 0), c.inset) << c.length;
    }
}

// A rectangle one pixel past the raster (a caller's rounding slip) must not
// read outside the pixel buffer; the samples there count as missing.
TEST(SmartSelectionPanelRefinerTest,
     EdgeInsetOfARectangleStrayingPastTheRasterReadsNoOutsidePixels) {
    // The panel fills the whole raster, so the frame's two rows are the first and last ones of the
    // picture and the next step outwards leaves the buffer.
    const smartselection::Raster raster = framedPanel({100, 60}, QRect(0, 0, 100, 60), 2);
    const smartselection::PanelRefiner refiner(raster, 1);
    struct Case {
        QRectF rect;
        int edge;
        int inset;
    };
    // The missing row adds to the inset: for a height of 61 the scan from the bottom meets row 60,
    // which does not exist, then the frame rows 59 and 58, giving 3. The exact rectangle gives 2.
    const Case cases[] = {
        {{0, 0, 100, 61}, 1, 3},   // bottom edge below the last row
        {{0, -1, 100, 61}, 0, 3},  // top edge above the first row
        {{0, 0, 100, 60}, 1, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(refiner.edgeInset(c.rect, c.edge), c.inset) << ::testing::PrintToString(c.rect);
    }
    // This rectangle strays by one pixel on all four sides at once.
    EXPECT_NO_THROW(refiner.surface(QRectF(-1, -1, 102, 62)));
}

TEST(SmartSelectionPanelRefinerTest, CancellationStopsAtTheNextMultipleOfSixteen) {
    QImage image = testimages::canvas(200, 200);
    testimages::roundedPanel(image, QRectF(20, 20, 160, 160), 10, kPanel);
    // The small dark square is painted over the corner of the large panel and gives the last check
    // a real 30-pixel shape to measure.
    testimages::roundedPanel(image, QRectF(20, 20, 30, 30), 10, QColor(60, 60, 60));
    const smartselection::Raster raster = testimages::rasterOf(image);
    const smartselection::PanelRefiner refiner(raster, 1);
    CancellationToken source;
    source.cancel();

    // A 160-pixel square allows radii well beyond 16, so the search reaches a point where it looks
    // at the token.
    EXPECT_THROW(refiner.cornerRadius(QRectF(20, 20, 160, 160), 0, source),
                 smartselection::Cancelled);
    EXPECT_THROW(refiner.corners(QRectF(20, 20, 160, 160), {}, Role::generic, source),
                 smartselection::Cancelled);
    EXPECT_THROW(refiner.surface(QRectF(20, 20, 160, 160), source), smartselection::Cancelled);
    // A 30-pixel square searches radii 3 … 15 only and never looks.
    EXPECT_NEAR(refiner.cornerRadius(QRectF(20, 20, 30, 30), 0, source), 10, 1);
}

}  // namespace
}  // namespace klipta
