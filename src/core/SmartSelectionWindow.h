#pragma once

#include <cmath>

#include <QRectF>
#include <QtGlobal>

#include "core/CGGeometry.h"

namespace klipta {

// An on-screen window as smart selection sees it.
struct SmartSelectionWindow {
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
        return within(cg::minX(a), cg::minX(b)) && within(cg::minY(a), cg::minY(b)) &&
               within(cg::width(a), cg::width(b)) && within(cg::height(a), cg::height(b));
    }

    friend bool operator==(const SmartSelectionWindow& a, const SmartSelectionWindow& b) {
        return a.windowID == b.windowID && a.ownerPID == b.ownerPID && cg::equal(a.frame, b.frame);
    }
};

}  // namespace klipta
