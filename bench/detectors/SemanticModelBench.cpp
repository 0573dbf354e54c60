// The semantic model on the committed test network (a 320 × 320 input).
#include <QPainter>
#include <QUuid>

#include <benchmark/benchmark.h>

#include "smartselection/model/OnnxSemanticProvider.h"
#include "smartselection/model/SemanticModel.h"

namespace {

using namespace klipta;

const QString kModel =
    QStringLiteral(KLIPTA_SOURCE_DIR "/tests/detectors/fixtures/ui-groups-detection.mlmodelc");

// A 1024-pixel picture (square, or wide with a letterbox band) of a window.
FrozenDisplaySnapshot picture(int width, int height) {
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(236, 236, 236));
    QPainter painter(&image);
    for (int y = 40; y < height - 40; y += 90) {
        painter.fillRect(QRect(60, y, width - 120, 60), Qt::white);
        painter.fillRect(QRect(80, y + 20, width / 3, 10), QColor(40, 40, 40));
    }
    painter.end();
    return {1, QRectF(0, 0, width / 2.0, height / 2.0), 2, image};
}

// Letterbox, one forward pass and the decoding of its output.
void BM_SemanticForwardPass(benchmark::State& state) {
    const auto model = smartselection::SemanticModel::load(kModel);
    const FrozenDisplaySnapshot snapshot = picture(1024, int(state.range(0)));
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            smartselection::OnnxSemanticProvider::detect(snapshot, *model, 0.25));
    }
}
BENCHMARK(BM_SemanticForwardPass)->Arg(1024)->Arg(640)->Unit(benchmark::kMillisecond);

// A whole model assistance run with refinement, a new frame each time.
void BM_SemanticAssistance(benchmark::State& state) {
    smartselection::OnnxSemanticProvider::Configuration configuration;
    configuration.providerID = QStringLiteral("coreml.ui-groups");
    smartselection::OnnxSemanticProvider provider(kModel, configuration);
    smartselection::Request request;
    request.snapshots = {picture(1024, 1024)};
    request.scope = request.snapshots[0].frame;
    for (auto _ : state) {
        request.frameID = QUuid::createUuid();
        benchmark::DoNotOptimize(provider.candidates(request, {}));
    }
}
BENCHMARK(BM_SemanticAssistance)->Unit(benchmark::kMillisecond);

}  // namespace
