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

#include <atomic>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "capture/CaptureEngine.h"
#include "detectors/SmartSelectionCaptureWindowSource.h"
#include "detectors/SmartSelectionCoreMLSemanticProvider.h"
#include "detectors/SmartSelectionModules.h"
#include "detectors/fixtures/SyntheticWindow.h"
#include "platform/X11ScreenService.h"
#include "smartselection/SmartSelectionCoordinator.h"
#include "smartselection/SmartSelectionPipeline.h"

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
    ShareableWindow shown;
    QList<ShareableWindow> windows;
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
            for (const ShareableWindow& w : windows) {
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

Desk& desk() {
    static Desk instance;
    static const bool opened = instance.open();
    if (!opened) {
        std::fprintf(stderr, "first-outline: no X server or the window did not show\n");
        std::exit(1);
    }
    return instance;
}

// Args: scale (1 or 2), threads of load.
void BM_FirstOutline(benchmark::State& state) {
    Desk& d = desk();
    const int scale = int(state.range(0));
    FrozenDisplaySnapshot snapshot = d.captured;
    if (scale == 2) {
        snapshot.image = fixture().display(2).image;
        snapshot.scale = 2;
    }
    const QProcessEnvironment environment;
    SmartSelectionConfiguration configuration;
    configuration.accessibilityEnabled = true;
    configuration.visionEnabled = true;
    SmartSelectionCoordinator coordinator(
        SmartSelectionCoreMLSemanticProvider::makeDefaultPipeline(environment,
                                                                  BundleInfo::forRoot(QString())),
        configuration, std::make_shared<SmartSelectionCaptureWindowSource>(*d.engine));
    const Load load(int(state.range(1)));
    // Points on the window's body, one per iteration, each a new frame.
    const QPointF points[] = {d.shown.frame.center(), d.shown.frame.topLeft() + QPointF(500, 700)};
    int i = 0;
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
        // The rest of the detection ends outside the measurement.
        while (coordinator.isAnalyzing()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    }
    coordinator.endCapture();
    state.SetLabel("scale " + std::to_string(scale) + ", " + std::to_string(state.range(1)) +
                   " threads of load");
}
BENCHMARK(BM_FirstOutline)
    ->ArgsProduct({{1, 2}, {0, int(std::thread::hardware_concurrency())}})
    ->Iterations(20)
    ->Repetitions(3)
    ->ReportAggregatesOnly()
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    SmartSelectionModules::setDirectory(QStringLiteral(KLIPTA_BUILD_DIR "/lib/klipta"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
