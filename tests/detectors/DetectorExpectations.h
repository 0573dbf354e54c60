#pragma once

#include <cmath>
#include <sstream>
#include <string>

#include <QList>
#include <QRectF>

#include <gtest/gtest.h>

#include "core/Geometry.h"
#include "smartselection/interface/SmartSelectionCandidate.h"

namespace klipta::testexpect {

inline bool edgesWithin(const QRectF& a, const QRectF& b, double tolerance) {
    return std::abs(geom::minX(a) - geom::minX(b)) <= tolerance &&
           std::abs(geom::maxX(a) - geom::maxX(b)) <= tolerance &&
           std::abs(geom::minY(a) - geom::minY(b)) <= tolerance &&
           std::abs(geom::maxY(a) - geom::maxY(b)) <= tolerance;
}

inline std::string describe(const QList<SmartSelectionCandidate>& candidates) {
    std::ostringstream out;
    for (const SmartSelectionCandidate& c : candidates) {
        out << "\n  (" << c.rect.x() << ", " << c.rect.y() << " " << c.rect.width() << "x"
            << c.rect.height() << ") radii " << c.corners.topLeft << " " << c.corners.topRight
            << " " << c.corners.bottomLeft << " " << c.corners.bottomRight;
    }
    return out.str();
}

// The first candidate whose four edges lie within `tolerance` of `rect`'s.
inline const SmartSelectionCandidate* near(const QList<SmartSelectionCandidate>& candidates,
                                           const QRectF& rect, double tolerance = 1) {
    for (const SmartSelectionCandidate& c : candidates) {
        if (edgesWithin(c.rect, rect, tolerance)) {
            return &c;
        }
    }
    return nullptr;
}

// A candidate at `rect` (edges within 1 point) whose four radii lie within
// `radiusTolerance` of `radius`.
inline void expectCandidate(const QList<SmartSelectionCandidate>& candidates, const QRectF& rect,
                            double radius, double radiusTolerance, const std::string& what) {
    const SmartSelectionCandidate* c = near(candidates, rect);
    ASSERT_NE(c, nullptr) << what << " not among" << describe(candidates);
    EXPECT_NEAR(c->corners.topLeft, radius, radiusTolerance) << what;
    EXPECT_NEAR(c->corners.topRight, radius, radiusTolerance) << what;
    EXPECT_NEAR(c->corners.bottomLeft, radius, radiusTolerance) << what;
    EXPECT_NEAR(c->corners.bottomRight, radius, radiusTolerance) << what;
}

}  // namespace klipta::testexpect
