#include <QPainter>

#include <benchmark/benchmark.h>

#include "detectors/SmartSelectionCornerFitting.h"
#include "detectors/SmartSelectionPanelRefiner.h"
#include "detectors/SmartSelectionRaster.h"
#include "detectors/SmartSelectionShapeAuditor.h"

namespace {

using namespace klipta;
using SmartSelectionShapeAuditor::Role;

// A grey panel with rounded top corners and square bottom ones on white.
QImage panelImage(int width, int height, const QRectF& panel, double radius) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(120, 130, 140));
    painter.drawRoundedRect(panel, radius, radius);
    painter.drawRect(panel.adjusted(0, panel.height() / 2, 0, 0));
    return image;
}

// One audit (goal: at most 10 µs). "numbers" decides without pixels; the
// raster cases take the branches that read the most pixels: a rounded pair
// (two sharpness proofs, two arc checks) and an outlier among four.
void BM_ShapeAudit(benchmark::State& state) {
    const QRectF rect(20, 20, 400, 240);
    const auto raster = SmartSelectionRaster::draw(panelImage(440, 280, rect, 24), 440, 280);
    const int variant = static_cast<int>(state.range(0));
    const SmartSelectionCorners radii[] = {{24, 25, 23, 24}, {24, 24, 0, 0}, {24, 24, 24, 60}};
    const SmartSelectionCorners& corners = radii[variant == 0 ? 0 : variant - 1];
    const SmartSelectionRaster* pixels = variant == 0 ? nullptr : &*raster;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SmartSelectionShapeAuditor::audit(corners, rect, 2, pixels,
                                                                   std::nullopt, Role::window));
    }
    const char* labels[] = {"numbers", "raster, rounded pair", "raster, outlier of four"};
    state.SetLabel(labels[variant]);
}
BENCHMARK(BM_ShapeAudit)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

// Filling a working raster: a 1200 × 800-point window at scale 2 averaged
// down to at most 1024 pixels, and copied at its own size.
void BM_RasterDraw(benchmark::State& state) {
    const QImage image = panelImage(2400, 1600, QRectF(100, 100, 2000, 1200), 24);
    const bool downscale = state.range(0) != 0;
    const int width = downscale ? 1024 : 2400;
    const int height = downscale ? 682 : 1600;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SmartSelectionRaster::draw(image, width, height));
    }
    state.SetLabel(downscale ? "2400x1600 -> 1024x682" : "2400x1600 copy");
}
BENCHMARK(BM_RasterDraw)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The four radii of a large panel at scale 2, each searched up to 96 pixels.
void BM_PanelCorners(benchmark::State& state) {
    const QRectF rect(40, 40, 800, 480);
    const QImage image = panelImage(880, 560, rect, 24);
    const auto raster = SmartSelectionRaster::draw(image, image.width(), image.height());
    const SmartSelectionPanelRefiner refiner(*raster, 2);
    for (auto _ : state) {
        benchmark::DoNotOptimize(refiner.corners(rect, std::nullopt, Role::generic));
    }
}
BENCHMARK(BM_PanelCorners)->Unit(benchmark::kMicrosecond);

// Element corner fitting on a 1920 × 1080-point display at scale 2 (goal: at
// most 1.5 ms per element): a 120 × 32 button measured whole, a 240 × 240
// card (the largest measured whole) and an 800 × 600 panel through its four
// corner patches.
void BM_CornerFitting(benchmark::State& state) {
    const QRectF elements[] = {{400, 300, 120, 32}, {400, 300, 240, 240}, {400, 300, 800, 600}};
    const QRectF element = elements[state.range(0)];
    QImage image(3840, 2160, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawRoundedRect(
        QRectF(element.x() * 2, element.y() * 2, element.width() * 2, element.height() * 2), 20,
        20);
    painter.end();
    FrozenDisplaySnapshot snapshot;
    snapshot.frame = QRectF(0, 0, 1920, 1080);
    snapshot.scale = 2;
    snapshot.image = image;
    for (auto _ : state) {
        benchmark::DoNotOptimize(SmartSelectionCornerFitting::fittedCorners(element, snapshot));
    }
    const char* labels[] = {"button 120x32", "card 240x240", "panel 800x600"};
    state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_CornerFitting)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
