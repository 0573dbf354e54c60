#pragma once

#include <algorithm>
#include <array>
#include <cmath>

#include <QPoint>
#include <QRectF>

#include "core/Geometry.h"

namespace klipta::smartselection::detection {

// Positions measured from one corner of a rectangle into it: inset (dx, dy)
// is x = maxX − 1 − dx at a right corner or minX + dx at a left one, and
// y = maxY − 1 − dy at a bottom corner or minY + dy at a top one. Positive
// insets move into the rectangle, negative ones out of it. Corner indices: 0
// top-left, 1 top-right, 2 bottom-left, 3 bottom-right.
class CornerInset {
public:
    CornerInset(const QRectF& rect, int corner)
        : right_(corner % 2 == 1),
          bottom_(corner >= 2),
          x_(right_ ? geom::maxX(rect) - 1 : geom::minX(rect)),
          y_(bottom_ ? geom::maxY(rect) - 1 : geom::minY(rect)) {}

    double x(double dx) const { return right_ ? x_ - dx : x_ + dx; }
    double y(double dy) const { return bottom_ ? y_ - dy : y_ + dy; }

    // The pixel at the inset, each coordinate rounded halves away from zero.
    QPoint pixel(double dx, double dy) const {
        return {static_cast<int>(std::round(x(dx))), static_cast<int>(std::round(y(dy)))};
    }
    // The same pixel moved into a width × height raster.
    QPoint clampedPixel(double dx, double dy, int width, int height) const {
        const QPoint p = pixel(dx, dy);
        return {std::clamp(p.x(), 0, width - 1), std::clamp(p.y(), 0, height - 1)};
    }

private:
    bool right_;
    bool bottom_;
    double x_;
    double y_;
};

// The 16 directions at which a corner arc is sampled, spread over the middle
// 68 % of the quarter circle so the tangent ends (which coincide with the
// straight edges) never count.
struct ArcAngle {
    double cos;
    double sin;
};

inline const std::array<ArcAngle, 16>& arcAngles() {
    static const std::array<ArcAngle, 16> angles = [] {
        std::array<ArcAngle, 16> table{};
        for (int i = 0; i < 16; ++i) {
            const double theta = ((i + 0.5) * 0.68 / 16 + 0.16) * M_PI / 2;
            table[i] = {std::cos(theta), std::sin(theta)};
        }
        return table;
    }();
    return angles;
}

}  // namespace klipta::smartselection::detection
