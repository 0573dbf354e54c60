#include <chrono>
#include <random>
#include <stdexcept>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "smartselection/core/Candidates.h"
#include "smartselection/core/Coordinator.h"
#include "smartselection/core/HoverSelection.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/core/WindowSource.h"
#include "smartselection/detection/Detector.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace {

using namespace klipta;
using Source = smartselection::Candidate::Source;

// Nested components as several providers report them: windows, panels,
// toolbars and controls, many found twice by different sources with edges a
// few points apart.
QList<smartselection::Candidate> components(int count, std::mt19937& random) {
    std::uniform_real_distribution<double> jitter(-3, 3);
    const Source sources[] = {Source::outline, Source::layout, Source::accessibility,
                              Source::vision, Source::model};
    QList<smartselection::Candidate> out;
    for (int i = 0; out.size() < count; ++i) {
        const int column = i % 8;
        const int row = (i / 8) % 8;
        const double size = 40 + (i % 5) * 60;
        smartselection::Candidate c;
        c.rect =
            QRectF(column * 230 + jitter(random), row * 130 + jitter(random), size, size * 0.5);
        c.confidence = 0.3 + (i % 7) * 0.1;
        c.source = sources[i % 5];
        if (i % 3 == 0) {
            c.corners = {6, 6, 6, 6};
        }
        if (i % 11 == 0) {
            c.boundsBeforeRefinement = c.rect.adjusted(-2, -2, 2, 2);
        }
        out.append(c);
    }
    return out;
}

// Merging 500 candidates of several providers (goal: 5 ms or less).
void BM_Merge500(benchmark::State& state) {
    std::mt19937 random(7);
    const QList<smartselection::Candidate> input = components(500, random);
    const QRectF scope(-10, -10, 2000, 1200);
    for (auto _ : state) {
        benchmark::DoNotOptimize(smartselection::Candidates::merge(input, scope));
    }
}
BENCHMARK(BM_Merge500)->Unit(benchmark::kMillisecond);

// One pointer movement over 200 nested candidates (goal: 0.5 ms or less).
void BM_HoverMove200(benchmark::State& state) {
    std::mt19937 random(11);
    smartselection::HoverSelection hover;
    // Nested around the pointer's path, so that many candidates contain it.
    for (int i = 0; i < 200; ++i) {
        smartselection::Candidate c;
        const double inset = i * 2.5;
        c.rect = QRectF(inset, inset * 0.5, 1200 - 2 * inset, 800 - inset);
        c.corners = {8, 8, 8, 8};
        c.confidence = 0.5;
        c.source = i % 2 ? Source::layout : Source::outline;
        hover.candidates.append(c);
    }
    std::uniform_real_distribution<double> x(500, 700);
    std::uniform_real_distribution<double> y(380, 420);
    for (auto _ : state) {
        hover.move(QPointF(x(random), y(random)));
        benchmark::DoNotOptimize(hover.selected);
    }
}
BENCHMARK(BM_HoverMove200)->Unit(benchmark::kMicrosecond);

// The live window list of the bench desktop; window-alone captures fail, as
// on a desktop without a compositing manager.
class BenchWindows final : public smartselection::WindowSource {
public:
    explicit BenchWindows(QList<smartselection::Window> entries) : entries_(std::move(entries)) {}
    QList<smartselection::Window> currentOnScreenEntries() override { return entries_; }
    smartselection::WindowOutlineImage captureStandaloneWindowOutline(const CapturableWindow&,
                                                                      double) override {
        throw std::runtime_error("no alpha");
    }

private:
    QList<smartselection::Window> entries_;
};

// A 1920 × 1080-point display at scale 2 (3840 × 2160 pixels) with 20
// rounded windows, each with a toolbar and a sidebar.
struct Desktop {
    FrozenDisplaySnapshot snapshot;
    QList<CapturableWindow> windows;
    QList<smartselection::Window> entries;

    Desktop() {
        QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
        image.fill(QColor(34, 40, 52));
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(2, 2);
        for (int i = 0; i < 20; ++i) {
            const QRectF frame(40 + (i % 5) * 370, 40 + (i / 5) * 255, 340, 230);
            smartselection::Corners corners{10, 10, 10, 10};
            painter.fillPath(corners.path(frame, true), QColor(238, 238, 242));
            painter.fillRect(QRectF(frame.x(), frame.y() + 28, frame.width(), 1),
                             QColor(200, 200, 205));
            painter.fillRect(QRectF(frame.x(), frame.y() + 29, 80, frame.height() - 39),
                             QColor(225, 228, 235));
            const quint32 id = 100 + i;
            windows.append(CapturableWindow{id, 1000 + i, "app", {}, "window", frame});
            entries.append({id, qint32(1000 + i), frame});
        }
        painter.end();
        snapshot = {1, QRectF(0, 0, 1920, 1080), 2, image};
    }
};

// From the pointer reaching a window to its first candidates (goal: 60 ms or
// less on 2 threads: run under `taskset -c 0,1`), or, with `untilDone`, to
// the end of the whole baseline.
void hoverOverWindows(benchmark::State& state, bool untilDone) {
    static const Desktop desktop;
    auto pipeline = std::make_shared<smartselection::Pipeline>(
        smartselection::wiring::baselineRegistrations(std::make_shared<smartselection::Detector>()),
        smartselection::Pipeline::Registrations{});
    smartselection::Coordinator coordinator(pipeline, {true, true, {}},
                                            std::make_shared<BenchWindows>(desktop.entries));
    int i = 0;
    for (auto _ : state) {
        const CapturableWindow& window = desktop.windows[i++ % desktop.windows.size()];
        bool found = false;
        coordinator.beginFrame({desktop.snapshot}, [&] {
            found = found || coordinator.selectedCandidate().has_value();
        });
        QElapsedTimer timer;
        timer.start();
        coordinator.updateHover(window.frame.center(), desktop.windows);
        while (!found || (untilDone && coordinator.isAnalyzing())) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        // Let the rest of the detection end outside the measurement.
        while (coordinator.isAnalyzing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    coordinator.endCapture();
    state.SetLabel(std::to_string(smartselection::wiring::baselineRegistrations(nullptr).size()) +
                   " baseline providers");
}

void BM_HoverToFirstCandidates(benchmark::State& state) {
    hoverOverWindows(state, false);
}
BENCHMARK(BM_HoverToFirstCandidates)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_HoverToDetectionDone(benchmark::State& state) {
    hoverOverWindows(state, true);
}
BENCHMARK(BM_HoverToDetectionDone)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The vision analysis runs in its module, as in the application.
    klipta::smartselection::detection::setModuleDirectory(
        QStringLiteral(KLIPTA_BUILD_DIR "/lib/klipta"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
