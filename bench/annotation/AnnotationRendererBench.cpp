/*
 * Times annotation rendering and the box blur on generated images, so no picture files are needed.
 * Two benchmarks share one path: a patterned image and two strokes are built before the timed
 * loop, and each iteration renders them again from the same input. The blur benchmark skips the
 * renderer and calls the blur on raw pixels. All run from main once the Qt application exists.
 */
#include <QGuiApplication>
#include <QImage>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "annotation/AnnotationRenderer.h"
#include "core/BoxBlur.h"

namespace {

using namespace klipta;

QImage screenshot(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < height; ++y) {
        QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // The masks wrap each channel to 0..255: at x = 40, y = 0 red is 280 & 255 = 24. qRgb
            // sets full alpha, so the values are already valid as premultiplied pixels.
            row[x] = qRgb((x * 7 + y) & 255, (y * 3) & 255, (x ^ y) & 255);
        }
    }
    return image;
}

AnnotationStroke twoPointStroke(AnnotationToolKind tool, QRectF rect, double lineWidth) {
    AnnotationStroke stroke;
    stroke.id = QUuid::createUuid();
    stroke.tool = tool;
    stroke.lineWidth = lineWidth;
    // Two opposite corners stand for the whole rectangle. QRectF's bottomRight is the exact
    // corner, without the one-pixel offset of QRect.
    stroke.points = {rect.topLeft(), rect.bottomRight()};
    return stroke;
}

// A blur mosaic over a large area and a spotlight, on an image of the given
// logical size at scale 2.
QList<AnnotationStroke> document(QSizeF logical) {
    // At 2560 x 1440 logical the mosaic spans (256, 144) to (1280, 576) and the spotlight starts
    // at (1408, 720), so the two never overlap.
    AnnotationStroke mosaic = twoPointStroke(AnnotationToolKind::Mosaic,
                                             QRectF(logical.width() * 0.1, logical.height() * 0.1,
                                                    logical.width() * 0.4, logical.height() * 0.3),
                                             12);
    mosaic.mosaicStyle = MosaicStyle::Blur;
    AnnotationStroke spotlight =
        twoPointStroke(AnnotationToolKind::Spotlight,
                       QRectF(logical.width() * 0.55, logical.height() * 0.5, logical.width() * 0.3,
                              logical.height() * 0.3),
                       12);
    spotlight.spotlight = SpotlightAnnotation{{8, 8, 8, 8}, 1.08, 0.48};
    return {mosaic, spotlight};
}

void renderDocument(benchmark::State& state, int pixelWidth, int pixelHeight) {
    const QImage image = screenshot(pixelWidth, pixelHeight);
    // Strokes are in logical points, half the pixel size at the scale of 2 passed to the renderer:
    // 5120 x 2880 pixels give 2560 x 1440.
    const QList<AnnotationStroke> strokes = document(QSizeF(pixelWidth / 2.0, pixelHeight / 2.0));
    for (auto _ : state) {
        auto result = AnnotationRenderer::render(strokes, image, 2);
        benchmark::DoNotOptimize(result);
        if (!result) {
            state.SkipWithError("render failed");
        }
    }
}

// A 5K screenshot at scale 2 (goal: at most 150 ms).
void BM_Render5KBlurMosaicAndSpotlight(benchmark::State& state) {
    renderDocument(state, 5120, 2880);
}
// Wall time decides how many iterations run, while the CPU column sums all threads of the process,
// so work moved off the calling thread still shows.
BENCHMARK(BM_Render5KBlurMosaicAndSpotlight)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// A preview-sized frame (goal: at most 30 ms).
void BM_RenderPreviewSize(benchmark::State& state) {
    renderDocument(state, 1440, 900);
}
BENCHMARK(BM_RenderPreviewSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The blur's cost must not depend on its kernel: 3 and 99 within 20 % (one
// three-pass blur of a whole 5K screenshot).
void BM_BoxBlurKernel(benchmark::State& state) {
    QImage image = screenshot(5120, 2880);
    const int kernel = static_cast<int>(state.range(0));
    for (auto _ : state) {
        // The image is made once, outside the loop, so each iteration works on the pixels the
        // previous one left.
        boxblur::blur(image.bits(), image.width(), image.height(), image.bytesPerLine(), 4, kernel);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BoxBlurKernel)
    ->Arg(3)
    ->Arg(37)
    ->Arg(99)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the application is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
