#pragma once

#include <cmath>

#include <QRectF>

#include "core/CGGeometry.h"

namespace klipta::SmartSelectionWindowOutline {

// Which corners of a rectangle coincide with the same corners of a window
// frame: both edges meeting at the corner within the tolerance. Order:
// top-left, top-right, bottom-left, bottom-right (y grows downward).
struct SharedCorners {
    bool topLeft = false;
    bool topRight = false;
    bool bottomLeft = false;
    bool bottomRight = false;

    bool any() const { return topLeft || topRight || bottomLeft || bottomRight; }
    friend bool operator==(const SharedCorners&, const SharedCorners&) = default;
};

inline SharedCorners sharedCorners(const QRectF& rect, const QRectF& windowFrame,
                                   double tolerance) {
    auto near = [tolerance](double a, double b) { return std::abs(a - b) <= tolerance; };
    const bool left = near(cg::minX(rect), cg::minX(windowFrame));
    const bool right = near(cg::maxX(rect), cg::maxX(windowFrame));
    const bool top = near(cg::minY(rect), cg::minY(windowFrame));
    const bool bottom = near(cg::maxY(rect), cg::maxY(windowFrame));
    return {left && top, right && top, left && bottom, right && bottom};
}

}  // namespace klipta::SmartSelectionWindowOutline
