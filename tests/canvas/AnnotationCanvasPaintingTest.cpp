#include <random>

#include <QPainter>
#include <QScreen>

#include "CanvasTestSupport.h"
#include "canvas/CanvasMarks.h"

namespace klipta {
namespace {

using test::CanvasTest;
using test::filledImage;

QImage shot(QWidget* widget) {
    return widget->grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// Noise: shrunk by an uneven factor, a stretched drawing and the
// area-averaged copy differ nearly everywhere.
QImage noise(QSize size, unsigned seed) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    std::mt19937 random(seed);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = 0xff000000u | (random() & 0xffffffu);
        }
    }
    return image;
}

// How a window of `size` shows `picture` drawn smoothly.
QImage smoothlyShrunk(const QImage& picture, QSize size) {
    return picture.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .convertToFormat(QImage::Format_ARGB32);
}

// How far a pixel is from white, per channel.
int distanceFromWhite(QRgb pixel) {
    return std::max({255 - qRed(pixel), 255 - qGreen(pixel), 255 - qBlue(pixel)});
}

// The expected channel of colour `c` (0…1) at `alpha` over white.
int overWhite(double c, double alpha) {
    return static_cast<int>(std::round(255 * (1 - alpha * (1 - c))));
}

TEST_F(CanvasTest, AMosaicIsCoveredGreyUntilTheRenderedFrameBringsIt) {
    show();
    renderer.hold();
    store.setTool(AnnotationToolKind::Mosaic);
    press({100, 100});
    release({200, 200});
    settle();
    ASSERT_EQ(rendering.frame().overlays.size(), 1);
    EXPECT_EQ(QColor(shot(canvas).pixel(150, 150)), QColor(128, 128, 128));
    EXPECT_EQ(QColor(shot(canvas).pixel(300, 300)), QColor(Qt::white));

    renderer.release();
    waitForRenders();
    EXPECT_TRUE(rendering.frame().overlays.isEmpty());
    // The fake renderer draws nothing: the frame is the plain image again.
    EXPECT_EQ(QColor(shot(canvas).pixel(150, 150)), QColor(Qt::white));
}

TEST_F(CanvasTest, TheDraggedMosaicShowsItsSelectionRectangleInTheAccent) {
    show();
    store.setTool(AnnotationToolKind::Mosaic);
    press({100, 100});
    drag({300, 250});
    const QImage image = shot(canvas);
    // The rectangle's edge carries the accent; its inside only a faint tint.
    // One antialiased view pixel across the edge.
    const QColor edge = image.pixel(102, 100);
    EXPECT_GT(edge.red(), 200);
    EXPECT_LT(edge.green(), 200);
    const QColor inside = image.pixel(200, 180);
    EXPECT_NEAR(inside.green(), overWhite(canvasmarks::accent().greenF(), 0.08), 2);
    release({300, 250});
}

TEST_F(CanvasTest, TheBrushPreviewIsAtLeastFourPointsAndTintedByTool) {
    show();
    store.setTool(AnnotationToolKind::Pen);
    store.setStrokeSize(0);  // 1.5 points: the preview keeps 4
    hover({100, 100});
    QImage image = shot(canvas);
    EXPECT_GT(distanceFromWhite(image.pixel(101, 100)), 60);
    EXPECT_EQ(distanceFromWhite(image.pixel(104, 100)), 0);

    store.setStrokeSize(1);  // 16 points
    settle();
    image = shot(canvas);
    EXPECT_GT(distanceFromWhite(image.pixel(107, 100)), 60);
    EXPECT_EQ(distanceFromWhite(image.pixel(110, 100)), 0);
    const QColor pen = annotation::drawingColor(store.color());
    EXPECT_NEAR(qGreen(image.pixel(100, 100)), overWhite(pen.greenF(), 0.10), 2);

    store.setTool(AnnotationToolKind::Highlighter);
    store.setStrokeSize(0);
    settle();
    image = shot(canvas);
    const QColor highlighter = annotation::drawingColor(store.color());
    EXPECT_NEAR(qBlue(image.pixel(100, 100)), overWhite(highlighter.blueF(), 0.16), 2);

    // A disabled canvas shows no preview.
    store.setEnabled(false);
    settle();
    EXPECT_EQ(distanceFromWhite(shot(canvas).pixel(100, 100)), 0);
}

TEST_F(CanvasTest, AHoveredCandidateIsOutlinedUntilThePointerLeavesIt) {
    spotlight.candidates = {test::candidate(QRectF(100, 100, 200, 100), {12, 12, 12, 12})};
    show();
    store.setTool(AnnotationToolKind::Spotlight);
    hover({200, 150});
    QImage image = shot(canvas);
    const QColor edge = image.pixel(200, 100);
    EXPECT_GT(edge.red(), 200);
    EXPECT_LT(edge.green(), 160);
    EXPECT_NEAR(qGreen(image.pixel(200, 150)), overWhite(canvasmarks::accent().greenF(), 0.12), 2);
    // The rounded corner leaves its very corner pixel alone.
    EXPECT_EQ(distanceFromWhite(image.pixel(101, 101)), 0);

    hover({500, 400});
    EXPECT_EQ(distanceFromWhite(shot(canvas).pixel(200, 150)), 0);
}

TEST_F(CanvasTest, NearestNeighbourSamplingKeepsPixelsSharp) {
    QImage checker(2, 2, QImage::Format_ARGB32_Premultiplied);
    checker.setPixel(0, 0, qRgb(0, 0, 0));
    checker.setPixel(1, 0, qRgb(255, 255, 255));
    checker.setPixel(0, 1, qRgb(255, 255, 255));
    checker.setPixel(1, 1, qRgb(0, 0, 0));
    show(QSize(200, 200), QSizeF(2, 2), checker);
    canvas->setUseNearestNeighbor(true);
    EXPECT_EQ(qRed(shot(canvas).pixel(95, 50)), 0);
    EXPECT_EQ(qRed(shot(canvas).pixel(105, 50)), 255);
    canvas->setUseNearestNeighbor(false);
    const int blended = qRed(shot(canvas).pixel(95, 50));
    EXPECT_GT(blended, 40);
    EXPECT_LT(blended, 215);
}

TEST_F(CanvasTest, AShrunkPictureIsFirstPaintedFromItsSmoothCopy) {
    const QImage picture = noise(QSize(1600, 1200), 3);
    // Not painted yet: the copy is made meanwhile.
    layOutUnshown(picture, QSize(700, 500));
    settle();
    EXPECT_TRUE(shot(canvas) == smoothlyShrunk(picture, QSize(700, 500)));
}

TEST_F(CanvasTest, AFinishedCopyIsDrawnByAPaintThatComesBeforeItsNews) {
    // The copy is made off the GUI thread; its news comes through the event
    // loop, where the expose of a window just mapped may be read first.
    const QImage picture = noise(QSize(1600, 1200), 5);
    layOutUnshown(picture, QSize(700, 500));
    const QImage expected = smoothlyShrunk(picture, QSize(700, 500));
    EXPECT_TRUE(shot(canvas) == expected);
    // The news that comes after all changes nothing.
    settle();
    EXPECT_TRUE(shot(canvas) == expected);
}

TEST_F(CanvasTest, TheSelectedTextIsFramedWhileTheTextToolIsChosen) {
    show();
    store.setTool(AnnotationToolKind::Text);
    click({100, 100});
    settle();
    QTest::keyClicks(canvas->textEditor(), QStringLiteral("framed"));
    click({500, 500});
    settle();
    const QRectF box = *store.strokes().first().textRect();
    const QPoint onFrame(static_cast<int>(box.center().x()), static_cast<int>(box.top() - 2));
    // A dash or a gap: scan a few pixels along the top edge.
    auto frameShows = [&](const QImage& image) {
        for (int dx = 0; dx < 6; ++dx) {
            if (qGreen(image.pixel(onFrame + QPoint(dx, 0))) < 200) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(frameShows(shot(canvas)));
    store.setTool(AnnotationToolKind::Pen);
    settle();
    EXPECT_FALSE(frameShows(shot(canvas)));
}

TEST_F(CanvasTest, RedrawingOnlyTheGrowingEndOfALineLeavesTheFullPicture) {
    show();
    for (AnnotationToolKind tool : {AnnotationToolKind::Pen, AnnotationToolKind::Highlighter}) {
        store.setTool(tool);
        store.setStrokeSize(0.6);
        settle();
        // The highlighter crosses the committed pen line, which the partial
        // redraws must draw again where they touch it.
        const int y = tool == AnnotationToolKind::Pen ? 150 : 165;
        press({100, y});
        // A zigzag of well over 64 points (long lines are redrawn only near
        // their end) that turns back over itself, so overlaps must not darken twice.
        for (int i = 1; i <= 120; ++i) {
            drag({100 + 3 * i, y + ((i / 15) % 2 == 0 ? (8 * i / 3) % 40 : 40 - (8 * i / 3) % 40)});
            if (i == 60) {
                for (int back = 1; back <= 30; ++back) {
                    drag({280 - 4 * back, y + 20 + back % 3});
                }
            }
        }
        settle();
        // What the window shows (built from partial redraws) against a full redraw.
        const QImage shown = window->screen()
                                 ->grabWindow(window->winId())
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        const QImage full = shot(window.get());
        ASSERT_EQ(shown.size(), full.size());
        int differing = 0;
        for (int py = 0; py < full.height(); ++py) {
            for (int px = 0; px < full.width(); ++px) {
                const QRgb a = shown.pixel(px, py);
                const QRgb b = full.pixel(px, py);
                differing += std::abs(qRed(a) - qRed(b)) > 2 ||
                             std::abs(qGreen(a) - qGreen(b)) > 2 ||
                             std::abs(qBlue(a) - qBlue(b)) > 2;
            }
        }
        EXPECT_EQ(differing, 0) << annotation::rawValue(tool).toStdString();
        release({480, y});
    }
}

}  // namespace
}  // namespace klipta
