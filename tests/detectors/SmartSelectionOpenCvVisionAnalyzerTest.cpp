/*
 * Paints pictures with known contents, runs the OpenCV analyzer on them and compares the
 * observations with the geometry that was drawn. Page paints in content points and remembers where
 * its text went, and its onScreen moves those rectangles by the display frame's origin, because
 * the analyzer answers in screen points. The helper found then picks out one kind of observation
 * and near compares rectangles with a tolerance. The other tests cover tilted panels, cancellation
 * and a missing picture.
 */
#include <QFontMetricsF>
#include <QPainter>
#include <QTransform>

#include <gtest/gtest.h>

#include "detectors/DetectorTestImages.h"
#include "smartselection/detection/OpenCvVisionAnalyzer.h"

namespace klipta {
namespace {

using ObservationKind = smartselection::VisionObservation::Kind;

// Keeps the observations' order but drops their confidence, so a check on confidence has to walk
// the original list.
QList<QRectF> found(const QList<smartselection::VisionObservation>& observations,
                    ObservationKind kind) {
    QList<QRectF> result;
    for (const auto& o : observations) {
        if (o.kind == kind) {
            result.push_back(o.rect);
        }
    }
    return result;
}

// Compares the four edges rather than position and size, so an error in the width cannot hide
// behind a matching origin. A difference equal to the tolerance still passes.
bool near(const QRectF& a, const QRectF& b, double tolerance) {
    return std::abs(a.left() - b.left()) <= tolerance && std::abs(a.top() - b.top()) <= tolerance &&
           std::abs(a.right() - b.right()) <= tolerance &&
           std::abs(a.bottom() - b.bottom()) <= tolerance;
}

// A window's content at scale 2 on a display whose frame starts at (1920,
// 100): a white card with a hairline border and a title, and a paragraph of
// three lines beside it. Rectangles are in the content's points.
struct Page {
    QRectF frame{1920, 100, 900, 600};
    QRectF card{80, 60, 360, 240};
    QList<QRectF> lines;
    QImage image;

    Page() {
        image = testimages::canvas(1800, 1200, QColor(244, 244, 246));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        // 1800 × 1200 pixels show a 900 × 600 frame, so with this scale the drawing code below can
        // use points.
        painter.scale(2, 2);
        painter.setPen(QPen(QColor(210, 210, 216), 1));
        painter.setBrush(Qt::white);
        // The stroke is centred on its path, so half a point of inset puts its outer edge exactly
        // on the card: the path starts at x = 80.5 and the 1-point line covers 80 to 81.
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(14);
        painter.setFont(font);
        painter.setPen(QColor(30, 30, 34));
        const QFontMetricsF metrics(font, &image);
        const auto write = [&](QPointF baseline, const QString& text) {
            painter.drawText(baseline, text);
            // The tight rectangle is relative to the text's origin, so it is moved to the baseline
            // point to match the ink.
            lines.push_back(metrics.tightBoundingRect(text).translated(baseline));
        };
        write({104, 100}, QStringLiteral("Quarterly report"));
        write({500, 90}, QStringLiteral("Smart selection finds the panels"));
        write({500, 112}, QStringLiteral("and paragraphs of a window, so"));
        write({500, 134}, QStringLiteral("that a capture fits them exactly."));
    }

    FrozenDisplaySnapshot snapshot() const { return testimages::snapshotOf(image, frame, 1); }
    QRectF onScreen(const QRectF& r) const { return r.translated(frame.topLeft()); }
};

TEST(SmartSelectionOpenCvVisionAnalyzerTest, FindsTheCardAndTheTextLinesInScreenPoints) {
    const Page page;
    const auto observations = smartselection::OpenCvVisionAnalyzer().analyze(page.snapshot(), {});

    const QList<QRectF> rectangles = found(observations, ObservationKind::rectangle);
    ASSERT_EQ(rectangles.size(), 1) << "only the card is a rectangle";
    // One point is two pixels of this picture, which leaves room for the antialiased border.
    EXPECT_TRUE(near(rectangles[0], page.onScreen(page.card), 1))
        << rectangles[0].x() << "," << rectangles[0].y() << " " << rectangles[0].width() << "x"
        << rectangles[0].height();
    for (const auto& o : observations) {
        if (o.kind == ObservationKind::rectangle) {
            EXPECT_GE(o.confidence, 0.7);
            EXPECT_LE(o.confidence, 1);
        }
    }

    const QList<QRectF> lines = found(observations, ObservationKind::textLine);
    // Equal counts together with the search below rule out extra lines as well as missing ones.
    // The title inside the card counts as the fourth line.
    EXPECT_EQ(lines.size(), page.lines.size());
    for (const QRectF& expected : page.lines) {
        const QRectF want = page.onScreen(expected);
        const bool seen = std::any_of(lines.begin(), lines.end(),
                                      [&](const QRectF& r) { return near(r, want, 1.5); });
        EXPECT_TRUE(seen) << "no line at " << want.x() << "," << want.y() << " " << want.width()
                          << "x" << want.height();
    }
    // Rectangles come before text lines.
    ASSERT_FALSE(observations.isEmpty());
    // There is exactly one rectangle, so finding it at the front settles the order of the whole
    // list.
    EXPECT_EQ(observations.front().kind, ObservationKind::rectangle);
}

TEST(SmartSelectionOpenCvVisionAnalyzerTest, DropsRectanglesThatLeanTooFar) {
    // A dark 400 × 200 panel turned so that its top edge rises by the given
    // share of the 600-pixel picture from its left end to its right end.
    struct Case {
        double rise;
        int kept;
    };
    // A rise of 0.01 is 6 pixels over the 400-pixel edge, about 0.9 degrees, and is kept. A rise
    // of 0.03 is 18 pixels, about 2.6 degrees, and is dropped.
    for (const Case c : {Case{0.01, 1}, Case{0.03, 0}}) {
        QImage image = testimages::canvas(800, 600);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(400, 300);
        // Positive angles turn clockwise in Qt, so the minus sign lifts the right end. The
        // translation comes first to make the panel turn about the picture's centre.
        painter.rotate(-std::asin(c.rise * 600 / 400) * 180 / M_PI);
        painter.fillRect(QRectF(-200, -100, 400, 200), QColor(60, 64, 72));
        painter.end();
        const auto observations = smartselection::OpenCvVisionAnalyzer().analyze(
            testimages::snapshotOf(image, QRectF(0, 0, 800, 600)), {});
        EXPECT_EQ(found(observations, ObservationKind::rectangle).size(), c.kept) << c.rise;
    }
}

TEST(SmartSelectionOpenCvVisionAnalyzerTest, StopsWhenAskedAndFailsOnAnEmptyPicture) {
    const Page page;
    CancellationToken stop;
    stop.cancel();
    EXPECT_THROW(smartselection::OpenCvVisionAnalyzer().analyze(page.snapshot(), stop),
                 smartselection::Cancelled);

    FrozenDisplaySnapshot empty = page.snapshot();
    // The frame stays valid and just the picture is null, so the error can be traced to the
    // picture.
    empty.image = QImage();
    EXPECT_THROW(smartselection::OpenCvVisionAnalyzer().analyze(empty, {}), CaptureError);
}

}  // namespace
}  // namespace klipta
