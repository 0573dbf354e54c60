#pragma once

#include <cmath>

#include <QImage>
#include <QRectF>

#include "core/Geometry.h"
#include "smartselection/interface/Corners.h"

namespace klipta::smartselection::WindowOutline {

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
    const bool left = near(geom::minX(rect), geom::minX(windowFrame));
    const bool right = near(geom::maxX(rect), geom::maxX(windowFrame));
    const bool top = near(geom::minY(rect), geom::minY(windowFrame));
    const bool bottom = near(geom::maxY(rect), geom::maxY(windowFrame));
    return {left && top, right && top, left && bottom, right && bottom};
}

// The four corner radii, in points, of the window captured alone in `image`
// at `scale` pixels per point, read where the outline crosses each corner's
// diagonal at half alpha (at most 64 points in, and half the shorter side at
// most); a circular corner of radius r crosses it r × (1 − 1/√2) in. A
// corner whose corner pixel is opaque, or that cannot be measured, is 0; a
// bad scale or an image under 8 pixels on its shorter side gives all 0.
Corners corners(const QImage& image, double scale);

// Whether `image` can show a window's outline at all: it has an alpha
// channel and at least one of its corner pixels is not fully opaque. A
// window without alpha (every window on a desktop without a compositing
// manager) comes back opaque to its corners, which says nothing about its
// shape.
bool carriesOutline(const QImage& image);

}  // namespace klipta::smartselection::WindowOutline
