#pragma once

#include <cmath>

#include <QRectF>
#include <QtGlobal>

#include "core/Geometry.h"

namespace klipta::smartselection {

// An on-screen window as smart selection sees it.
struct Window {
    quint32 windowID = 0;
    qint32 ownerPID = 0;
    // Screen space, origin top left.
    QRectF frame;

    // True when the min x, min y, width and height of `a` and `b` each differ
    // by at most `tolerance` (inclusive). A NaN difference never matches.
    static bool sameFrame(const QRectF& a, const QRectF& b, double tolerance) {
        const auto within = [tolerance](double x, double y) {
            return std::abs(x - y) <= tolerance;
        };
        return within(geom::minX(a), geom::minX(b)) && within(geom::minY(a), geom::minY(b)) &&
               within(geom::width(a), geom::width(b)) && within(geom::height(a), geom::height(b));
    }

    friend bool operator==(const Window& a, const Window& b) {
        return a.windowID == b.windowID && a.ownerPID == b.ownerPID &&
               geom::equal(a.frame, b.frame);
    }
};

}  // namespace klipta::smartselection
