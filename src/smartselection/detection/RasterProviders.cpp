/*
 * Crops the request's snapshots and runs detectors on the pieces. One provider searches the scope
 * itself and drops what reaches outside it; the other searches whole regions that touch the scope
 * and returns the detector's finds unfiltered. A crop that yields nothing is skipped, while a
 * cancellation leaves by exception and discards what was gathered.
 */
#include "smartselection/detection/RasterProviders.h"

#include <cmath>

#include "core/Geometry.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/LayoutDetector.h"

namespace klipta::smartselection {
namespace {

constexpr double kContourContext = 8;
constexpr double kSmallestOutlineRegion = 160;
constexpr double kSameRegion = 2;

// Compares position and size, so right edges may differ by up to 4: x 10 with width 200 and x 12
// with width 202 still match.
bool sameRegion(const QRectF& a, const QRectF& b) {
    return std::abs(geom::minX(a) - geom::minX(b)) <= kSameRegion &&
           std::abs(geom::minY(a) - geom::minY(b)) <= kSameRegion &&
           std::abs(geom::width(a) - geom::width(b)) <= kSameRegion &&
           std::abs(geom::height(a) - geom::height(b)) <= kSameRegion;
}

}  // namespace

ContourProvider::ContourProvider(std::shared_ptr<const Detecting> detector)
    : detector_(std::move(detector)) {
}

QList<Candidate> ContourProvider::candidates(const Request& request, Cancellation stop) {
    QList<Candidate> result;
    for (const FrozenDisplaySnapshot& snapshot : request.snapshots) {
        throwIfStopped(stop);
        const auto part = Snapshot::crop(snapshot, request.scope, kContourContext);
        if (!part) {
            continue;
        }
        for (const Candidate& candidate : detector_->candidates(*part, stop)) {
            // The crop is larger than the scope, so the detector can report shapes in the
            // surroundings.
            if (geom::contains(request.scope, candidate.rect)) {
                result.push_back(candidate);
            }
        }
    }
    return result;
}

QList<Candidate> LayoutProvider::candidates(const Request& request, Cancellation stop) {
    // Layout bounds come first, so they win over a nearly equal outline seed.
    QList<QRectF> regions = request.layoutBounds;
    for (const Candidate& seed : request.seeds) {
        if (seed.source == Candidate::Source::outline &&
            geom::width(seed.rect) >= kSmallestOutlineRegion &&
            geom::height(seed.rect) >= kSmallestOutlineRegion) {
            regions.push_back(seed.rect);
        }
    }
    const LayoutDetector detector;
    QList<Candidate> result;
    QList<QRectF> processed;
    for (const QRectF& bounds : regions) {
        if (!geom::intersection(bounds, request.scope)) {
            continue;
        }
        for (const FrozenDisplaySnapshot& snapshot : request.snapshots) {
            throwIfStopped(stop);
            // Regions are compared after clipping to the display, so two bounds that differ only
            // off screen count as one.
            const auto region = geom::intersection(bounds, snapshot.frame);
            if (!region || !geom::intersection(*region, request.scope)) {
                continue;
            }
            const bool seen = std::any_of(processed.begin(), processed.end(),
                                          [&](const QRectF& r) { return sameRegion(r, *region); });
            if (seen) {
                continue;
            }
            const auto part = Snapshot::crop(snapshot, *region, 0);
            if (!part) {
                continue;
            }
            // Recorded only after a successful crop, so that a failed one does not block a similar
            // region later.
            processed.push_back(*region);
            result.append(detector.candidates(*part, stop));
        }
    }
    return result;
}

}  // namespace klipta::smartselection
