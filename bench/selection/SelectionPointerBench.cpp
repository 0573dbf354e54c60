// Main-thread work of one pointer move over the selection overlay: the state
// change, the repaint of what changed and the hand-over of the pixels to the
// window system. Runs on the platform Qt picks: under scripts/with-x11 that is
// the X server (set KLIPTA_XVFB_SCREEN=2560x1440x24); otherwise an offscreen
// screen of 2560 × 1440 is made here.

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "BenchScreens.h"
#include "core/BackgroundImageStorage.h"
#include "core/CapturePreferences.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "selection/OverlaySelectionController.h"
#include "selection/SelectionPanel.h"
#include "selection/SelectionView.h"

namespace klipta {
namespace {

using bench::PaintCounter;

class Overlay {
public:
    Overlay() {
        preferences_ = std::make_unique<CapturePreferences>(
            defaults_, std::make_shared<BackgroundImageStorage>(dir_.path()));
        OverlaySelectionController::Services services;
        services.preferences = preferences_.get();
        services.scheduler = &scheduler_;
        services.pointerLocation = [] { return QPointF(200, 200); };
        controller_ = std::make_unique<OverlaySelectionController>(std::move(services));

        SelectionRequest request;
        request.mode = CaptureMode::region;
        request.frozenDisplays = {bench::patternedSnapshot()};
        controller_->begin(request);
        view_ = controller_->panels().first()->selectionView();
        view_->installEventFilter(&counter_);
        settle();
    }
    ~Overlay() { controller_->finish(std::nullopt); }

    void mouse(QEvent::Type type, QPointF point, Qt::MouseButtons buttons) {
        QMouseEvent event(type, point, point, point,
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(view_, &event);
    }

    // Runs the event loop until the view has painted what the last change
    // asked for.
    void settle() {
        const int before = counter_.paints;
        for (int i = 0; i < 1000 && counter_.paints == before; ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }

private:
    QTemporaryDir dir_;
    QtScheduler scheduler_;
    MemorySettingsStore defaults_;
    std::unique_ptr<CapturePreferences> preferences_;
    std::unique_ptr<OverlaySelectionController> controller_;
    SelectionView* view_ = nullptr;
    PaintCounter counter_;
};

// One move and its repaint; a function of its own so that an instruction
// count (valgrind --tool=callgrind --toggle-collect='*dragStep*') can pick
// it out.
[[gnu::noinline]] void dragStep(Overlay& overlay, int step) {
    const QPointF to(1600 + (step % 8) * 3, 900 + (step % 5) * 2);
    overlay.mouse(QEvent::MouseMove, to, Qt::LeftButton);
    overlay.settle();
}

[[gnu::noinline]] void hoverStep(Overlay& overlay, int step) {
    overlay.mouse(QEvent::MouseMove, QPointF(900 + (step % 16) * 4, 600 + (step % 9) * 3),
                  Qt::NoButton);
    overlay.settle();
}

// A region drag of about 1200 × 600 points whose corner moves a few points
// with every event.
void BM_RegionDragMove(benchmark::State& state) {
    Overlay overlay;
    overlay.mouse(QEvent::MouseButtonPress, {400, 300}, Qt::LeftButton);
    overlay.mouse(QEvent::MouseMove, {1600, 900}, Qt::LeftButton);
    overlay.settle();
    int step = 0;
    for (auto _ : state) {
        dragStep(overlay, step++);
    }
    overlay.mouse(QEvent::MouseButtonRelease, {1, 1}, Qt::NoButton);
}
BENCHMARK(BM_RegionDragMove)->Unit(benchmark::kMillisecond)->UseRealTime();

// The pointer moving over the region overlay before a drag: guides and badge.
void BM_RegionHoverMove(benchmark::State& state) {
    Overlay overlay;
    int step = 0;
    for (auto _ : state) {
        hoverStep(overlay, step++);
    }
}
BENCHMARK(BM_RegionHoverMove)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace klipta

int main(int argc, char** argv) {
    QTemporaryDir config;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
        QFile file(config.path() + QStringLiteral("/screens.json"));
        file.open(QIODevice::WriteOnly);
        file.write(R"({"screens": [{"name": "bench", "x": 0, "y": 0, "width": 2560,
            "height": 1440, "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
        file.close();
        qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + file.fileName().toUtf8());
    }
    // Repaints run as soon as they are asked for rather than after the
    // platform's idle time, so that waiting is not counted as work.
    qputenv("QT_QPA_UPDATE_IDLE_TIME", "0");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
