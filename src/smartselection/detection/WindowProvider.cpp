/*
 * Turns the windows of a request into candidates, in the request's order. For each window,
 * candidates() first checks that the scope and a single snapshot contain it, then takes the corner
 * radii from one of two sources: the window's own outline image if usableOutline() accepts it, or
 * else measuredCorners(), which samples the frozen snapshot. Either result goes through
 * ShapeAuditor before it is stored. Both the window loop and the corner loop begin each round with
 * a stop check.
 */
#include "smartselection/detection/WindowProvider.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Geometry.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/PanelRefiner.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/detection/ShapeAuditor.h"
#include "smartselection/interface/WindowOutline.h"

namespace klipta::smartselection {

namespace {

// The largest area measured at each window corner.
constexpr double kCornerSample = 144;
constexpr double kRasterLongestSide = 4096;

// The window's outline image when it fits the frame at its scale within 2
// pixels and shows the window's shape at all.
const WindowOutlineImage* usableOutline(const Request& request, const Window& window) {
    const auto found = request.windowOutlines.constFind(window.windowID);
    if (found == request.windowOutlines.constEnd()) {
        return nullptr;
    }
    const WindowOutlineImage& outline = *found;
    // At scale 2, an 800-point-wide window accepts images from 1598 to 1602 pixels wide. The scale
    // is tested for itself because a NaN would make both size comparisons false and let the image
    // through.
    if (!std::isfinite(outline.scale) || outline.scale <= 0 ||
        std::abs(outline.image.width() - geom::width(window.frame) * outline.scale) > 2 ||
        std::abs(outline.image.height() - geom::height(window.frame) * outline.scale) > 2 ||
        !WindowOutline::carriesOutline(outline.image)) {
        return nullptr;
    }
    return &outline;
}

}  // namespace

Corners WindowProvider::measuredCorners(const QRectF& frame, const FrozenDisplaySnapshot& snapshot,
                                        Cancellation stop) {
    const double sampleWidth = std::min(geom::width(frame), kCornerSample);
    const double sampleHeight = std::min(geom::height(frame), kCornerSample);
    double radii[4] = {0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        throwIfStopped(stop);
        // Odd k takes the side at maximum x and k < 2 the edge at minimum y, so k = 2 samples
        // minimum x and maximum y.
        const QRectF sample(k % 2 == 0 ? geom::minX(frame) : geom::maxX(frame) - sampleWidth,
                            k < 2 ? geom::minY(frame) : geom::maxY(frame) - sampleHeight,
                            sampleWidth, sampleHeight);
        const auto cut = Snapshot::crop(snapshot, sample, 0);
        if (!cut) {
            continue;
        }
        const auto raster = Raster::atNativeDensity(*cut, kRasterLongestSide);
        if (!raster) {
            continue;
        }
        // Pixels per point, taken from the cut's own frame: 288 pixels over 144 points give 2, and
        // a radius of 20 pixels is stored as 10 points.
        const double scale = raster->width / geom::width(cut->frame);
        const PanelRefiner refiner(*raster, scale);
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
    // Zero stands for a square corner and for an unmeasured one alike. Radii 8, 0, 12, 10 fill the
    // gap with 10; with only two, say 8 and 12, index 1 is the larger, 12. A single rounded corner
    // changes nothing, as index 1 would not exist.
    if (positive.size() == 2 || positive.size() == 3) {
        std::sort(positive.begin(), positive.end());
        for (double& r : radii) {
            if (r == 0) {
                r = positive[1];
            }
        }
    }
    return {radii[0], radii[1], radii[2], radii[3]};
}

QList<Candidate> WindowProvider::candidates(const Request& request, Cancellation stop) {
    QList<Candidate> out;
    for (const Window& window : request.windows) {
        throwIfStopped(stop);
        if (!geom::contains(request.scope, window.frame)) {
            continue;
        }
        const auto snapshot =
            std::find_if(request.snapshots.begin(), request.snapshots.end(),
                         [&](const auto& s) { return geom::contains(s.frame, window.frame); });
        if (snapshot == request.snapshots.end()) {
            continue;
        }
        const WindowOutlineImage* outline = usableOutline(request, window);
        const Corners radii = outline ? WindowOutline::corners(outline->image, outline->scale)
                                      : measuredCorners(window.frame, *snapshot, stop);
        Candidate candidate;
        candidate.rect = window.frame;
        candidate.corners = ShapeAuditor::audit(radii, window.frame, 1.0, nullptr, std::nullopt,
                                                ShapeAuditor::Role::window)
                                .corners;
        candidate.confidence = 1.0;
        candidate.source = Candidate::Source::window;
        candidate.nativeWindow = window;
        out.append(candidate);
    }
    return out;
}

}  // namespace klipta::smartselection
