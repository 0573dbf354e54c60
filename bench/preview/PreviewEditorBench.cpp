// The preview editor's three time goals, measured on the `offscreen`
// platform with real widgets:
//   BM_OpenPreview      a capture's result → its window shown and the canvas
//                       painted (the 0.14 s fade-in follows and is not counted)
//   BM_RestyleVisible   the last appearance change → the restyled picture
//                       painted (35 ms of it is the debounce)
//   BM_Recompose        the recomposition alone, on its worker thread
//   BM_OpenTallFile     reading a 3000 × 30000 saved screenshot back and making
//                       its preview bitmap
//   BM_OpenLargeFile    a 10000 × 8000 saved screenshot opened as from the
//                       gallery: to its window painted, and to its picture
//                       painted

#include <exception>

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "canvas/AnnotationCanvasView.h"
#include "capture/CaptureComposition.h"
#include "core/Animations.h"
#include "core/ImageLimits.h"
#include "core/Scheduler.h"
#include "core/SettingsStore.h"
#include "imageio/ImageExportCodec.h"
#include "imageio/ScreenshotFixtures.h"
#include "preview/CapturePreviewView.h"
#include "preview/PreviewEditorSession.h"
#include "preview/PreviewWindow.h"
#include "preview/ScreenshotExportService.h"

using namespace klipta;

namespace {

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

struct Services {
    QTemporaryDir folder;
    MemorySettingsStore defaults;
    QtScheduler scheduler;
    ScreenshotExportService exports;
    PreviewEditorServices services;
    PreviewEditorBehavior behavior;

    Services() {
        services.exportService = &exports;
        services.defaults = &defaults;
        services.scheduler = &scheduler;
        behavior.saveDirectoryPath = folder.path();
    }
};

AnnotationCanvasView* canvasOf(PreviewEditorSession& session) {
    return static_cast<PreviewWindow*>(session.window())->view()->canvas();
}

void waitUntil(const std::function<bool()>& done) {
    while (!done()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
}

// A 5 Mpx capture (2880 × 1800 pixels at scale 2) on a gradient background.
std::shared_ptr<CaptureComposition> composedCapture() {
    BackgroundOptions background;
    background.style = BackgroundStyle::gradient;
    background.padding = 64;
    background.cornerRadius = 12;
    background.shadowStrength = 0.5;
    return std::make_shared<CaptureComposition>(
        test::makeInterfaceScreenshot(QSize(2880 - 256, 1800 - 256)), 2, background, false,
        std::nullopt, false);
}

void BM_OpenPreview(benchmark::State& state) {
    Services services;
    CaptureResult result;
    result.image = test::makeInterfaceScreenshot(QSize(2880, 1800));
    result.scale = 2;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        PreviewEditorSession session(result, std::nullopt, services.behavior, services.services);
        session.present(true, false, std::nullopt);
        PaintCounter counter;
        canvasOf(session)->installEventFilter(&counter);
        waitUntil([&] { return counter.paints > 0; });
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
        session.finishClosing(true);
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_OpenPreview)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

void BM_RestyleVisible(benchmark::State& state) {
    Services services;
    const auto composition = composedCapture();
    CaptureResult result = composition->result(CaptureStrategy::frozenRegionCrop, std::nullopt);
    PreviewEditorSession session(result, std::nullopt, services.behavior, services.services);
    session.present(false, false, std::nullopt);
    PaintCounter counter;
    canvasOf(session)->installEventFilter(&counter);
    waitUntil([&] { return counter.paints > 0; });
    double padding = 64;
    for (auto _ : state) {
        padding = padding == 64 ? 72 : 64;
        const int paintsBefore = counter.paints;
        QElapsedTimer timer;
        timer.start();
        session.setCompositionStyle({padding, 12, 0.5});
        waitUntil([&] { return !session.isComposing() && counter.paints > paintsBefore; });
        state.SetIterationTime(timer.nsecsElapsed() / 1e9);
    }
    session.finishClosing(true);
}
BENCHMARK(BM_RestyleVisible)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// The recomposition alone, the part of a restyle that runs off the GUI thread.
void BM_Recompose(benchmark::State& state) {
    const auto composition = composedCapture();
    double padding = 64;
    for (auto _ : state) {
        padding = padding == 64 ? 72 : 64;
        benchmark::DoNotOptimize(composition->render({padding, 12, 0.5}).constBits());
    }
}
BENCHMARK(BM_Recompose)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_OpenTallFile(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("tall.png"));
    {
        const QImage tall = test::makeInterfaceScreenshot(QSize(3000, 30000));
        const auto payload = ImageExportCodec::encodeImage(tall, 2, SaveImageFormat::png);
        QFile file(path);
        if (!payload || !file.open(QIODevice::WriteOnly)) {
            state.SkipWithError("cannot write the tall file");
            return;
        }
        file.write(payload->data);
    }
    for (auto _ : state) {
        CaptureResult result;
        try {
            result = PreviewEditorSession::readExistingImage(path);
        } catch (const std::exception&) {
            state.SkipWithError("the tall file was refused");
            return;
        }
        const QImage preview = PreviewEditorSession::makePreviewBitmap(
            result.image, PreviewEditorSession::kPreviewMaxPixelDimension);
        if (result.image.size() != QSize(3000, 30000) || preview.height() != 12000) {
            state.SkipWithError("decode failure");
            return;
        }
        benchmark::DoNotOptimize(preview.constBits());
    }
}
BENCHMARK(BM_OpenTallFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A 10000 × 8000 interface picture saved as a PNG that records no resolution.
bool writeLargeFile(const QString& path) {
    const QImage large = test::makeInterfaceScreenshot(QSize(10000, 8000));
    auto payload = ImageExportCodec::encodeImage(large, 1, SaveImageFormat::png);
    if (!payload) {
        return false;
    }
    QByteArray bytes = payload->data;
    // Its resolution chunk (length, type, 9 bytes, CRC) cut out.
    const qsizetype chunk = bytes.indexOf("pHYs");
    if (chunk > 4) {
        bytes.remove(chunk - 4, 4 + 4 + 9 + 4);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

void BM_OpenLargeFile(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.png"));
    if (!writeLargeFile(path)) {
        state.SkipWithError("cannot write the large file");
        return;
    }
    Services services;
    double windowSeconds = 0;
    double imageSeconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        // What the coordinator does: a session for the file, presented; it
        // reads the file off the main thread.
        auto session = PreviewEditorSession::openingSavedScreenshot(
            path, std::nullopt, services.behavior, services.services);
        session->present(false, false, std::nullopt);
        waitUntil([&] { return session->window() != nullptr || !session->isLoading(); });
        if (session->window() == nullptr) {
            state.SkipWithError("the large file was refused");
            return;
        }
        PaintCounter window;
        PaintCounter canvas;
        static_cast<PreviewWindow*>(session->window())->view()->installEventFilter(&window);
        canvasOf(*session)->installEventFilter(&canvas);
        waitUntil([&] { return window.paints > 0; });
        const double shown = timer.nsecsElapsed() / 1e9;
        waitUntil([&] { return canvas.paints > 0 && !session->preview().isNull(); });
        const double painted = timer.nsecsElapsed() / 1e9;
        windowSeconds += shown;
        imageSeconds += painted;
        state.SetIterationTime(painted);
        session->finishClosing(true);
        QCoreApplication::processEvents();
    }
    state.counters["window_ms"] = benchmark::Counter(1000 * windowSeconds / state.iterations());
    state.counters["image_ms"] = benchmark::Counter(1000 * imageSeconds / state.iterations());
}
BENCHMARK(BM_OpenLargeFile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The application's bound on decoded images: a tall capture is over Qt's
    // default allocation limit.
    imagelimits::install();
    animations::setEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
