/*
 * Measures the corner radii of a screen rectangle from the frozen picture, in points. The visible
 * part is cropped and turned into a raster, on which PanelRefiner works in raster pixels; its
 * radii are divided by the raster's scale on the way out. Small elements are measured whole,
 * larger ones through one patch per corner, whose four radii ShapeAuditor then judges together.
 */
#include "smartselection/detection/CornerFitting.h"

#include <algorithm>

#include "core/Geometry.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/PanelRefiner.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/detection/ShapeAuditor.h"

namespace klipta::smartselection::detection {
namespace {

constexpr double kSmallestSide = 8;
constexpr double kLargestWhole = 256;
constexpr double kPatchSide = 112;
constexpr double kContext = 2;
constexpr double kMaxRasterSide = 4096;

// A crop of the display around `area` and its raster at the crop's own
// density, with the raster pixels per point on each axis.
struct Measured {
    FrozenDisplaySnapshot crop;
    Raster raster;
    double sx;
    double sy;

    // The refiner takes a single scale, so the smaller axis density is used; the same value must
    // convert its radii back to points.
    double scale() const { return std::min(sx, sy); }
    // `area` (points) in raster pixels.
    QRectF toRaster(const QRectF& area) const {
        // The crop starts before the area because of the context: with the crop at 98, the area at
        // 100 and sx = 2, the area begins at pixel 4.
        return {(geom::minX(area) - geom::minX(crop.frame)) * sx,
                (geom::minY(area) - geom::minY(crop.frame)) * sy, geom::width(area) * sx,
                geom::height(area) * sy};
    }
};

std::optional<Measured> measure(const FrozenDisplaySnapshot& snapshot, const QRectF& area) {
    auto crop = Snapshot::crop(snapshot, area, kContext);
    if (!crop) {
        return std::nullopt;
    }
    auto raster = Raster::atNativeDensity(*crop, kMaxRasterSide);
    if (!raster) {
        return std::nullopt;
    }
    const double sx = raster->width / geom::width(crop->frame);
    const double sy = raster->height / geom::height(crop->frame);
    return Measured{std::move(*crop), std::move(*raster), sx, sy};
}

}  // namespace

Corners fittedCorners(const QRectF& rect, const FrozenDisplaySnapshot& snapshot,
                      Cancellation stop) {
    using ShapeAuditor::Role;
    const auto visible = geom::intersection(rect, snapshot.frame);
    if (!visible || geom::width(*visible) < kSmallestSide ||
        geom::height(*visible) < kSmallestSide) {
        return {};
    }
    const QRectF c = *visible;

    if (geom::width(c) <= kLargestWhole && geom::height(c) <= kLargestWhole) {
        const auto m = measure(snapshot, c);
        if (!m) {
            return {};
        }
        const double k = m->scale();
        const PanelRefiner refiner(m->raster, k);
        const Corners r = refiner.corners(m->toRaster(c), std::nullopt, Role::generic, stop);
        return {r.topLeft / k, r.topRight / k, r.bottomLeft / k, r.bottomRight / k};
    }

    // Large elements: only the corners are worth the pixels.
    const double pw = std::min(geom::width(c), kPatchSide);
    const double ph = std::min(geom::height(c), kPatchSide);
    double radii[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        // Odd i is the right side and i of 2 or more the bottom: 0 top left, 1 top right, 2 bottom
        // left, 3 bottom right. For x from 100 to 500 the right patches start at 500 - 112 = 388.
        // A side shorter than the patch is used whole.
        const QRectF patch(i % 2 == 1 ? geom::maxX(c) - pw : geom::minX(c),
                           i >= 2 ? geom::maxY(c) - ph : geom::minY(c), pw, ph);
        const auto m = measure(snapshot, patch);
        if (!m) {
            // A patch that cannot be measured leaves its radius at 0; the other corners still
            // count.
            continue;
        }
        const double k = m->scale();
        const PanelRefiner refiner(m->raster, k);
        radii[i] = refiner.cornerRadius(m->toRaster(patch), i, stop) / k;
    }
    // Radii and rectangle are both in points by now, hence the scale of 1.
    return ShapeAuditor::audit({radii[0], radii[1], radii[2], radii[3]}, c, 1, nullptr,
                               snapshot.frame, Role::generic)
        .corners;
}

}  // namespace klipta::smartselection::detection
