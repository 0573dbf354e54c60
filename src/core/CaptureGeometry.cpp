/*
 * Matches a rectangle to one display frame and places a fixed-size frame inside bounds, as pure
 * functions without shared state.
 */
#include "core/CaptureGeometry.h"

#include <algorithm>

#include "core/Geometry.h"

namespace klipta::CaptureGeometry {

std::optional<DisplayMatch> displayIndexAndClampedRect(const QRectF& rect,
                                                       const QList<QRectF>& frames,
                                                       double tolerance) {
    // Written as negated comparisons so that NaN sizes are rejected too.
    if (!(rect.width() > 0) || !(rect.height() > 0)) {
        return std::nullopt;
    }
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const QRectF& frame = frames[i];
        // The tolerance only decides the match. With a frame of 0,0 100 × 100 and tolerance 2, a
        // rectangle at -1,0 of 50 × 50 matches and is cut to 0,0 49 × 50.
        if (!geom::contains(geom::insetBy(frame, -tolerance, -tolerance), rect)) {
            continue;
        }
        const std::optional<QRectF> clamped = geom::intersection(rect, frame);
        // A rectangle lying wholly in the tolerance margin leaves no usable cut, so the search
        // goes on to the next frame.
        if (!clamped || clamped->width() < 1 || clamped->height() < 1) {
            continue;
        }
        return DisplayMatch{int(i), *clamped};
    }
    return std::nullopt;
}

QRectF fixedFrameRect(const QSizeF& size, const QPointF& center, const QRectF& bounds) {
    constexpr double minimumSide = 4;
    const double width = std::min(std::max(geom::width(bounds), minimumSide),
                                  std::max(geom::roundHalfAwayFromZero(size.width()), minimumSide));
    const double height =
        std::min(std::max(geom::height(bounds), minimumSide),
                 std::max(geom::roundHalfAwayFromZero(size.height()), minimumSide));

    double x = geom::roundHalfAwayFromZero(center.x() - width / 2);
    double y = geom::roundHalfAwayFromZero(center.y() - height / 2);
    // The near edge is applied first so that the far one wins. With bounds from 0 to 2 the width
    // is still 4, and x ends at 2 - 4 = -2.
    x = std::max(x, geom::minX(bounds));
    if (x > geom::maxX(bounds) - width) {
        x = geom::maxX(bounds) - width;
    }
    y = std::max(y, geom::minY(bounds));
    if (y > geom::maxY(bounds) - height) {
        y = geom::maxY(bounds) - height;
    }
    return QRectF(x, y, width, height);
}

}  // namespace klipta::CaptureGeometry
