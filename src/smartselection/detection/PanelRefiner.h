#pragma once

#include <optional>

#include <QRectF>

#include "platform/Concurrency.h"
#include "smartselection/detection/Raster.h"
#include "smartselection/detection/ShapeAuditor.h"
#include "smartselection/interface/Corners.h"

namespace klipta::smartselection {

// Measures corner radii and panel surfaces on a raster. Rectangles and radii
// are in raster pixels; `scale` is raster pixels per point, and every pixel
// threshold is a number of points times it. The raster must outlive the
// refiner; any number of refiners may read one raster at once.
//
// The measuring calls throw Cancelled once `stop` is cancelled
// (checked at fixed points, see each call); they never fail otherwise.
class PanelRefiner {
public:
    PanelRefiner(const Raster& raster, double scale) : raster_(&raster), scale_(scale) {}

    struct Surface {
        QRectF rect;
        Corners corners;
    };

    const Raster& raster() const { return *raster_; }
    double scale() const { return scale_; }

    // The radius of corner k (0 top-left, 1 top-right, 2 bottom-left, 3
    // bottom-right), 0 when square or when no arc scores. Tries every radius
    // up to 48 points against the pixels and keeps the best scoring one.
    // Checks `stop` at every radius that is a multiple of 16.
    double cornerRadius(const QRectF& rect, int corner, Cancellation stop = {}) const;

    // The four radii, cleaned by the shape audit.
    Corners corners(const QRectF& rect, const std::optional<QRectF>& enclosingBounds,
                    ShapeAuditor::Role role, Cancellation stop = {}) const;

    // `rect` with every edge moved inward past a border line that runs along
    // it a few pixels inside (a panel's frame), with the corners measured on
    // what remains. Checks `stop` before each edge.
    Surface surface(const QRectF& rect, Cancellation stop = {}) const;

    // The depth of a border line along an edge (0 top, 1 bottom, 2 left, 3
    // right), 0 for none.
    int edgeInset(const QRectF& rect, int edge) const;

private:
    const Raster* raster_;
    double scale_;
};

}  // namespace klipta::smartselection
