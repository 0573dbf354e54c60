/*
 * Checks how a captured picture is composed with its background. The tests build a small
 * single-coloured foreground, hand it with a style and a scale to a composition, and then read
 * sizes, alpha values and colours back at chosen pixels, whose expected values are worked out by
 * hand. Padding and radii are given in points and become pixels through the scale, while
 * coordinates in the result count from its top-left corner, margin included. The last tests skip
 * the composition and call the background renderer and the outline cutter directly.
 */
#include <cmath>

#include <QPainter>

#include <gtest/gtest.h>

#include "capture/BackgroundCompositor.h"
#include "capture/BackgroundRenderer.h"
#include "capture/CaptureComposition.h"

namespace klipta {
namespace {

// With an opaque colour the foreground has no transparent pixel of its own, so an alpha below 255
// inside it later on must come from the composition.
QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

// The colour is opaque blue, which cannot be mistaken for the red or white foregrounds. Radius and
// shadow default to zero, so a test that names only a padding gets a plain margin.
BackgroundOptions style(BackgroundStyle s, double padding, double radius = 0, double shadow = 0) {
    BackgroundOptions o;
    o.style = s;
    o.color = Rgb{0, 0, 1, 1};
    o.padding = padding;
    o.cornerRadius = radius;
    o.shadowStrength = shadow;
    return o;
}

TEST(CaptureCompositionTest, AWindowWithoutPaddingIsTheForegroundItself) {
    const QImage fg = solid(30, 20, Qt::red);
    const CaptureComposition c(fg, 2, style(BackgroundStyle::gradient, 0), true, std::nullopt,
                               false);
    const CaptureResult r = c.result(CaptureStrategy::liveStandaloneWindow, std::nullopt);
    // Equal cache keys mean that the result shares the foreground's pixel data. A repainted
    // picture would have a new key even if it looked the same.
    EXPECT_EQ(r.image.cacheKey(), fg.cacheKey());
    ASSERT_NE(r.composition, nullptr);
    EXPECT_EQ(r.scale, 2);
    EXPECT_EQ(r.strategy, CaptureStrategy::liveStandaloneWindow);
}

TEST(CaptureCompositionTest, MarginIsPaddingTimesScaleRoundedHalfAwayFromZero) {
    struct Case {
        double padding, scale;
        int margin;
    };
    // The margin is added on both sides, so {64, 2} turns 10 pixels into 10 + 2 × 128 = 266. In
    // {10, 0.5} a plain product would give 5, but 10 is expected: for the margin, a scale below 1
    // counts as 1. Negative padding counts as zero and does not shrink the picture.
    const Case cases[] = {{0.4, 1, 0}, {0.5, 1, 1}, {64, 2, 128}, {10, 0.5, 10}, {-3, 1, 0}};
    for (const Case& c : cases) {
        const CaptureComposition comp(solid(10, 10, Qt::red), c.scale,
                                      style(BackgroundStyle::solid, c.padding), false, std::nullopt,
                                      false);
        const CaptureResult r = comp.result(CaptureStrategy::frozenRegionCrop, std::nullopt);
        EXPECT_EQ(r.image.size(), QSize(10 + 2 * c.margin, 10 + 2 * c.margin))
            << "padding " << c.padding << " scale " << c.scale;
        EXPECT_EQ(r.scale, c.scale) << "the result keeps the composition's own scale";
    }
}

TEST(CaptureCompositionTest, RoundedCornersWithoutPaddingCutTheForegroundOnly) {
    const CaptureComposition comp(solid(100, 60, Qt::red), 2,
                                  style(BackgroundStyle::gradient, 0, 12), false, std::nullopt,
                                  false);
    const QImage image = comp.render(comp.style());
    ASSERT_EQ(image.size(), QSize(100, 60));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << "corner cut with a 24-pixel radius";
    // The corner arc has its centre at (24, 24). The centre of pixel (5, 5) is 18.5 × √2 ≈ 26.2
    // pixels from it, outside the radius; that of (12, 12) is about 16.3 away, inside, and so
    // keeps its colour.
    EXPECT_EQ(qAlpha(image.pixel(5, 5)), 0);
    EXPECT_EQ(image.pixelColor(12, 12), QColor(Qt::red));
    EXPECT_EQ(image.pixelColor(50, 0), QColor(Qt::red)) << "edges stay, no background painted";

    // A radius below half a pixel keeps square corners.
    const CaptureComposition square(solid(10, 10, Qt::red), 2, style(BackgroundStyle::none, 0, 0.2),
                                    false, std::nullopt, false);
    EXPECT_EQ(square.render(square.style()).pixelColor(0, 0), QColor(Qt::red));
}

TEST(CaptureCompositionTest, TheShadowFallsDownward) {
    for (bool window : {false, true}) {
        const CaptureComposition comp(solid(200, 100, Qt::white), 1,
                                      style(BackgroundStyle::none, 60, 0, 1), window, std::nullopt,
                                      false);
        const QImage image = comp.render(comp.style());
        ASSERT_EQ(image.size(), QSize(320, 220));
        // The foreground covers rows 60 to 159. Row 48 has its centre 11.5 pixels above the top
        // edge and row 172 has its centre 12.5 below the bottom edge, so the lower sample is a
        // little farther away and must still be clearly darker.
        const int above = qAlpha(image.pixel(160, 60 - 12));
        const int below = qAlpha(image.pixel(160, 160 + 12));
        EXPECT_GT(below, above + 20) << (window ? "window" : "rounded");
        EXPECT_EQ(qAlpha(image.pixel(2, 2)), 0) << "style none leaves the far margin clear";
    }
}

// The shadow's profile across each edge: a Gaussian edge of standard
// deviation blur / 2, moved down by its offset and scaled by its opacity. The
// blur may be approximated (and computed at a reduced size), but not beyond a
// few levels of 255 (the reference is a true Gaussian).
TEST(CaptureCompositionTest, TheShadowProfileIsAGaussianEdgeMovedDown) {
    struct Case {
        bool window;
        double scale;
        double blur, offset, opacity;  // in pixels of the result
    };
    const Case cases[] = {
        {false, 1, 24, 8, 0.32},
        {true, 1, 28, 10, 0.34},
        {false, 2, 48, 16, 0.32},
    };
    for (const Case& c : cases) {
        // The padding of 100 points is wide enough for the shadow to fade out, and `frame` is the
        // place the foreground takes in the result, so the samples below can be given relative to
        // its edges.
        const int pad = static_cast<int>(100 * c.scale);
        const QRect frame(pad, pad, 400, 200);
        const CaptureComposition comp(solid(frame.width(), frame.height(), Qt::white), c.scale,
                                      style(BackgroundStyle::none, 100, 0, 1), c.window,
                                      std::nullopt, false);
        const QImage image = comp.render(comp.style());
        ASSERT_EQ(image.size(), frame.size() + QSize(2 * pad, 2 * pad));
        // For a blur of 24 sigma is 12. On the edge itself erfc(0) = 1 gives a coverage of 0.5,
        // and one sigma outside it gives about 0.16.
        const double sigma = c.blur / 2;
        // The share of the shape's coverage at `d` pixels inside its edge.
        auto edge = [&](double d) { return 0.5 * std::erfc(-d / (sigma * std::sqrt(2.0))); };
        auto expect = [&](int x, int y, double coverage, const char* where) {
            const double wanted = 255 * c.opacity * coverage;
            EXPECT_NEAR(qAlpha(image.pixel(x, y)), wanted, 5)
                << where << " at " << x << "," << y << (c.window ? " window" : " rounded")
                << " scale " << c.scale;
        };
        const int cx = frame.center().x();
        const int cy = frame.center().y();
        // Samples run outward from the middle of each side, at least 100 pixels from the corners,
        // so that the two neighbouring edges hardly change the coverage and a one-dimensional
        // profile is a fair reference.
        for (int d = 1; d < pad; d += 5) {
            const double below = frame.bottom() + d + 0.5;  // pixel centre
            // QRect::bottom() is the last row inside, hence the + 1 for the edge. With scale 1 the
            // last row is 299 and the shadow's edge lies at 300 + 8 = 308; for d = 1 the pixel
            // centre is 300.5, 7.5 inside it, which gives a coverage of about 0.73 and an alpha
            // near 60.
            expect(cx, frame.bottom() + d, edge(frame.bottom() + 1 + c.offset - below), "below");
            const double above = frame.top() - d + 0.5;
            expect(cx, frame.top() - d, edge(above - (frame.top() + c.offset)), "above");
            const double left = frame.left() - d + 0.5;
            // The offset is vertical only, so the left and right profiles are measured from the
            // frame's own edges.
            expect(frame.left() - d, cy, edge(left - frame.left()), "left");
            const double right = frame.right() + d + 0.5;
            expect(frame.right() + d, cy, edge(frame.right() + 1 - right), "right");
        }
    }
}

TEST(CaptureCompositionTest, ReferenceRectangleIsMeasuredFromTheTopLeft) {
    BackgroundOptions o = style(BackgroundStyle::solid, 20);
    o.color = Rgb{0, 1, 0, 1};
    const CaptureComposition comp(solid(40, 40, Qt::red), 2, o, true, QRectF(0, 2, 10, 5), false);
    const QImage image = comp.render(comp.style());
    ASSERT_EQ(image.size(), QSize(120, 120));
    // Background only over (40, 44, 20, 10) pixels; the foreground covers
    // (40, 40, 40, 40) and is drawn on top, so look beside it.
    EXPECT_EQ(qAlpha(image.pixel(30, 50)), 0);
    EXPECT_EQ(qAlpha(image.pixel(45, 100)), 0) << "nothing where a flipped y would paint";
    // Starting 10 points left of the foreground puts the background at x = 40 - 20 = 20, so column
    // 25 shows it without the foreground on top. It covers rows 44 to 53, and rows 42 and 56 lie
    // just outside.
    const CaptureComposition wide(solid(4, 4, Qt::red), 2, o, true, QRectF(-10, 2, 40, 5), false);
    const QImage w = wide.render(wide.style());  // 84 × 84, background (20, 44, 80, 10)
    EXPECT_EQ(w.pixelColor(25, 48), QColor(Qt::green));
    EXPECT_EQ(qAlpha(w.pixel(25, 42)), 0);
    EXPECT_EQ(qAlpha(w.pixel(25, 56)), 0);
}

TEST(CaptureCompositionTest, RestylingReplacesPaddingRadiusAndShadow) {
    const CaptureComposition comp(solid(10, 10, Qt::red), 1, style(BackgroundStyle::solid, 5),
                                  false, std::nullopt, false);
    // The style passed here overrides the padding of 5 given at construction: 10 + 2 × 20 = 50.
    // The blue margin shows that background kind and colour still come from the composition.
    const auto r = comp.result(CaptureStrategy::frozenRegionCrop, std::nullopt,
                               CaptureCompositionStyle{20, 0, 0});
    EXPECT_EQ(r.image.size(), QSize(50, 50));
    EXPECT_EQ(r.image.pixelColor(1, 1), QColor(Qt::blue));
}

TEST(BackgroundRendererTest, GradientRunsFromTopLeftToBottomRight) {
    QImage canvas(200, 100, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    BackgroundOptions o;
    o.style = BackgroundStyle::gradient;
    o.gradient = GradientPreset::ocean;
    BackgroundRenderer::draw(p, canvas.rect(), o);
    p.end();
    const auto stops = colors(GradientPreset::ocean);
    // A tolerance is needed because the corner pixels' centres lie slightly inside the gradient
    // and so do not have exactly the colour of the end stops.
    auto near = [](QColor a, QColor b) {
        return std::abs(a.red() - b.red()) < 12 && std::abs(a.green() - b.green()) < 12 &&
               std::abs(a.blue() - b.blue()) < 12;
    };
    EXPECT_TRUE(near(canvas.pixelColor(0, 0), stops[0]))
        << canvas.pixelColor(0, 0).name().toStdString();
    EXPECT_TRUE(near(canvas.pixelColor(199, 99), stops[2]))
        << canvas.pixelColor(199, 99).name().toStdString();
}

TEST(BackgroundRendererTest, APictureFillsTheRectangleCentredAndCut) {
    QImage picture(100, 50, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::red);
    // The temporary painter is destroyed at the end of this statement, so painting has finished
    // before the picture is copied into the options.
    QPainter(&picture).fillRect(50, 0, 50, 50, Qt::blue);
    BackgroundOptions o;
    o.style = BackgroundStyle::image;
    o.compositionImage = picture;
    QImage canvas(400, 400, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    BackgroundRenderer::draw(p, canvas.rect(), o);
    p.end();
    // Drawn 800 × 400 from x = -200: the canvas shows picture x 25 … 75.
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::red));
    // The larger ratio, 400 / 50 = 8, decides the size. Column 190 shows picture x (190 + 200) / 8
    // = 48.75, still red, and column 210 shows 51.25, already blue.
    EXPECT_EQ(canvas.pixelColor(190, 390), QColor(Qt::red));
    EXPECT_EQ(canvas.pixelColor(210, 10), QColor(Qt::blue));
    EXPECT_EQ(canvas.pixelColor(399, 399), QColor(Qt::blue));

    o.compositionImage.reset();
    QImage untouched(10, 10, QImage::Format_ARGB32_Premultiplied);
    untouched.fill(Qt::transparent);
    QPainter q(&untouched);
    BackgroundRenderer::draw(q, untouched.rect(), o);
    q.end();
    EXPECT_EQ(qAlpha(untouched.pixel(5, 5)), 0) << "no picture paints nothing";
}

TEST(BackgroundCompositorTest, WindowOutlineKeepsOnlyPixelsInsideTheShape) {
    const QImage image = solid(40, 30, Qt::red);
    QImage outline(10, 10, QImage::Format_ARGB32_Premultiplied);
    outline.fill(Qt::transparent);
    QPainter(&outline).fillRect(0, 0, 10, 5, Qt::black);  // top half opaque
    // The 10 × 10 outline is stretched over the 20 × 20 rectangle, so each of its rows covers two
    // rows of the image: row 12 falls into the opaque upper half and row 25 into the transparent
    // lower one.
    const QImage cut =
        BackgroundCompositor::applyingWindowOutline(image, outline, QRectF(10, 10, 20, 20));
    EXPECT_EQ(cut.pixelColor(15, 12), QColor(Qt::red));
    EXPECT_EQ(qAlpha(cut.pixel(15, 25)), 0) << "the outline's transparent lower half";
    EXPECT_EQ(qAlpha(cut.pixel(5, 5)), 0) << "outside the window rectangle";
    EXPECT_THROW(BackgroundCompositor::makeBitmapContext(0, 10, {}), CaptureError);
}

}  // namespace
}  // namespace klipta
