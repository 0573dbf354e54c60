#pragma once

#include <QPainterPath>
#include <QRectF>

namespace klipta::smartselection {

// The four corner radii of a selectable component, in points (or in the units
// of the rectangle they are applied to). 0 is a square corner. "Top" is the
// minY side and "left" the minX side. Wherever corners are listed or indexed
// the order is the field order: top-left, top-right, bottom-left, bottom-right.
struct Corners {
    double topLeft = 0;
    double topRight = 0;
    double bottomLeft = 0;
    double bottomRight = 0;

    // The closed outline of `rect` with these corners rounded. Radii are
    // clamped to 0 … half the shorter side (negative or NaN radii are square).
    // With `yAxisDown` the path is in the rectangle's own y-down space, so
    // `topLeft` rounds (minX, minY); otherwise it is mirrored about the
    // rectangle's horizontal centre line for y-up drawing, so that `topLeft`
    // rounds (minX, maxY).
    QPainterPath path(const QRectF& rect, bool yAxisDown) const;

    friend bool operator==(const Corners&, const Corners&) = default;
};

}  // namespace klipta::smartselection
