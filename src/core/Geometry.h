#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include <QPointF>
#include <QRectF>

// Rectangle helpers with the semantics that the capture, selection and layout
// code is written against, which differ from QRectF's in a few places:
//
// - A rectangle may have a negative width or height; every edge and size is
//   read from the standardised rectangle (origin at the smaller corner).
// - There is a null rectangle (infinite origin, zero size), distinct from an
//   empty one (zero width or height somewhere finite). Disjoint rectangles
//   intersect in nothing; rectangles that only touch intersect in an empty
//   rectangle along the shared edge.
// - Point containment is half-open: the min edges are inside, the max edges
//   are not.
// - Rounding is to the nearest integer with halves away from zero.
namespace klipta::geom {

// The null rectangle: no position at all.
QRectF nullRect();
bool isNull(const QRectF& rect);
// Null, or of zero width or height.
bool isEmpty(const QRectF& rect);

// The same rectangle with a non-negative width and height. Null stays null.
QRectF standardized(const QRectF& rect);

inline double width(const QRectF& rect) {
    return std::abs(rect.width());
}
inline double height(const QRectF& rect) {
    return std::abs(rect.height());
}
inline double area(const QRectF& rect) {
    return width(rect) * height(rect);
}
inline double minX(const QRectF& rect) {
    return std::min(rect.x(), rect.x() + rect.width());
}
inline double maxX(const QRectF& rect) {
    return std::max(rect.x(), rect.x() + rect.width());
}
inline double midX(const QRectF& rect) {
    return rect.x() + rect.width() / 2;
}
inline double minY(const QRectF& rect) {
    return std::min(rect.y(), rect.y() + rect.height());
}
inline double maxY(const QRectF& rect) {
    return std::max(rect.y(), rect.y() + rect.height());
}
inline double midY(const QRectF& rect) {
    return rect.y() + rect.height() / 2;
}

// The common part of two rectangles; nothing when either is null or when they
// are disjoint. Touching rectangles give an empty rectangle on the shared edge.
std::optional<QRectF> intersection(const QRectF& a, const QRectF& b);

// True when `inner` lies wholly within `outer`, edges included. A null outer
// rectangle contains nothing; a null inner one is contained in any non-null.
bool contains(const QRectF& outer, const QRectF& inner);
// Half-open: minX <= x < maxX and minY <= y < maxY.
bool contains(const QRectF& rect, const QPointF& point);

// Moves every edge inward by dx (left and right) and dy (top and bottom);
// negative values grow the rectangle. A rectangle inset past zero width or
// height is null, and so is an inset null rectangle.
QRectF insetBy(const QRectF& rect, double dx, double dy);

// Equal positions and sizes after standardising; two null rectangles are equal.
bool equal(const QRectF& a, const QRectF& b);

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3).
inline double roundHalfAwayFromZero(double value) {
    return std::round(value);
}

}  // namespace klipta::geom
