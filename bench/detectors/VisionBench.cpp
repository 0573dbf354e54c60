#include <cmath>
#include <opencv2/core.hpp>

#include <QFont>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "detectors/fixtures/SyntheticWindow.h"
#include "smartselection/detection/OpenCvVisionAnalyzer.h"

namespace {

using namespace klipta;
using namespace std::chrono_literals;

// The maximised fixture window on a 1920 × 1080-point display at `scale`,
// every card, the sidebar and the free space filled with lines of text in
// paragraphs: a text-heavy window, which is the analysis's slow case.
FrozenDisplaySnapshot textHeavyWindow(double scale) {
    const fixtures::SyntheticWindow window = fixtures::SyntheticWindow::maximised();
    FrozenDisplaySnapshot snapshot = window.display(scale);
    QPainter painter(&snapshot.image);
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(QColor(40, 40, 44));
    const QString words = QStringLiteral(
        "Smart selection offers the panels, cards and paragraphs under the pointer so that a "
        "capture fits the part of the window that matters and nothing around it ");
    int next = 0;
    // Paragraphs of `count` lines, 18 points apart, from `top` down.
    const auto paragraph = [&](QRectF area, int count) {
        for (int i = 0; i < count && 18 * (i + 1) <= area.height(); ++i) {
            const int length = int(area.width() / 7.2);
            QString text = (words + words).mid(next % words.size(), length);
            next += 17;
            painter.drawText(QPointF(area.x(), area.y() + 14 + 18 * i), text);
        }
    };
    const QRectF frame = window.frame;
    for (const fixtures::Element& card : window.cards) {
        const QRectF r = card.rect.translated(frame.topLeft());
        painter.drawText(QPointF(r.x() + 20, r.y() + 28), QStringLiteral("Quarterly report"));
        paragraph(QRectF(r.x() + 20, r.y() + 44, r.width() - 40, r.height() - 110), 4);
        paragraph(QRectF(r.x() + 20, r.y() + 130, r.width() - 40, r.height() - 180), 3);
    }
    for (int i = 0; i < 40; ++i) {
        painter.drawText(QPointF(frame.x() + 20, frame.y() + 80 + 24 * i),
                         QStringLiteral("Folder %1").arg(i + 1));
    }
    paragraph(QRectF(frame.x() + 300, frame.y() + 700, 1100, 360), 12);
    paragraph(QRectF(frame.x() + 1440, frame.y() + 680, 440, 380), 12);
    painter.end();
    return snapshot;
}

// The vision provider over the whole 1920 × 1080-point window on two OpenCV
// threads: its analysis must end within the provider's 0.35 s budget (goal
// at scale 1; scale 2 reads four times the pixels).
void BM_VisionProvider(benchmark::State& state) {
    cv::setNumThreads(2);
    const FrozenDisplaySnapshot display = textHeavyWindow(double(state.range(0)));
    smartselection::Request request;
    request.snapshots = {display};
    request.scope = display.frame;
    request.visionEnabled = true;
    smartselection::VisionProvider provider(
        std::make_shared<smartselection::OpenCvVisionAnalyzer>(), 5000ms, 80ms);
    qsizetype found = 0;
    for (auto _ : state) {
        found = provider.candidates(request, {}).size();
    }
    state.counters["candidates"] = double(found);
    state.SetLabel(state.range(0) == 1 ? "scale 1" : "scale 2");
    cv::setNumThreads(-1);
}
BENCHMARK(BM_VisionProvider)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The analysis alone, and how its two finders share the time.
void BM_VisionAnalysis(benchmark::State& state) {
    cv::setNumThreads(2);
    const FrozenDisplaySnapshot display = textHeavyWindow(double(state.range(0)));
    const smartselection::OpenCvVisionAnalyzer analyzer;
    qsizetype rectangles = 0;
    qsizetype lines = 0;
    for (auto _ : state) {
        const auto observations = analyzer.analyze(display, {});
        rectangles = std::count_if(observations.begin(), observations.end(), [](const auto& o) {
            return o.kind == smartselection::VisionObservation::Kind::rectangle;
        });
        lines = observations.size() - rectangles;
    }
    state.counters["rectangles"] = double(rectangles);
    state.counters["lines"] = double(lines);
    state.SetLabel(state.range(0) == 1 ? "scale 1" : "scale 2");
    cv::setNumThreads(-1);
}
BENCHMARK(BM_VisionAnalysis)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
