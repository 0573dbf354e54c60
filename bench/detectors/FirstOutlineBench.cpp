// Smart selection's first outline as the application gets it, on a real X
// server (bench/detectors/first-outline.sh runs it in a private session): a
// window of the detectors' fixture on screen, the live window list and the
// window-alone capture of the X11 screen service, the application's default
// pipeline (windows, contours, layout, accessibility without a tree, vision),
// and the frozen display at scale 1 (captured) or 2 (the fixture drawn at
// twice the size). Measured from the pointer reaching the window to the
// first state change with a chosen candidate (what the overlay can draw),
// while `load` other threads keep every core busy, as on a machine where
// others build. Goals: 60 ms at scale 1, 120 ms at scale 2.

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "capture/CaptureEngine.h"
#include "detectors/fixtures/SyntheticWindow.h"
#include "platform/X11ScreenService.h"
#include "smartselection/core/Coordinator.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/detection/CaptureWindowSource.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/wiring/DefaultRegistrations.h"

namespace {

using namespace klipta;

const QString kTitle = QStringLiteral("klipta first outline bench");

fixtures::SyntheticWindow fixture() {
    fixtures::SyntheticWindow w = fixtures::SyntheticWindow::large();
    w.frame = {200, 90, 1400, 900};
    w.displaySize = {1920, 1080};
    return w;
}

// The fixture's window on screen, without decorations, where the fixture
// puts it.
class FixtureWindow final : public QWidget {
public:
    FixtureWindow() : QWidget(nullptr, Qt::FramelessWindowHint) {
        setWindowTitle(kTitle);
        setAttribute(Qt::WA_OpaquePaintEvent);
        const QRect frame = fixture().frame.toRect();
        setFixedSize(frame.size());
        move(frame.topLeft());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), QColor(58, 96, 140));
        fixture().paint(p, 1.0);
    }
};

// Keeps `count` threads spinning until it is destroyed.
class Load {
public:
    explicit Load(int count) {
        for (int i = 0; i < count; ++i) {
            threads_.emplace_back([this] {
                std::uint64_t n = 0;
                while (!stop_.load(std::memory_order_relaxed)) {
                    benchmark::DoNotOptimize(++n);
                }
            });
        }
    }
    ~Load() {
        stop_ = true;
        for (std::thread& t : threads_) {
            t.join();
        }
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

struct Desk {
    std::shared_ptr<ScreenService> screen;
    std::unique_ptr<CaptureEngine> engine;
    std::unique_ptr<FixtureWindow> window;
    CapturableWindow shown;
    QList<CapturableWindow> windows;
    FrozenDisplaySnapshot captured;

    bool open() {
        screen = std::shared_ptr<ScreenService>(X11ScreenService::open());
        if (!screen) {
            return false;
        }
        engine = std::make_unique<CaptureEngine>(screen);
        window = std::make_unique<FixtureWindow>();
        window->show();
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            windows = screen->onScreenWindows();
            for (const CapturableWindow& w : windows) {
                if (w.title == kTitle && w.frame == fixture().frame) {
                    shown = w;
                    // Painted by now: the display as the overlay freezes it.
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
                    const auto frozen = engine->captureFrozenDisplays(screen->shareableContent());
                    if (frozen.isEmpty()) {
                        return false;
                    }
                    captured = frozen.first();
                    return true;
                }
            }
        }
        return false;
    }
};

// Opened by main(), closed before the application ends.
std::unique_ptr<Desk> openDesk;

Desk& desk() {
    return *openDesk;
}

// The share `q` of the sorted milliseconds.
double quantile(std::vector<double> ms, double q) {
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, std::size_t(double(ms.size()) * q))];
}

// Args: scale (1 or 2), threads of load. Counters: the median and the 95th
// percentile, and the first hover of the pipeline, whose providers are made
// then (cold), in milliseconds.
void BM_FirstOutline(benchmark::State& state) {
    Desk& d = desk();
    const int scale = int(state.range(0));
    FrozenDisplaySnapshot snapshot = d.captured;
    if (scale == 2) {
        snapshot.image = fixture().display(2).image;
        snapshot.scale = 2;
    }
    const QProcessEnvironment environment;
    smartselection::Configuration configuration;
    configuration.accessibilityEnabled = true;
    configuration.visionEnabled = true;
    smartselection::Coordinator coordinator(
        smartselection::wiring::makeDefaultPipeline(environment, BundleInfo::forRoot(QString())),
        configuration, std::make_shared<smartselection::CaptureWindowSource>(*d.engine));
    const Load load(int(state.range(1)));
    // Points on the window's body, one per iteration, each a new frame.
    const QPointF points[] = {d.shown.frame.center(), d.shown.frame.topLeft() + QPointF(500, 700)};
    int i = 0;
    std::vector<double> times;
    for (auto _ : state) {
        bool found = false;
        coordinator.beginFrame(
            {snapshot}, [&] { found = found || coordinator.selectedCandidate().has_value(); });
        QElapsedTimer timer;
        timer.start();
        coordinator.updateHover(points[i++ % 2], d.windows);
        while (!found && timer.elapsed() < 5000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        // The rest of the detection ends outside the measurement.
        while (coordinator.isAnalyzing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    coordinator.endCapture();
    state.counters["cold_ms"] = times.front();
    times.erase(times.begin());
    state.counters["p50_ms"] = quantile(times, 0.5);
    state.counters["p95_ms"] = quantile(times, 0.95);
    state.SetLabel("scale " + std::to_string(scale) + ", " + std::to_string(state.range(1)) +
                   " threads of load");
}
// What the coordinator reads before each detection: the live window list.
void BM_LiveWindowList(benchmark::State& state) {
    smartselection::CaptureWindowSource source(*desk().engine);
    std::vector<std::unique_ptr<QWidget>> more;
    for (int i = 0; i < state.range(0); ++i) {
        auto w = std::make_unique<QWidget>();
        w->setWindowTitle(QStringLiteral("other %1").arg(i));
        w->resize(300, 200);
        w->move(20 + 10 * i, 20 + 10 * i);
        w->show();
        more.push_back(std::move(w));
    }
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.currentOnScreenEntries());
    }
    state.SetLabel(std::to_string(state.range(0) + 1) + " client windows");
}
BENCHMARK(BM_LiveWindowList)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_FirstOutline)
    ->ArgsProduct({{1, 2}, {0, int(std::thread::hardware_concurrency())}})
    ->Iterations(40)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    smartselection::detection::setModuleDirectory(QStringLiteral(KLIPTA_BUILD_DIR "/lib/klipta"));
    openDesk = std::make_unique<Desk>();
    if (!openDesk->open()) {
        std::fprintf(stderr, "first-outline: no X server, or the window did not show\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    openDesk.reset();
    return 0;
}
