/*
 * Runs the analysis of a loaded module on a snapshot's image and turns its pixel findings into
 * observations in the snapshot's frame coordinates. Failures leave as CaptureError and a stop as
 * Cancelled, so a returned list, even an empty one, means the analysis finished.
 */
#include "smartselection/detection/OpenCvVisionAnalyzer.h"

#include <QImage>

#include "core/Geometry.h"
#include "smartselection/detection/Modules.h"
#include "smartselection/detection/VisionRuntime.h"

namespace klipta::smartselection {

namespace {

const QString kUnanalysable = QStringLiteral("无法分析智能选区画面。");

}  // namespace

QList<VisionObservation> OpenCvVisionAnalyzer::analyze(const FrozenDisplaySnapshot& snapshot,
                                                       Cancellation stop) const {
    throwIfStopped(stop);
    const QImage& image = snapshot.image;
    // The null check keeps the width and height divisors below from being zero. The negated
    // comparisons also reject a NaN size.
    if (image.isNull() || !(geom::width(snapshot.frame) > 0) ||
        !(geom::height(snapshot.frame) > 0)) {
        throw CaptureError(kUnanalysable);
    }
    QString error;
    const auto entry = reinterpret_cast<const VisionRuntime* (*)()>(
        detection::moduleEntry(kVisionRuntimeModule, kVisionRuntimeEntry, &error));
    if (!entry) {
        throw CaptureError(QStringLiteral("缺少智能选区的视觉分析模块（%1）。").arg(error));
    }
    // Points per pixel.
    const double sx = geom::width(snapshot.frame) / image.width();
    const double sy = geom::height(snapshot.frame) / image.height();
    std::vector<VisionRuntime::Finding> found;
    // The second argument is pixels per point: 2880 pixels across 1440 points give sx = 0.5 and
    // pass 2.
    switch (entry()->analyze(image, 1 / sx, stop, found)) {
        case VisionRuntime::Outcome::stopped:
            throw Cancelled();
        case VisionRuntime::Outcome::failed:
            throw CaptureError(kUnanalysable);
        case VisionRuntime::Outcome::done:
            break;
    }
    // Catches a stop that arrived while the analysis was completing normally.
    throwIfStopped(stop);
    QList<VisionObservation> observations;
    observations.reserve(qsizetype(found.size()));
    for (const VisionRuntime::Finding& f : found) {
        // Offsets are scaled before the frame origin is added: with sx = 0.5 and an origin of 100,
        // pixel 40 lands at 120.
        observations.push_back(
            {QRectF(geom::minX(snapshot.frame) + f.x * sx, geom::minY(snapshot.frame) + f.y * sy,
                    f.width * sx, f.height * sy),
             f.confidence,
             f.textLine ? VisionObservation::Kind::textLine : VisionObservation::Kind::rectangle});
    }
    return observations;
}

}  // namespace klipta::smartselection
