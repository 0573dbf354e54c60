#include <algorithm>
#include <stdexcept>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "detectors/fixtures/SyntheticWindow.h"
#include "smartselection/core/Coordinator.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/core/WindowSource.h"
#include "smartselection/detection/CornerFitting.h"
#include "smartselection/detection/Detector.h"
#include "smartselection/detection/LayoutDetector.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/detection/Outline.h"
#include "smartselection/detection/PanelRefiner.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/detection/ShapeAuditor.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace {

using namespace klipta;
using smartselection::ShapeAuditor::Role;

// A grey panel with rounded top corners and square bottom ones on white.
QImage panelImage(int width, int height, const QRectF& panel, double radius) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 130, 140));
    painter.drawRoundedRect(panel, radius, radius);
    painter.drawRect(panel.adjusted(0, panel.height() / 2, 0, 0));
    return image;
}

// One audit (goal: at most 10 µs). "numbers" decides without pixels; the
// raster cases take the branches that read the most pixels: a rounded pair
// (two sharpness proofs, two arc checks) and an outlier among four.
void BM_ShapeAudit(benchmark::State& state) {
    const QRectF rect(20, 20, 400, 240);
    const auto raster = smartselection::Raster::draw(panelImage(440, 280, rect, 24), 440, 280);
    const int variant = static_cast<int>(state.range(0));
    const smartselection::Corners radii[] = {{24, 25, 23, 24}, {24, 24, 0, 0}, {24, 24, 24, 60}};
    const smartselection::Corners& corners = radii[variant == 0 ? 0 : variant - 1];
    const smartselection::Raster* pixels = variant == 0 ? nullptr : &*raster;
    for (auto _ : state) {
        benchmark::DoNotOptimize(smartselection::ShapeAuditor::audit(corners, rect, 2, pixels,
                                                                     std::nullopt, Role::window));
    }
    const char* labels[] = {"numbers", "raster, rounded pair", "raster, outlier of four"};
    state.SetLabel(labels[variant]);
}
BENCHMARK(BM_ShapeAudit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Filling a working raster: a 1200 × 800-point window at scale 2 averaged
// down to at most 1024 pixels, and at its own size (shares the pixels).
void BM_RasterDraw(benchmark::State& state) {
    const QImage image = panelImage(2400, 1600, QRectF(100, 100, 2000, 1200), 24);
    const bool downscale = state.range(0) != 0;
    const int width = downscale ? 1024 : 2400;
    const int height = downscale ? 682 : 1600;
    for (auto _ : state) {
        benchmark::DoNotOptimize(smartselection::Raster::draw(image, width, height));
    }
    state.SetLabel(downscale ? "2400x1600 -> 1024x682" : "2400x1600 shared");
}
BENCHMARK(BM_RasterDraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The four radii of a large panel at scale 2, each searched up to 96 pixels.
void BM_PanelCorners(benchmark::State& state) {
    const QRectF rect(40, 40, 800, 480);
    const QImage image = panelImage(880, 560, rect, 24);
    const auto raster = smartselection::Raster::draw(image, image.width(), image.height());
    const smartselection::PanelRefiner refiner(*raster, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(refiner.corners(rect, std::nullopt, Role::generic));
    }
}
BENCHMARK(BM_PanelCorners)->Unit(benchmark::kMicrosecond);

// Element corner fitting on a 1920 × 1080-point display at scale 2 (goal: at
// most 1.5 ms per element): a 120 × 32 button measured whole, a 240 × 240
// card (the largest measured whole) and an 800 × 600 panel through its four
// corner patches.
void BM_CornerFitting(benchmark::State& state) {
    const QRectF elements[] = {{400, 300, 120, 32}, {400, 300, 240, 240}, {400, 300, 800, 600}};
    const QRectF element = elements[state.range(0)];
    QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(
        QRectF(element.x() * 2, element.y() * 2, element.width() * 2, element.height() * 2), 20,
        20);
    painter.end();
    FrozenDisplaySnapshot snapshot;
    snapshot.frame = QRectF(0, 0, 1920, 1080);
    snapshot.scale = 2;
    snapshot.image = image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(smartselection::detection::fittedCorners(element, snapshot));
    }
    const char* labels[] = {"button 120x32", "card 240x240", "panel 800x600"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_CornerFitting)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

double p95(const std::vector<double>& runs) {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    return sorted[static_cast<std::size_t>(std::ceil(0.95 * sorted.size())) - 1];
}

// The three fixture windows on a 1920 × 1080-point display at scale 2.
fixtures::SyntheticWindow fixtureWindow(int index) {
    fixtures::SyntheticWindow windows[] = {fixtures::SyntheticWindow(),
                                           fixtures::SyntheticWindow::large(),
                                           fixtures::SyntheticWindow::maximised()};
    fixtures::SyntheticWindow w = windows[index];
    w.displaySize = {1920, 1080};
    return w;
}
const char* kWindowNames[] = {"900x600 window", "1400x900 window", "maximised window"};

// The contour detector on what its provider hands it for a hovered window:
// the window with 8 points around it, including the fine pass of every
// candidate (goal: p95 of 20 runs at most 40 ms, single thread).
void BM_ContourDetector(benchmark::State& state) {
    const fixtures::SyntheticWindow window = fixtureWindow(static_cast<int>(state.range(0)));
    const auto part = smartselection::Snapshot::crop(window.display(2), window.frame, 8);
    const smartselection::Detector detector;
    qsizetype found = 0;
    for (auto _ : state) {
        found = detector.candidates(*part, {}).size();
    }
    state.counters["candidates"] = static_cast<double>(found);
    state.SetLabel(kWindowNames[state.range(0)]);
}
BENCHMARK(BM_ContourDetector)
    ->DenseRange(0, 2)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The layout detector on the window's own area (goal: at most 30 ms), and on
// a whole display of noise (goal: at most 60 ms).
void BM_LayoutDetector(benchmark::State& state) {
    const int index = static_cast<int>(state.range(0));
    FrozenDisplaySnapshot part;
    if (index < 3) {
        const fixtures::SyntheticWindow window = fixtureWindow(index);
        part = *smartselection::Snapshot::crop(window.display(2), window.frame, 0);
    } else {
        QImage image(3840, 2160, QImage::Format_RGB32);
        quint32 seed = 7;
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                seed = seed * 1664525u + 1013904223u;
                line[x] = 0xff000000u | (seed >> 8);
            }
        }
        part.frame = QRectF(0, 0, 1920, 1080);
        part.scale = 2;
        part.image = image;
    }
    const smartselection::LayoutDetector detector;
    qsizetype found = 0;
    for (auto _ : state) {
        found = detector.candidates(part, {}).size();
    }
    state.counters["candidates"] = static_cast<double>(found);
    state.SetLabel(index < 3 ? kWindowNames[index] : "noise display");
}
BENCHMARK(BM_LayoutDetector)
    ->DenseRange(0, 3)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", p95)
    ->ReportAggregatesOnly()
    ->Unit(benchmark::kMillisecond);

// The outline fit of a 1000 × 600-pixel component (goal: at most 0.5 ms):
// the one-pixel outline of a panel with radius 10, as edge labelling finds
// it, and the same panel filled.
void BM_OutlineFit(benchmark::State& state) {
    const bool filled = state.range(0) != 0;
    const int width = 1020;
    const int height = 620;
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (filled) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(10, 10, 1001, 601), 10, 10);
    } else {
        painter.setPen(QPen(Qt::black, 1));
        painter.drawRoundedRect(QRectF(10.5, 10.5, 1000, 600), 10, 10);
    }
    painter.end();
    std::vector<std::int32_t> labels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            labels[y * width + x] = qRed(image.pixel(x, y)) < 128 ? 5 : 1;
        }
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            smartselection::Outline::fit(QRectF(10, 10, 1000, 600), labels, 5, width, height));
    }
    state.SetLabel(filled ? "filled" : "outline");
}
BENCHMARK(BM_OutlineFit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The live window list holds the one fixture window; window-alone captures
// fail, as on a desktop without a compositing manager.
class OneWindow final : public smartselection::WindowSource {
public:
    explicit OneWindow(smartselection::Window entry) : entry_(entry) {}
    QList<smartselection::Window> currentOnScreenEntries() override { return {entry_}; }
    smartselection::WindowOutlineImage captureStandaloneWindowOutline(const CapturableWindow&,
                                                                      double) override {
        throw std::runtime_error("no alpha");
    }

private:
    smartselection::Window entry_;
};

// The application's baseline (windows, contours, then layout) over a fixture
// window, through the coordinator as the overlay drives it: from the pointer
// reaching the window to its first candidates (goal: at most 60 ms) or to the
// end of the detection (goal: at most 150 ms), on 2 threads (run under
// `taskset -c 0,1`). Each run is a new frame, so nothing is cached.
void baselineOverWindow(benchmark::State& state, bool untilDone) {
    const int index = static_cast<int>(state.range(0));
    const fixtures::SyntheticWindow window = fixtureWindow(index);
    const FrozenDisplaySnapshot display = window.display(2);
    const CapturableWindow shareable{7, 4242, "app", {}, "window", window.frame};
    auto pipeline = std::make_shared<smartselection::Pipeline>(
        smartselection::wiring::baselineRegistrations(std::make_shared<smartselection::Detector>()),
        smartselection::Pipeline::Registrations{});
    smartselection::Coordinator coordinator(
        pipeline, {}, std::make_shared<OneWindow>(smartselection::Window{7, 4242, window.frame}));
    // A point on the window's body, away from its controls.
    const QPointF pointer = window.onDisplay(QRectF(120, 400, 1, 1)).topLeft();
    for (auto _ : state) {
        bool found = false;
        coordinator.beginFrame(
            {display}, [&] { found = found || coordinator.selectedCandidate().has_value(); });
        QElapsedTimer timer;
        timer.start();
        coordinator.updateHover(pointer, {shareable});
        while (!found || (untilDone && coordinator.isAnalyzing())) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // The rest of the detection ends outside the measurement.
        while (coordinator.isAnalyzing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    coordinator.endCapture();
    state.SetLabel(kWindowNames[index]);
}

void BM_BaselineFirstCandidates(benchmark::State& state) {
    baselineOverWindow(state, false);
}
BENCHMARK(BM_BaselineFirstCandidates)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_BaselineDone(benchmark::State& state) {
    baselineOverWindow(state, true);
}
BENCHMARK(BM_BaselineDone)->DenseRange(0, 2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // The coordinator hands results to the main thread through its event loop.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The vision analysis runs in its module, as in the application.
    klipta::smartselection::detection::setModuleDirectory(
        QStringLiteral(KLIPTA_BUILD_DIR "/lib/klipta"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
