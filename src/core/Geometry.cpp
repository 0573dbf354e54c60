/*
 * Implements the larger rectangle operations on the header's edge helpers, so a negative width or
 * height reads as its standardised form. Null is recognised by an infinite origin and handled
 * before any edge arithmetic.
 */
#include "core/Geometry.h"

#include <algorithm>
#include <limits>

namespace klipta::geom {

namespace {

bool hasNaN(const QRectF& r) {
    return std::isnan(r.x()) || std::isnan(r.y()) || std::isnan(r.width()) ||
           std::isnan(r.height());
}

}  // namespace

QRectF nullRect() {
    constexpr double inf = std::numeric_limits<double>::infinity();
    return QRectF(inf, inf, 0, 0);
}

// One infinite coordinate is enough, and the size is not looked at.
bool isNull(const QRectF& rect) {
    return std::isinf(rect.x()) || std::isinf(rect.y());
}

bool isEmpty(const QRectF& rect) {
    return isNull(rect) || rect.width() == 0 || rect.height() == 0;
}

QRectF standardized(const QRectF& rect) {
    if (isNull(rect)) {
        return nullRect();
    }
    return QRectF(minX(rect), minY(rect), width(rect), height(rect));
}

std::optional<QRectF> intersection(const QRectF& a, const QRectF& b) {
    // NaN is refused here because every comparison with it is false, so the disjoint test below
    // could let it through.
    if (isNull(a) || isNull(b) || hasNaN(a) || hasNaN(b)) {
        return std::nullopt;
    }
    const double left = std::max(minX(a), minX(b));
    const double right = std::min(maxX(a), maxX(b));
    const double top = std::max(minY(a), minY(b));
    const double bottom = std::min(maxY(a), maxY(b));
    // Strict comparisons keep touching rectangles: spans 0 to 10 and 10 to 20 give left = right =
    // 10, a width of 0.
    if (left > right || top > bottom) {
        return std::nullopt;
    }
    return QRectF(left, top, right - left, bottom - top);
}

bool contains(const QRectF& outer, const QRectF& inner) {
    if (isNull(outer)) {
        return false;
    }
    if (isNull(inner)) {
        return true;
    }
    return minX(outer) <= minX(inner) && maxX(inner) <= maxX(outer) && minY(outer) <= minY(inner) &&
           maxY(inner) <= maxY(outer);
}

bool contains(const QRectF& rect, const QPointF& point) {
    if (isNull(rect)) {
        return false;
    }
    return minX(rect) <= point.x() && point.x() < maxX(rect) && minY(rect) <= point.y() &&
           point.y() < maxY(rect);
}

QRectF insetBy(const QRectF& rect, double dx, double dy) {
    if (isNull(rect)) {
        return nullRect();
    }
    const QRectF r = standardized(rect);
    const double w = r.width() - 2 * dx;
    const double h = r.height() - 2 * dy;
    // Written as negations so that a NaN size also ends as null. Width 10 inset by 5 leaves 0 and
    // is kept; inset by 6 it gives -2 and becomes null.
    if (!(w >= 0) || !(h >= 0)) {
        return nullRect();
    }
    return QRectF(r.x() + dx, r.y() + dy, w, h);
}

bool equal(const QRectF& a, const QRectF& b) {
    if (isNull(a) || isNull(b)) {
        return isNull(a) && isNull(b);
    }
    // Compared exactly, without a tolerance.
    const QRectF sa = standardized(a);
    const QRectF sb = standardized(b);
    return sa.x() == sb.x() && sa.y() == sb.y() && sa.width() == sb.width() &&
           sa.height() == sb.height();
}

}  // namespace klipta::geom
