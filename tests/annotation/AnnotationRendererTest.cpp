/*
 * Renders strokes onto small synthetic images and checks the result against values worked out
 * separately. Mosaics are compared with slow reference versions, referencePixelate here and
 * referenceBoxPass from the test support, while spotlights, pens and highlighters are sampled at
 * chosen pixels whose colour follows from simple arithmetic. Stroke positions and widths are in
 * points, which the scale turns into pixels, so expected pixel positions have to be converted
 * first. A render that fails returns an empty result instead of an image. The tests share no state
 * and can run in any order.
 */
#include <cmath>
#include <limits>

#include <QColorSpace>
#include <QPainter>

#include <gtest/gtest.h>

#include "AnnotationTestSupport.h"
#include "annotation/AnnotationRenderer.h"
#include "core/BoxBlur.h"
#include "support/ImageReference.h"

namespace klipta {
namespace {

using test::makeMosaic;
using test::makeSpotlight;
using test::makeStroke;

// Pixels per point: at this scale the point (5, 5) lands on pixel (10, 10) and a width of 12
// becomes 24 pixels.
constexpr double kScale = 2;

// Brute-force pixelation: blocks of size b anchored at the image's top-left
// pixel, averaged over the whole block, written only inside `rect`.
QImage referencePixelate(const QImage& source, const QRect& rect, double b) {
    // Results go into a copy because neighbouring pixels share a block: averaging from an image
    // already partly overwritten would change the later sums. `rect` has to lie inside the source,
    // since setPixel accepts only coordinates within the image.
    QImage result = source.copy();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            // A first guess at the block, exact when b is a whole number. For a fractional b the
            // block edges are floored to whole pixels, so the guess can be one block off and the
            // loops below correct it.
            const int i = static_cast<int>(std::floor(x / b));
            const int j = static_cast<int>(std::floor(y / b));
            // The block holding (x, y): floor(i × b) up to floor((i + 1) × b).
            int bi = i;
            // Guards against rounding in the division: the chosen block must not start after x.
            while (std::floor(bi * b) > x)
                --bi;
            // With b = 12.5, pixel 12 is first guessed as block 0, but block 1 starts at
            // floor(12.5) = 12, so the index moves up to 1 and the block covers pixels 12 to 24.
            while (std::floor((bi + 1) * b) <= x)
                ++bi;
            int bj = j;
            while (std::floor(bj * b) > y)
                --bj;
            while (std::floor((bj + 1) * b) <= y)
                ++bj;
            const int x0 = int(std::floor(bi * b));
            // A block cut by the right or bottom edge is averaged over the pixels that exist, so
            // the missing part does not darken it.
            const int x1 = std::min(int(std::floor((bi + 1) * b)), source.width());
            const int y0 = int(std::floor(bj * b));
            const int y1 = std::min(int(std::floor((bj + 1) * b)), source.height());
            long long sums[4] = {};
            for (int yy = y0; yy < y1; ++yy) {
                for (int xx = x0; xx < x1; ++xx) {
                    const QRgb p = source.pixel(xx, yy);
                    sums[0] += qRed(p);
                    sums[1] += qGreen(p);
                    sums[2] += qBlue(p);
                    sums[3] += qAlpha(p);
                }
            }
            // Counts the pixels really summed, at least one because the block holds (x, y). The
            // divisions below drop the fraction, so a sum of 1001 over 4 pixels gives 250.
            const long long n = static_cast<long long>(x1 - x0) * (y1 - y0);
            result.setPixel(
                x, y,
                qRgba(int(sums[0] / n), int(sums[1] / n), int(sums[2] / n), int(sums[3] / n)));
        }
    }
    return result;
}

TEST(AnnotationRendererTest, EmptyListAndUnusableScales) {
    const QImage source = test::patternImage(20, 20);
    // With no strokes the source comes back as it is: equal cache keys mean that both images share
    // the same pixel data, so nothing was copied or repainted.
    const auto same = AnnotationRenderer::render({}, source, kScale);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->cacheKey(), source.cacheKey());

    // A stroke is needed here, because an empty list takes the path above that hands back the
    // source.
    const QList<AnnotationStroke> strokes{makeStroke(AnnotationToolKind::Pen, {{1, 1}, {5, 5}})};
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                         std::numeric_limits<double>::quiet_NaN()}) {
        // Zero, negative, infinite and NaN scales cannot map points to pixels, so the result is
        // empty.
        EXPECT_FALSE(AnnotationRenderer::render(strokes, source, scale)) << scale;
    }
    // A null image fails even though the stroke and the scale are usable.
    EXPECT_FALSE(AnnotationRenderer::render(strokes, QImage(), 1));
}

TEST(AnnotationRendererTest, KeepsTheImagesColourSpace) {
    const QList<AnnotationStroke> strokes{makeStroke(AnnotationToolKind::Pen, {{1, 1}, {5, 5}})};
    // Display P3 must survive the render. Losing the tag would leave the same numbers to be read
    // as different colours.
    QImage wide = test::patternImage(20, 20);
    wide.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(AnnotationRenderer::render(strokes, wide, kScale)->colorSpace(),
              QColorSpace(QColorSpace::DisplayP3));
    EXPECT_EQ(AnnotationRenderer::render(strokes, test::patternImage(20, 20), kScale)->colorSpace(),
              QColorSpace(QColorSpace::SRgb));
}

TEST(AnnotationRendererTest, PixelateGridIsAnchoredAtTheImageCorner) {
    // Line width 12 at scale 2: 24-pixel blocks from pixel 0, so the mosaic
    // from (5, 5) straddles blocks that are averaged over their whole area.
    struct Case {
        const char* name;
        QRectF rect;
        double lineWidth;
    };
    // At scale 2 the widths give blocks of 24, 12.5 and 14 pixels. In the last case the block from
    // column 70 would end at 83, but the image stops at 79, so only ten of its columns are
    // averaged.
    const Case cases[] = {
        {"whole blocks straddled", QRectF(5, 5, 20, 15), 12},
        {"fractional block size", QRectF(3, 2, 30, 25), 6.25},
        {"blocks cut by the image edge", QRectF(20, 20, 30, 30), 7},
    };
    const QImage source = test::patternImage(80, 70);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rendered =
            AnnotationRenderer::render({makeMosaic(c.rect, c.lineWidth)}, source, kScale);
        ASSERT_TRUE(rendered);
        // The area the mosaic may change: scaled to pixels, grown outward to whole pixels, then
        // cut to the image. The last case spans pixels 40 to 99 before the cut and keeps 40 x 30
        // of them, which also keeps the reference inside its source.
        const QRect pixels = QRectF(c.rect.topLeft() * kScale, c.rect.size() * kScale)
                                 .toAlignedRect()
                                 .intersected(source.rect());
        EXPECT_TRUE(
            test::imagesMatch(*rendered, referencePixelate(source, pixels, c.lineWidth * kScale)));
    }
}

TEST(AnnotationRendererTest, BlurMosaicUsesItsKernelInsideTheRectangleOnly) {
    for (double lineWidth : {6.0, 12.0}) {
        SCOPED_TRACE(lineWidth);
        const QImage source = test::patternImage(60, 50);
        const QRectF rect(4.25, 3, 20, 16);
        const auto rendered = AnnotationRenderer::render(
            {makeMosaic(rect, lineWidth, MosaicStyle::Blur)}, source, kScale);
        ASSERT_TRUE(rendered);
        // Starts as the plain source, so the comparison also fails if the blur changes a pixel
        // outside the rectangle.
        QImage expected = source.copy();
        // Horizontally 4.25 x 2 = 8.5 and 24.25 x 2 = 48.5, which grow to 8 and 49, hence 41
        // pixels. Vertically 6 to 38 is already whole, hence 32.
        const QRect pixels(8, 6, 41, 32);  // grown outward to whole pixels
        // The blur radius is 0.85 of the line width in pixels, but at least 2: widths 6 and 12
        // give 10.2 and 20.4.
        const int kernel = boxblur::kernelSizeForRadius(std::max(lineWidth * 0.85 * kScale, 2.0));
        // Three box passes in a row come close to a Gaussian blur. Each pass reads the result of
        // the one before, so the number of passes is part of the expected picture.
        for (int pass = 0; pass < 3; ++pass) {
            test::referenceBoxPass(expected, pixels, kernel);
        }
        EXPECT_TRUE(test::imagesMatch(*rendered, expected));
    }
}

TEST(AnnotationRendererTest, MosaicsThatCannotCoverFailOrAreSkipped) {
    const QImage source = test::patternImage(40, 40);
    // Too small to have a rectangle: the render fails rather than leave it bare.
    EXPECT_FALSE(AnnotationRenderer::render(
        {makeStroke(AnnotationToolKind::Mosaic, {{5, 5}, {5.5, 30}}, 12)}, source, kScale));
    // The rectangle is fine here but the width is zero, which leaves no block size. This too must
    // fail the whole render, not return the image with the area readable.
    AnnotationStroke zeroWidth = makeMosaic(QRectF(2, 2, 10, 10), 0);
    EXPECT_FALSE(AnnotationRenderer::render({zeroWidth}, source, kScale));
}

// A mosaic or a spotlight moved wholly outside the image with the canvas (a
// smaller padding) covers nothing: the document renders as if it were not
// there, before or after the other strokes, instead of failing every render.
TEST(AnnotationRendererTest, StrokesWhollyOutsideTheImageDrawNothing) {
    // At scale 2 these 40 pixels are 20 x 20 points, so a stroke starting at x = 25 or y = 30 lies
    // wholly outside.
    const QImage source = test::patternImage(40, 40);
    const AnnotationStroke pen = makeStroke(AnnotationToolKind::Pen, {{2, 2}, {10, 2}}, 2);
    // Sits inside the image with a dimming of 0.5. Together with an outside spotlight it shows
    // whether the later one, though it covers nothing, wrongly takes over the dimming.
    const AnnotationStroke inside = makeSpotlight(QRectF(4, 4, 10, 10), 1.2, 0.5);
    struct Case {
        const char* name;
        AnnotationStroke outside;
    };
    const Case cases[] = {
        {"mosaic above and left", makeMosaic(QRectF(-40, -40, 20, 20), 12)},
        {"mosaic beyond the right edge", makeMosaic(QRectF(25, 2, 10, 10), 6, MosaicStyle::Blur)},
        {"spotlight above and left", makeSpotlight(QRectF(-40, -40, 20, 20), 1.2, 0.5)},
        {"spotlight below", makeSpotlight(QRectF(2, 30, 10, 10), 1.2, 0.8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The outside stroke is tried first, last and between two visible ones, as strokes are
        // drawn in list order and a spotlight affects what lies below it.
        const QList<QList<AnnotationStroke>> documents = {
            {c.outside, pen}, {pen, c.outside}, {inside, c.outside, pen}};
        for (const QList<AnnotationStroke>& document : documents) {
            QList<AnnotationStroke> without = document;
            // Matching by id drops just the outside stroke, leaving at least the pen, so the
            // expected image still goes through normal drawing.
            without.removeIf([&](const AnnotationStroke& s) { return s.id == c.outside.id; });
            const auto rendered = AnnotationRenderer::render(document, source, kScale);
            ASSERT_TRUE(rendered) << document.size() << " strokes";
            const auto expected = AnnotationRenderer::render(without, source, kScale);
            ASSERT_TRUE(expected);
            EXPECT_TRUE(test::imagesMatch(*rendered, *expected, 0));
        }
    }
}

TEST(AnnotationRendererTest, CancelledRenderReturnsNothing) {
    CancellationToken stop;
    // Cancelled before the call, so the outcome does not depend on timing. The mosaic itself is
    // valid, which leaves the token as the reason for the empty result.
    stop.cancel();
    EXPECT_FALSE(AnnotationRenderer::render({makeMosaic(QRectF(0, 0, 10, 10), 6)},
                                            test::patternImage(20, 20), kScale, stop));
}

TEST(AnnotationRendererTest, SpotlightsDimOnceWithTheLastDimming) {
    const QColor grey(200, 200, 200);
    const QImage source = test::solidImage(120, 80, grey);
    // Well away from the spotlights, which end at y = 20, so this pixel shows the dimming alone.
    const QPoint far(5, 75);
    struct Case {
        const char* name;
        QList<double> dims;
        int expected;
    };
    // The expected grey is 200 x (1 - last dimming): 200 x 0.4 = 80 for the stacked case. Applying
    // both dimmings in turn would give 200 x 0.8 x 0.4 = 64.
    const Case cases[] = {
        {"one spotlight", {0.5}, 100},
        {"stacked: the later dimming wins", {0.2, 0.6}, 80},
        {"the last one undimmed", {0.6, 0.0}, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<AnnotationStroke> strokes;
        for (qsizetype i = 0; i < c.dims.size(); ++i) {
            // Steps of 25 with a width of 20 leave gaps of 5, so the regions do not overlap. A
            // zoom of 1.0 keeps each at its own size.
            strokes.append(makeSpotlight(QRectF(10 + 25 * i, 5, 20, 15), 1.0, c.dims[i]));
        }
        const auto rendered = AnnotationRenderer::render(strokes, source, 1);
        ASSERT_TRUE(rendered);
        EXPECT_NEAR(qRed(rendered->pixel(far)), c.expected, 1);
        // Inside the last spotlight (drawn above the others' shadows) the
        // undimmed image shows.
        const int lastCentre = static_cast<int>(20 + 25 * (c.dims.size() - 1));
        EXPECT_NEAR(qRed(rendered->pixel(lastCentre, 12)), 200, 1);
    }
}

TEST(AnnotationRendererTest, SpotlightEnlargesItsRegionAroundItsCentre) {
    // A horizontal ramp: red = 2 × x. A 1.25 zoom of the region keeps its
    // centre and spreads its pixels 1.25 times further apart.
    QImage source(120, 80, QImage::Format_ARGB32_Premultiplied);
    // All rows are alike, so a sampled red depends on the horizontal zoom alone. The largest
    // value, 2 x 119 = 238, still fits the channel.
    for (int y = 0; y < 80; ++y) {
        for (int x = 0; x < 120; ++x) {
            source.setPixel(x, y, qRgb(2 * x, 100, 50));
        }
    }
    // Region (20, 10)-(40, 30) points = pixels 40 ... 80; enlarged to 50 pixels
    // wide from pixel 35.
    const auto rendered = AnnotationRenderer::render(
        {makeSpotlight(QRectF(20, 10, 20, 20), 1.25, 0.5)}, source, kScale);
    ASSERT_TRUE(rendered);
    for (int x : {45, 55, 60, 70}) {
        // Maps the centre of an output pixel back to the source; the two halves convert between
        // pixel indexes and centres. For x = 45 this gives 40 + 10.5 / 1.25 - 0.5 = 47.9, so red
        // is about 96, where an unzoomed region would show 90.
        const double sourceX = 40 + (x + 0.5 - 35) / 1.25 - 0.5;
        EXPECT_NEAR(qRed(rendered->pixel(x, 40)), 2 * sourceX, 1.5) << x;
        EXPECT_EQ(qGreen(rendered->pixel(x, 40)), 100);
    }
    // Outside: dimmed by half. Just below the enlarged box its shadow falls.
    EXPECT_NEAR(qGreen(rendered->pixel(5, 5)), 50, 1);
    // The enlarged box covers rows 15 to 65, so row 68 is just below it and must be darker than
    // the plain dimmed value of 50. Row 2, well above the box, stays near 50 because the shadow
    // falls downwards.
    EXPECT_LT(qGreen(rendered->pixel(60, 68)), 45);
    EXPECT_NEAR(qGreen(rendered->pixel(60, 2)), 50, 2);
}

TEST(AnnotationRendererTest, StrokesAfterTheFirstSpotlightLieAboveIt) {
    const QImage source = test::solidImage(60, 40, Qt::white);
    const QRectF region(10, 10, 20, 20);
    // A zoom of 1.0 leaves the line in place within the region, so the same pixels can be checked
    // for both orders.
    const AnnotationStroke spot = makeSpotlight(region, 1.0, 0.5);
    const AnnotationStroke pen =
        makeStroke(AnnotationToolKind::Pen, {{0, 20}, {60, 20}}, 4, AnnotationColor::Black);
    // Taken from the palette instead of assuming that the named colour is pure black.
    const QColor black = annotation::drawingColor(AnnotationColor::Black);

    // Drawn later: black over the dimmed area and over the region.
    auto later = AnnotationRenderer::render({spot, pen}, source, 1);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->pixelColor(50, 20).red(), black.red());
    EXPECT_EQ(later->pixelColor(20, 20).red(), black.red());

    // Drawn before: visible inside the region, dimmed outside it.
    auto earlier = AnnotationRenderer::render({pen, spot}, source, 1);
    ASSERT_TRUE(earlier);
    EXPECT_EQ(earlier->pixelColor(20, 20).red(), black.red());
    // This pixel is off the line, on the white background: 255 x 0.5 is about 128.
    EXPECT_NEAR(earlier->pixelColor(50, 5).red(), 128, 1);
}

TEST(AnnotationRendererTest, HighlighterBlendsByBackground) {
    const QColor yellow = annotation::drawingColor(AnnotationColor::Yellow);
    struct Case {
        const char* name;
        QColor background;
        bool dark;
        QColor expected;
    };
    // Turns fractions from 0 to 1 into channel values, rounded to the nearest, so 0.58 becomes
    // 148.
    auto mix = [](double r, double g, double b) {
        return QColor(int(std::lround(r * 255)), int(std::lround(g * 255)),
                      int(std::lround(b * 255)));
    };
    const Case cases[] = {
        // Multiply at 0.42 over white: the colour × 0.42 + 0.58.
        {"light", Qt::white, false,
         mix(yellow.redF() * 0.42 + 0.58, yellow.greenF() * 0.42 + 0.58, 0.58)},
        // Screen at 0.36 over black: the colour × 0.36.
        {"dark", Qt::black, true, mix(yellow.redF() * 0.36, yellow.greenF() * 0.36, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnnotationStroke stroke = makeStroke(AnnotationToolKind::Highlighter, {{0, 10}, {40, 10}},
                                             8, AnnotationColor::Yellow);
        // The stroke itself says which blend to use, so each case sets the flag to match its
        // background.
        stroke.highlighterOnDarkBackground = c.dark;
        const auto rendered =
            AnnotationRenderer::render({stroke}, test::solidImage(80, 40, c.background), kScale);
        ASSERT_TRUE(rendered);
        // Pixel (40, 20) is the point (20, 10), in the middle of the line and clear of its soft
        // edges.
        const QColor centre = rendered->pixelColor(40, 20);
        EXPECT_NEAR(centre.red(), c.expected.red(), 1);
        EXPECT_NEAR(centre.green(), c.expected.green(), 1);
        EXPECT_NEAR(centre.blue(), c.expected.blue(), 1);
    }
}

TEST(AnnotationRendererTest, OnePointPenIsARoundDot) {
    const auto rendered = AnnotationRenderer::render(
        {makeStroke(AnnotationToolKind::Pen, {{10, 10}}, 6, AnnotationColor::Blue)},
        test::solidImage(40, 40, Qt::white), kScale);
    ASSERT_TRUE(rendered);
    EXPECT_EQ(rendered->pixel(20, 20), annotation::drawingColor(AnnotationColor::Blue).rgba());
    // The dot is 12 pixels wide, so its radius is 6 around (20, 20), and this pixel's centre is
    // 7.5 away.
    EXPECT_EQ(rendered->pixel(20, 27), qRgb(255, 255, 255));  // 3.5 points below
    // About 7.8 pixels from the centre along the diagonal. A round cap leaves it white, while a
    // square one reaching to 26 would cover it.
    EXPECT_EQ(rendered->pixel(25, 25), qRgb(255, 255, 255));  // a square's corner
}

TEST(AnnotationRendererTest, PathShapes) {
    AnnotationStroke straight =
        makeStroke(AnnotationToolKind::Pen,
                   {{0, 0}, {5, 5}, {10 * std::cos(M_PI / 6), 10 * std::sin(M_PI / 6)}});
    // The last point lies 10 away at 30 degrees and is turned to 45 degrees with its length kept,
    // giving 10 / sqrt(2) for both coordinates. The middle point is dropped, so two elements
    // remain.
    straight.isStraightLine = true;
    const QPainterPath line = AnnotationRenderer::buildPath(straight);
    ASSERT_EQ(line.elementCount(), 2);
    EXPECT_NEAR(line.elementAt(1).x, 10 / std::sqrt(2.0), 1e-9);
    EXPECT_NEAR(line.elementAt(1).y, 10 / std::sqrt(2.0), 1e-9);

    AnnotationStroke rect = makeStroke(AnnotationToolKind::Rectangle, {{0, 0}, {100, 20}});
    EXPECT_EQ(AnnotationRenderer::buildPath(rect).boundingRect(), QRectF(0, 0, 100, 20));
    // Only half a point wide, too narrow to count as a rectangle, so the path is empty.
    rect.points = {{0, 0}, {0.5, 20}};
    EXPECT_TRUE(AnnotationRenderer::buildPath(rect).isEmpty());

    const AnnotationStroke curve =
        makeStroke(AnnotationToolKind::Pen, {{0, 0}, {10, 0}, {10, 10}, {20, 10}});
    // Smoothing may bend the line between the samples, but it has to start on the first point and
    // end on the last.
    const QPainterPath smooth = AnnotationRenderer::buildPath(curve);
    EXPECT_EQ(smooth.currentPosition(), QPointF(20, 10));
    EXPECT_EQ(smooth.elementAt(0), QPointF(0, 0));
}

TEST(AnnotationRendererTest, DrawingNearAnAreaMatchesTheWholeLineThere) {
    // A long line that runs back along itself 8 points lower (its 9-point
    // stroke reaches into areas its points keep clear of) and then crosses
    // itself, as a pen and as a highlighter (whose overlaps must not blend
    // twice), drawn whole and drawn near an area.
    QList<QPointF> points;
    for (int x = 0; x < 200; ++x) {
        points.append(QPointF(x, 100));
    }
    for (int x = 199; x >= 0; --x) {
        points.append(QPointF(x, 108));
    }
    // The wave swings between 0 and 120, so it cuts through both straight runs at 100 and 108.
    for (int i = 0; i < 200; ++i) {
        points.append(QPointF(i, 60 + 60 * std::sin(i / 9.0)));
    }
    for (AnnotationToolKind tool : {AnnotationToolKind::Pen, AnnotationToolKind::Highlighter}) {
        const AnnotationStroke stroke = test::makeStroke(tool, points, 9);
        // The second area starts at y = 110, below the points at 108, yet the stroke reaches 108 +
        // 4.5 = 112.5. Choosing segments by their points alone would lose that edge. The last area
        // lies off the image and must stay blank either way.
        for (const QRectF& area :
             {QRectF(50, 95, 20, 8), QRectF(120, 110, 10, 10), QRectF(150, 40, 30, 20),
              QRectF(0, 0, 240, 200), QRectF(300, 300, 5, 5)}) {
            auto paint = [&](bool nearOnly) {
                QImage image(240, 200, QImage::Format_ARGB32_Premultiplied);
                image.fill(QColor(200, 220, 240));
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.scale(1.5, 1.5);
                // Both versions are clipped alike, because drawing near an area promises the right
                // pixels only within it.
                painter.setClipRect(area);
                if (nearOnly) {
                    AnnotationRenderer::draw(stroke, painter, area);
                } else {
                    AnnotationRenderer::draw(stroke, painter);
                }
                return image;
            };
            // Compared exactly, with no tolerance: a different join or a doubled overlap at the
            // edge of the selected part would show as a seam.
            EXPECT_EQ(paint(true), paint(false)) << annotation::rawValue(tool).toStdString()
                                                 << " near " << area.x() << "," << area.y();
        }
    }
}

TEST(AnnotationRendererTest, DarkBackgroundTest) {
    QImage image(40, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // The temporary painter ends with the statement, which frees the image for the next one, as an
    // image takes one active painter at a time.
    QPainter(&image).fillRect(0, 0, 20, 20, QColor(30, 30, 60));
    QPainter(&image).fillRect(20, 0, 10, 20, QColor(230, 230, 200));
    const QSizeF logical(20, 10);  // scale 2
    // Point (4, 5) is pixel (8, 10), in the dark strip. Point (12.5, 5) is pixel (25, 10), in the
    // light one.
    EXPECT_TRUE(AnnotationRenderer::isDarkBackground({4, 5}, image, logical));
    EXPECT_FALSE(AnnotationRenderer::isDarkBackground({12.5, 5}, image, logical));
    // Transparent pixels hold black as their colour, so judging by colour alone would call them
    // dark.
    EXPECT_FALSE(AnnotationRenderer::isDarkBackground({19, 5}, image, logical));  // transparent
    // A zero logical width gives no scale for finding the pixel, so the answer falls back to not
    // dark, as it does for a point far outside the image.
    EXPECT_FALSE(AnnotationRenderer::isDarkBackground({4, 5}, image, QSizeF(0, 10)));
    EXPECT_FALSE(AnnotationRenderer::isDarkBackground({-50, -50}, image, logical));
}

}  // namespace
}  // namespace klipta
