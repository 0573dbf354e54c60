// Main-thread work from smart selection's first candidate for a new window
// to that candidate's outline on screen: the overlay's state change, the
// repaint of what changed (the scan glow's area giving way to the outline
// and the clear shape) and the hand-over of the pixels to the window system.
// Smart selection's own time to that candidate is measured by
// bench/detectors/first-outline.sh; the two add up to the first outline.

#include <chrono>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchScreens.h"
#include "core/Animations.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "selection/OverlaySelectionController.h"
#include "selection/SelectionPanel.h"
#include "selection/SelectionView.h"
#include "smartselection/interface/Coordinating.h"

namespace klipta {
namespace {

// Smart selection whose state the benchmark sets: scanning a window, then
// offering that window's first candidate.
class SteeredSmartSelection final : public smartselection::Coordinating {
public:
    void beginFrame(QList<FrozenDisplaySnapshot>, std::function<void()> onStateChange) override {
        onStateChange_ = std::move(onStateChange);
    }
    void updateHover(const QPointF&, const QList<CapturableWindow>&) override { publish(); }
    void cycle(int) override {}
    void endCapture() override { onStateChange_ = nullptr; }
    void updateConfiguration(const smartselection::Configuration&) override {}
    bool isDetecting() const override { return !candidate_; }
    bool isAnalyzing() const override { return !candidate_; }
    std::optional<smartselection::Candidate> selectedCandidate() const override {
        return candidate_;
    }
    std::optional<QRectF> scanningRect() const override { return scanning_; }
    std::optional<smartselection::WindowOutlineImage> windowOutline(quint32) const override {
        return {};
    }

    void scan(const QRectF& area) {
        candidate_.reset();
        scanning_ = area;
        publish();
    }
    void offer(const QRectF& window) {
        smartselection::Candidate candidate;
        candidate.rect = window;
        candidate.corners = {10, 10, 10, 10};
        candidate.confidence = 1;
        candidate_ = candidate;
        scanning_.reset();
        publish();
    }

private:
    void publish() {
        if (onStateChange_) {
            auto callback = onStateChange_;
            callback();
        }
    }

    std::optional<smartselection::Candidate> candidate_;
    std::optional<QRectF> scanning_;
    std::function<void()> onStateChange_;
};

using bench::PaintCounter;

void waitForPaint(PaintCounter& counter) {
    const int before = counter.paints;
    while (counter.paints == before) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);  // the flush
}

// Two windows side by side; each iteration scans one and measures from its
// candidate's arrival to the painted outline.
void BM_SmartFirstOutlinePaint(benchmark::State& state) {
    animations::setEnabled(true);
    QTemporaryDir dir;
    QtScheduler scheduler;
    MemorySettingsStore defaults;
    CapturePreferences preferences(defaults, std::make_shared<BackgroundImageStorage>(dir.path()));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRectF frame = screen->geometry();
    const QRectF windows[] = {
        QRectF(frame.left() + 40, frame.top() + 60, frame.width() * 0.45, frame.height() * 0.7),
        QRectF(frame.center().x() + 20, frame.top() + 90, frame.width() * 0.4,
               frame.height() * 0.65)};

    OverlaySelectionController::Services services;
    services.preferences = &preferences;
    services.scheduler = &scheduler;
    services.pointerLocation = [&] { return windows[0].center(); };
    auto smart = std::make_unique<SteeredSmartSelection>();
    SteeredSmartSelection* steered = smart.get();
    services.smartSelection = std::move(smart);
    OverlaySelectionController controller(std::move(services));

    SelectionRequest request;
    request.mode = CaptureMode::region;
    request.startWithSmartSelection = true;
    request.frozenDisplays = {bench::patternedSnapshot()};
    controller.begin(request);
    SelectionView* view = controller.panels().first()->selectionView();
    PaintCounter counter;
    view->installEventFilter(&counter);
    waitForPaint(counter);

    int next = 0;
    for (auto _ : state) {
        state.PauseTiming();
        steered->scan(windows[next]);
        waitForPaint(counter);
        state.ResumeTiming();
        const auto arrived = std::chrono::steady_clock::now();
        steered->offer(windows[next]);
        waitForPaint(counter);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - arrived).count());
        next = 1 - next;
    }
    state.counters["scale"] = screen->devicePixelRatio();
    controller.finish(std::nullopt);
}
BENCHMARK(BM_SmartFirstOutlinePaint)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace klipta
