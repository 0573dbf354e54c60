/*
 * Builds the closed outline of a rectangle whose four corners each have their own radius. path()
 * limits the radii, walks the edges clockwise on a y-down screen from the end of the top-left arc,
 * and mirrors the finished outline when the y axis points up.
 */
#include "smartselection/interface/Corners.h"

#include <algorithm>
#include <cmath>

#include <QTransform>

#include "core/Geometry.h"

namespace klipta::smartselection {

namespace {

double clampedRadius(double radius, double limit) {
    // std::min would hand a NaN straight back, so it is caught here; an infinite radius becomes
    // the limit.
    if (std::isnan(radius) || radius < 0) {
        return 0;
    }
    return std::min(radius, limit);
}

// A quarter circle of radius `r` around `center`, from `startDegrees` turning
// clockwise on a y-down screen. Qt counts angles counter-clockwise as seen on
// screen, with 90° pointing to smaller y.
void quarterArc(QPainterPath& path, QPointF center, double r, double startDegrees) {
    path.arcTo(QRectF(center.x() - r, center.y() - r, 2 * r, 2 * r), startDegrees, -90);
}

}  // namespace

QPainterPath Corners::path(const QRectF& rect, bool yAxisDown) const {
    const double minX = geom::minX(rect);
    const double minY = geom::minY(rect);
    const double maxX = geom::maxX(rect);
    const double maxY = geom::maxY(rect);
    // Half the shorter side keeps two arcs on one edge from overlapping: in a 100 × 40 rectangle a
    // radius of 30 becomes 20.
    const double limit = 0.5 * std::min(geom::width(rect), geom::height(rect));
    const double tl = clampedRadius(topLeft, limit);
    const double tr = clampedRadius(topRight, limit);
    const double bl = clampedRadius(bottomLeft, limit);
    const double br = clampedRadius(bottomRight, limit);

    QPainterPath path;
    path.moveTo(minX + tl, minY);
    path.lineTo(maxX - tr, minY);
    if (tr > 0) {
        quarterArc(path, {maxX - tr, minY + tr}, tr, 90);
    } else {
        path.lineTo(maxX, minY);
    }
    path.lineTo(maxX, maxY - br);
    if (br > 0) {
        quarterArc(path, {maxX - br, maxY - br}, br, 0);
    } else {
        path.lineTo(maxX, maxY);
    }
    path.lineTo(minX + bl, maxY);
    if (bl > 0) {
        quarterArc(path, {minX + bl, maxY - bl}, bl, 270);
    } else {
        path.lineTo(minX, maxY);
    }
    path.lineTo(minX, minY + tl);
    if (tl > 0) {
        quarterArc(path, {minX + tl, minY + tl}, tl, 180);
    } else {
        path.lineTo(minX, minY);
    }
    path.closeSubpath();

    if (yAxisDown) {
        return path;
    }
    // Maps y to minY + maxY - y, so with y from 10 to 50 the edge at 10 moves to 50 and the bounds
    // stay the same.
    return QTransform(1, 0, 0, -1, 0, minY + maxY).map(path);
}

}  // namespace klipta::smartselection
