// Main-thread work of one frame of the smart-mode scan glow: the animation
// tick, the repaint of what the glow covers and the hand-over of the pixels
// to the window system. Under scripts/with-x11 with QT_SCALE_FACTOR=2 and a
// 3840×2160 screen (see README.md) the scanned area is 1920 × 1040 points at
// scale 2; otherwise an offscreen screen is made here at the platform's scale.

#include <chrono>

#include <QApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>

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

// Smart selection that is always analysing one area and offers nothing.
class ScanningSmartSelection final : public smartselection::Coordinating {
public:
    explicit ScanningSmartSelection(QRectF area) : area_(area) {}
    void beginFrame(QList<FrozenDisplaySnapshot>, std::function<void()> onStateChange) override {
        onStateChange_ = std::move(onStateChange);
    }
    void updateHover(const QPointF&, const QList<CapturableWindow>&) override {
        if (onStateChange_) {
            onStateChange_();
        }
    }
    void cycle(int) override {}
    void endCapture() override {}
    void updateConfiguration(const smartselection::Configuration&) override {}
    bool isDetecting() const override { return true; }
    bool isAnalyzing() const override { return false; }
    std::optional<smartselection::Candidate> selectedCandidate() const override { return {}; }
    std::optional<QRectF> scanningRect() const override { return area_; }
    std::optional<smartselection::WindowOutlineImage> windowOutline(quint32) const override {
        return {};
    }

private:
    QRectF area_;
    std::function<void()> onStateChange_;
};

// Counts the paint events of the view and notes when its window started
// the update that led to each.
class PaintCounter : public QObject {
public:
    int paints = 0;
    std::chrono::steady_clock::time_point updateStarted;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::UpdateRequest) {
            updateStarted = std::chrono::steady_clock::now();
        } else if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

// One animation frame after another, each measured on the main thread from
// the start of the window's update to the frame handed to the window system
// (the painting helpers the toolkit may wait for included; the wait for the
// animation's tick not).
void BM_SmartScanGlowFrame(benchmark::State& state) {
    animations::setEnabled(true);
    QTemporaryDir dir;
    QtScheduler scheduler;
    MemorySettingsStore defaults;
    CapturePreferences preferences(defaults, std::make_shared<BackgroundImageStorage>(dir.path()));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRectF frame = screen->geometry();
    // The scanned area: the screen less a top bar and a bottom dock.
    const QRectF area(frame.left(), frame.top() + 20, frame.width(), frame.height() - 40);

    OverlaySelectionController::Services services;
    services.preferences = &preferences;
    services.scheduler = &scheduler;
    services.pointerLocation = [area] { return area.center(); };
    services.smartSelection = std::make_unique<ScanningSmartSelection>(area);
    OverlaySelectionController controller(std::move(services));

    const double scale = screen->devicePixelRatio();
    SelectionRequest request;
    request.mode = CaptureMode::region;
    request.startWithSmartSelection = true;
    request.frozenDisplays = {bench::patternedSnapshot()};
    controller.begin(request);
    SelectionView* view = controller.panels().first()->selectionView();
    PaintCounter counter;
    view->installEventFilter(&counter);
    view->window()->installEventFilter(&counter);
    if (!view->frame().scanGlow) {
        state.SkipWithError("no scan glow");
        return;
    }
    // The first frame prepares the glow's shape; the animation follows.
    for (int i = 0; i < 3; ++i) {
        const int before = counter.paints;
        while (counter.paints == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    }
    for (auto _ : state) {
        const int before = counter.paints;
        while (counter.paints == before) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);  // the flush
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - counter.updateStarted)
                .count());
    }
    state.counters["scale"] = scale;
    state.counters["area_w"] = area.width();
    state.counters["area_h"] = area.height();
    controller.finish(std::nullopt);
}
BENCHMARK(BM_SmartScanGlowFrame)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace klipta
