/*
 * Finds selection candidates by cropping the request's display snapshots and running detectors on
 * the crops. One provider searches the scope with the detector it was given and keeps what lies
 * inside the scope. The other gathers regions from the layout bounds and the larger outline seeds,
 * then runs the layout detector on the distinct ones. Both check the stop token before a crop and
 * pass it on to the detector.
 */
#include "detectors/SmartSelectionRasterProviders.h"

#include <cmath>

#include "core/CGGeometry.h"
#include "detectors/SmartSelectionLayoutDetector.h"
#include "smartselection/SmartSelectionSnapshot.h"

namespace klipta {
namespace {

constexpr double kContourContext = 8;
constexpr double kSmallestOutlineRegion = 160;
// Applies to the origin and to the size separately: left edges at 100 and 102 still match, 100 and
// 102.5 do not.
constexpr double kSameRegion = 2;

bool sameRegion(const QRectF& a, const QRectF& b) {
    return std::abs(cg::minX(a) - cg::minX(b)) <= kSameRegion &&
           std::abs(cg::minY(a) - cg::minY(b)) <= kSameRegion &&
           std::abs(cg::width(a) - cg::width(b)) <= kSameRegion &&
           std::abs(cg::height(a) - cg::height(b)) <= kSameRegion;
}

}  // namespace

SmartSelectionContourProvider::SmartSelectionContourProvider(
    std::shared_ptr<const SmartSelectionDetecting> detector)
    : detector_(std::move(detector)) {
}

QList<SmartSelectionCandidate> SmartSelectionContourProvider::candidates(
    const SmartSelectionRequest& request, std::stop_token stop) {
    QList<SmartSelectionCandidate> result;
    for (const FrozenDisplaySnapshot& snapshot : request.snapshots) {
        throwIfStopped(stop);
        const auto part = SmartSelectionSnapshot::crop(snapshot, request.scope, kContourContext);
        if (!part) {
            continue;
        }
        for (const SmartSelectionCandidate& candidate : detector_->candidates(*part, stop)) {
            // A candidate that crosses the edge of the scope is dropped whole, not clipped to it.
            if (cg::contains(request.scope, candidate.rect)) {
                result.push_back(candidate);
            }
        }
    }
    return result;
}

QList<SmartSelectionCandidate> SmartSelectionLayoutProvider::candidates(
    const SmartSelectionRequest& request, std::stop_token stop) {
    // Layout bounds come before the seeds, so a seed nearly equal to one of them is the one
    // skipped as already seen.
    QList<QRectF> regions = request.layoutBounds;
    for (const SmartSelectionCandidate& seed : request.seeds) {
        if (seed.source == SmartSelectionCandidate::Source::outline &&
            cg::width(seed.rect) >= kSmallestOutlineRegion &&
            cg::height(seed.rect) >= kSmallestOutlineRegion) {
            regions.push_back(seed.rect);
        }
    }
    const SmartSelectionLayoutDetector detector;
    QList<SmartSelectionCandidate> result;
    QList<QRectF> processed;
    for (const QRectF& bounds : regions) {
        if (!cg::intersection(bounds, request.scope)) {
            continue;
        }
        for (const FrozenDisplaySnapshot& snapshot : request.snapshots) {
            throwIfStopped(stop);
            // Clipped per snapshot before the comparison: bounds that span two displays give one
            // region on each, and both are searched.
            const auto region = cg::intersection(bounds, snapshot.frame);
            if (!region || !cg::intersection(*region, request.scope)) {
                continue;
            }
            const bool seen = std::any_of(processed.begin(), processed.end(),
                                          [&](const QRectF& r) { return sameRegion(r, *region); });
            if (seen) {
                continue;
            }
            const auto part = SmartSelectionSnapshot::crop(snapshot, *region, 0);
            if (!part) {
                continue;
            }
            // Recorded only once the crop has worked, so after a failed crop a near-identical
            // region still gets its turn.
            processed.push_back(*region);
            result.append(detector.candidates(*part, stop));
        }
    }
    return result;
}

}  // namespace klipta
