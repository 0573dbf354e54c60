/*
 * Offers each window lying wholly inside the scope and inside one display snapshot as a
 * full-confidence candidate. Corner radii come from the window's own outline image when that is
 * usable, otherwise from measuring the frozen picture at the four corners. Either way the auditor
 * then turns them into one consistent shape. Radii are in points by then, so the audit runs at
 * scale 1.
 */
#include "smartselection/detection/SmartSelectionWindowProvider.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Geometry.h"
#include "smartselection/core/SmartSelectionSnapshot.h"
#include "smartselection/detection/SmartSelectionPanelRefiner.h"
#include "smartselection/detection/SmartSelectionRaster.h"
#include "smartselection/detection/SmartSelectionShapeAuditor.h"
#include "smartselection/interface/SmartSelectionWindowOutline.h"

namespace klipta {

namespace {

// The largest area measured at each window corner.
constexpr double kCornerSample = 144;
constexpr double kRasterLongestSide = 4096;

// The window's outline image when it fits the frame at its scale within 2
// pixels and shows the window's shape at all.
const SmartSelectionWindowOutlineImage* usableOutline(const SmartSelectionRequest& request,
                                                      const SmartSelectionWindow& window) {
    const auto found = request.windowOutlines.constFind(window.windowID);
    if (found == request.windowOutlines.constEnd()) {
        return nullptr;
    }
    const SmartSelectionWindowOutlineImage& outline = *found;
    // The scale is checked first because a NaN would make the size comparisons false and let the
    // image through. A 300 × 200 point window at scale 2 needs an image 598 to 602 pixels wide and
    // 398 to 402 high.
    if (!std::isfinite(outline.scale) || outline.scale <= 0 ||
        std::abs(outline.image.width() - geom::width(window.frame) * outline.scale) > 2 ||
        std::abs(outline.image.height() - geom::height(window.frame) * outline.scale) > 2 ||
        !SmartSelectionWindowOutline::carriesOutline(outline.image)) {
        return nullptr;
    }
    // Points into the request's own container, so it holds only while the request is alive and
    // unchanged.
    return &outline;
}

}  // namespace

SmartSelectionCorners SmartSelectionWindowProvider::measuredCorners(
    const QRectF& frame, const FrozenDisplaySnapshot& snapshot, Cancellation stop) {
    // A window smaller than the sample is measured over its whole side, so samples may overlap but
    // do not reach outside the frame.
    const double sampleWidth = std::min(geom::width(frame), kCornerSample);
    const double sampleHeight = std::min(geom::height(frame), kCornerSample);
    double radii[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        throwIfStopped(stop);
        // Even indices lie on the left and the first two on top. For a frame of 800 × 600 at the
        // origin, corner 3 samples from (656, 456).
        const QRectF sample(k % 2 == 0 ? geom::minX(frame) : geom::maxX(frame) - sampleWidth,
                            k < 2 ? geom::minY(frame) : geom::maxY(frame) - sampleHeight,
                            sampleWidth, sampleHeight);
        const auto cut = SmartSelectionSnapshot::crop(snapshot, sample, 0);
        if (!cut) {
            // The radius stays 0, which the filling step below treats like a hidden corner.
            continue;
        }
        const auto raster = SmartSelectionRaster::atNativeDensity(*cut, kRasterLongestSide);
        if (!raster) {
            continue;
        }
        // Pixels per point of this sample: 288 pixels over 144 points give 2, so a radius of 20
        // pixels becomes 10 points.
        const double scale = raster->width / geom::width(cut->frame);
        const SmartSelectionPanelRefiner refiner(*raster, scale);
        radii[k] =
            refiner.cornerRadius(QRectF(0, 0, raster->width, raster->height), k, stop) / scale;
    }
    // A corner hidden by a neighbour reads square; with two or three rounded
    // ones it takes the middle of them.
    std::vector<double> positive;
    for (const double r : radii) {
        if (r > 0) {
            positive.push_back(r);
        }
    }
    if (positive.size() == 2 || positive.size() == 3) {
        std::sort(positive.begin(), positive.end());
        for (double& r : radii) {
            if (r == 0) {
                // Of two radii this is the larger: 10 and 12 give 12, while 9, 10 and 12 give 10.
                // A single rounded corner fills nothing.
                r = positive[1];
            }
        }
    }
    return {radii[0], radii[1], radii[2], radii[3]};
}

QList<SmartSelectionCandidate> SmartSelectionWindowProvider::candidates(
    const SmartSelectionRequest& request, Cancellation stop) {
    QList<SmartSelectionCandidate> out;
    for (const SmartSelectionWindow& window : request.windows) {
        throwIfStopped(stop);
        if (!geom::contains(request.scope, window.frame)) {
            continue;
        }
        // The first snapshot that holds the whole frame is used; a window spread over two displays
        // matches none and is skipped.
        const auto snapshot =
            std::find_if(request.snapshots.begin(), request.snapshots.end(),
                         [&](const auto& s) { return geom::contains(s.frame, window.frame); });
        if (snapshot == request.snapshots.end()) {
            continue;
        }
        const SmartSelectionWindowOutlineImage* outline = usableOutline(request, window);
        const SmartSelectionCorners radii =
            outline ? SmartSelectionWindowOutline::corners(outline->image, outline->scale)
                    : measuredCorners(window.frame, *snapshot, stop);
        SmartSelectionCandidate candidate;
        candidate.rect = window.frame;
        candidate.corners =
            SmartSelectionShapeAuditor::audit(radii, window.frame, 1.0, nullptr, std::nullopt,
                                              SmartSelectionShapeAuditor::Role::window)
                .corners;
        candidate.confidence = 1.0;
        candidate.source = SmartSelectionCandidate::Source::window;
        candidate.nativeWindow = window;
        out.append(candidate);
    }
    return out;
}

}  // namespace klipta
