/*
 * Times two steps of producing a capture: drawing the finished composition, and cropping a region
 * from a frozen display. The inputs are generated patterns built before each loop, so their cost
 * is not measured. Neither benchmark grabs a real screen.
 */
#include <QGuiApplication>

#include <benchmark/benchmark.h>

#include "capture/CaptureEngine.h"

namespace {

using namespace klipta;

QImage noise(int w, int h) {
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            // No masks are needed, because qRgb keeps only the low 8 bits of each channel: x = 40
            // gives red 280, stored as 24.
            line[x] = qRgb(x * 7, y * 3, x ^ y);
        }
    }
    return image;
}

// Composing a 2560 × 1600 capture at scale 2 onto a gradient with padding,
// rounded corners and a shadow (goal: under 50 ms).
void BM_ComposeWithShadow(benchmark::State& state) {
    BackgroundOptions options;
    options.style = BackgroundStyle::gradient;
    options.padding = 64;
    options.cornerRadius = 12;
    options.shadowStrength = 1;
    const bool window = state.range(0) != 0;
    // Built once, so only result() is timed.
    const CaptureComposition composition(noise(2560, 1600), 2, options, window, std::nullopt,
                                         false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            composition.result(CaptureStrategy::frozenRegionCrop, std::nullopt));
    }
    state.SetLabel(window ? "window outline" : "rounded rectangle");
}
BENCHMARK(BM_ComposeWithShadow)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Cutting a region out of a frozen 4K display.
void BM_FrozenCrop(benchmark::State& state) {
    const QList<FrozenDisplaySnapshot> snapshots = {
        {1, QRectF(0, 0, 3840, 2160), 1, noise(3840, 2160)}};
    for (auto _ : state) {
        // The half-point origin at scale 1 puts the region's edges between pixels: x runs from
        // 100.5 to 1700.5.
        benchmark::DoNotOptimize(CaptureEngine::crop(QRectF(100.5, 200.5, 1600, 900), snapshots));
    }
}
BENCHMARK(BM_FrozenCrop)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Lets the benchmark run without a display server.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
