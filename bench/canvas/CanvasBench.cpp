// GUI-thread cost of drawing on the annotation canvas over a 5K capture: one
// pointer move of a pen stroke (the store's update, the canvas's sync and the
// repaint it asks for), with the canvas fitted into a preview window and at
// actual size inside a scroll area. Counters say how many renders the moves
// started and how many strokes the render after a committed stroke drew.

#include <atomic>
#include <cmath>
#include <memory>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "annotation/AnnotationRenderer.h"
#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationCanvasView.h"
#include "core/SettingsStore.h"
#include "platform/Concurrency.h"

namespace {

using namespace klipta;

constexpr QSize kImagePixels(5120, 2880);
constexpr QSizeF kLogical(2560, 1440);  // a 5K display at scale 2

QImage screenshot() {
    QImage image(kImagePixels, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < image.height(); ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            row[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
    }
    return image;
}

const QImage& sharedScreenshot() {
    static const QImage image = screenshot();
    return image;
}

struct RenderCount {
    std::atomic<int> renders{0};
    std::atomic<int> lastStrokes{0};
};

// One preview: store, renderer (counting its renders) and canvas in a window.
class Preview {
public:
    enum class View { Fitted, ActualSize };

    Preview(View view, bool withMosaic)
        : count_(std::make_shared<RenderCount>()),
          rendering_([count = count_](const QList<AnnotationStroke>& strokes, const QImage& onto,
                                      double scale, Cancellation stop) {
              ++count->renders;
              count->lastStrokes = static_cast<int>(strokes.size());
              return AnnotationRenderer::render(strokes, onto, scale, std::move(stop));
          }) {
        canvas_ = new AnnotationCanvasView(&rendering_, nullptr);
        if (view == View::Fitted) {
            // A 1600-point-wide preview of the 2560-point image.
            canvas_->resize(1600, 900);
            host_.reset(canvas_);
        } else {
            auto* area = new QScrollArea;
            canvas_->resize(kLogical.toSize());
            area->setWidget(canvas_);
            area->resize(1600, 900);
            host_.reset(area);
        }
        store_.setEnabled(true);
        canvas_->setContent(&store_, kLogical, sharedScreenshot(), false);
        if (withMosaic) {
            store_.setTool(AnnotationToolKind::Mosaic);
            store_.beginStroke(QPointF(100, 100), false, false);
            store_.updateStroke(QPointF(600, 400), false, true);
            store_.commitStroke();
        }
        store_.setTool(AnnotationToolKind::Pen);
        canvas_->installEventFilter(&counter_);
        host_->show();
        settle();
    }

    ~Preview() {
        host_.reset();
        rendering_.close();
        klipta::pools::cpu().waitForDone();
    }

    void settle() {
        for (int i = 0; i < 50; ++i) {
            klipta::pools::cpu().waitForDone();
            QCoreApplication::processEvents();
            if (rendering_.phase() != PreviewRenderController::Phase::Rendering) {
                break;
            }
        }
        QCoreApplication::processEvents();
        canvas_->repaint();
    }

    void send(QEvent::Type type, QPointF logical) {
        const QPointF view(logical.x() * canvas_->width() / kLogical.width(),
                           logical.y() * canvas_->height() / kLogical.height());
        const Qt::MouseButtons held =
            type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, view, canvas_->mapToGlobal(view),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas_, &event);
    }

    // What follows one pointer event on the GUI thread: the deferred syncs
    // and the repaint of what it invalidated.
    void finishEvent() {
        QCoreApplication::processEvents();
        ++events_;
    }

    // Paint events the canvas received.
    int paints() const { return counter_.paints; }

    void showImage(const QImage& image) { canvas_->setContent(&store_, kLogical, image, false); }

    AnnotationStore& store() { return store_; }
    RenderCount& count() { return *count_; }

private:
    MemorySettingsStore defaults_;
    AnnotationStore store_{defaults_, 200};
    std::shared_ptr<RenderCount> count_;
    PreviewRenderController rendering_;
    AnnotationCanvasView* canvas_ = nullptr;
    std::unique_ptr<QWidget> host_;
    struct PaintCounter : QObject {
        int paints = 0;
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter_;
    int events_ = 0;
};

// A wavy line that runs back and forth inside the part of the image both
// views show, 1.3 points a step (more than the store's 1.5-point spacing
// only along the wave).
QPointF wave(int i) {
    const int lap = i % 1800;
    const double x = lap < 900 ? lap : 1800 - lap;
    return QPointF(200 + 1.3 * x, 500 + 200 * std::sin(i / 40.0) + 0.05 * (i / 1800));
}

// Arguments: the view (0 fitted, 1 actual size), whether a mosaic makes the
// document need rendering, and the points the stroke already has.
void BM_PenMove(benchmark::State& state) {
    Preview preview(state.range(0) == 0 ? Preview::View::Fitted : Preview::View::ActualSize,
                    state.range(1) != 0);
    const int points = static_cast<int>(state.range(2));
    preview.send(QEvent::MouseButtonPress, wave(0));
    for (int i = 1; i < points; ++i) {
        preview.send(QEvent::MouseMove, wave(i));
    }
    preview.finishEvent();
    const std::optional<AnnotationStroke> base = preview.store().activeStroke();
    const int rendersBefore = preview.count().renders;
    const int paintsBefore = preview.paints();
    for (auto _ : state) {
        // Every iteration is the same step from a stroke of `points` points.
        state.PauseTiming();
        preview.store().setActiveStroke(base);
        preview.finishEvent();
        state.ResumeTiming();
        preview.send(QEvent::MouseMove, wave(points));
        preview.finishEvent();
    }
    state.counters["renders"] = preview.count().renders - rendersBefore;
    state.counters["paints"] =
        benchmark::Counter(preview.paints() - paintsBefore, benchmark::Counter::kAvgIterations);

    // The stroke is committed: the render after it draws only that stroke.
    preview.send(QEvent::MouseButtonRelease, wave(points));
    preview.settle();
    if (state.range(1) != 0) {
        state.counters["strokesInNextRender"] = preview.count().lastStrokes.load();
    }
}

BENCHMARK(BM_PenMove)
    ->ArgNames({"actualSize", "mosaic", "points"})
    ->ArgsProduct({{0, 1}, {0, 1}, {50, 1000, 5000}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// The first paint after a new frame bitmap arrived (a new image, or a render
// landed), before the area-averaged copy for the fitted view is ready.
void BM_FirstPaintOfNewFrame(benchmark::State& state) {
    Preview preview(Preview::View::Fitted, false);
    for (auto _ : state) {
        state.PauseTiming();
        preview.settle();
        preview.showImage(sharedScreenshot().copy());
        state.ResumeTiming();
        preview.finishEvent();
    }
}

BENCHMARK(BM_FirstPaintOfNewFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
