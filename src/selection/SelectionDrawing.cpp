/*
 * Computes the label texts and the geometry for drawing a selection: pixel-aligned rectangles,
 * corner arm lengths, crosshair and badge positions, and moved frames. The functions hold no state
 * and depend on their arguments alone, so they can be called in any order. Where a scale is taken,
 * positions are rounded to multiples of 1/scale.
 */
#include "selection/SelectionDrawing.h"

#include <algorithm>
#include <cmath>

#include "core/Geometry.h"

namespace klipta::selectiondrawing {

namespace {

constexpr double kBadgePadding = 16;
constexpr double kBadgeEdge = 12;

// Going through an integer drops the decimals and also the sign of a rounded -0.4, which gives
// "0".
QString whole(double value) {
    return QString::number(static_cast<qint64>(std::round(value)));
}

// At scale 2, 10.3 becomes 20.6, then 21, then 10.5. The scale must not be zero; callers
// substitute 1.
double snap(double value, double scale) {
    return std::round(value * scale) / scale;
}

}  // namespace

QString sizeText(const QSizeF& size) {
    return whole(size.width()) + QStringLiteral(" × ") + whole(size.height());
}

QString coordinateText(const QPointF& point) {
    return whole(point.x()) + QStringLiteral(", ") + whole(point.y());
}

std::optional<QRectF> snappedSelection(const QRectF& rect, const QRectF& bounds, double scale) {
    const std::optional<QRectF> inside = geom::intersection(rect, bounds);
    if (!inside) {
        return std::nullopt;
    }
    const double s = scale > 0 ? scale : 1;
    const double minX = snap(geom::minX(*inside), s);
    const double minY = snap(geom::minY(*inside), s);
    // Both edges can round to the same position; the minimum of 1/s then keeps the selection one
    // pixel wide.
    const double width = std::max(snap(geom::maxX(*inside), s) - minX, 1 / s);
    const double height = std::max(snap(geom::maxY(*inside), s) - minY, 1 / s);
    return QRectF(minX, minY, width, height);
}

// 22% of the shorter side, held between 6 and 14: a side of 50 gives 11, 20 gives 6 and 100 gives
// 14.
double viewfinderArmLength(const QRectF& rect) {
    const double arm = 0.22 * std::min(geom::width(rect), geom::height(rect));
    return arm < 6 ? 6 : std::min(arm, 14.0);
}

QPointF crosshairPosition(const QPointF& point, double scale) {
    const double s = scale > 0 ? scale : 1;
    // The half-pixel offset puts the line on a pixel's centre instead of the border between two:
    // at scale 2, 10.3 gives 10.75.
    return {snap(point.x(), s) + 0.5 / s, snap(point.y(), s) + 0.5 / s};
}

// Only the size of `bounds` is used, so `pointer` must be relative to its top left corner.
QRectF badgeRect(const QPointF& pointer, const QSizeF& textSize, const QRectF& bounds) {
    const double width = textSize.width() + 16;
    const double height = textSize.height() + 8;
    double x = pointer.x() + kBadgePadding;
    // Flips to the pointer's other side near the edge: with bounds 800 wide and a badge of 76, a
    // pointer at 700 would end at 792, past 788, so x becomes 608.
    if (x + width > bounds.width() - kBadgeEdge) {
        x = pointer.x() - width - kBadgePadding;
    }
    double y = pointer.y() + kBadgePadding;
    if (y + height > bounds.height() - kBadgeEdge) {
        y = pointer.y() - height - kBadgePadding;
    }
    return {x, y, width, height};
}

QRectF nudgedFrame(const QRectF& frame, double dx, double dy, const QRectF& bounds) {
    // Shrinking first keeps the upper limits below from falling under the lower ones.
    const double width = std::min(frame.width(), bounds.width());
    const double height = std::min(frame.height(), bounds.height());
    double x = std::round(frame.x() + dx);
    double y = std::round(frame.y() + dy);
    // Clamping after rounding lets the frame sit flush against a fractional edge.
    x = std::min(std::max(x, geom::minX(bounds)), geom::maxX(bounds) - width);
    y = std::min(std::max(y, geom::minY(bounds)), geom::maxY(bounds) - height);
    return {x, y, width, height};
}

}  // namespace klipta::selectiondrawing
