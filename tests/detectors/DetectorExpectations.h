/*
 * Helpers for tests that compare detector candidates with expected rectangles and corner radii.
 * expectCandidate looks a rectangle up through near, which compares edges with edgesWithin, and
 * then checks the four radii. When nothing matches, describe lists every candidate in the failure
 * message.
 */
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <QList>
#include <QRectF>

#include <gtest/gtest.h>

#include "core/Geometry.h"
#include "smartselection/interface/Candidate.h"

namespace klipta::testexpect {

inline bool edgesWithin(const QRectF& a, const QRectF& b, double tolerance) {
    // Each edge is compared by itself and the limit is inclusive: at tolerance 1, a span of 10 to
    // 110 matches 11 to 109, though the widths differ by 2.
    return std::abs(geom::minX(a) - geom::minX(b)) <= tolerance &&
           std::abs(geom::maxX(a) - geom::maxX(b)) <= tolerance &&
           std::abs(geom::minY(a) - geom::minY(b)) <= tolerance &&
           std::abs(geom::maxY(a) - geom::maxY(b)) <= tolerance;
}

inline std::string describe(const QList<smartselection::Candidate>& candidates) {
    std::ostringstream out;
    for (const smartselection::Candidate& c : candidates) {
        out << "\n  (" << c.rect.x() << ", " << c.rect.y() << " " << c.rect.width() << "x"
            << c.rect.height() << ") radii " << c.corners.topLeft << " " << c.corners.topRight
            << " " << c.corners.bottomLeft << " " << c.corners.bottomRight;
    }
    return out.str();
}

// The candidates' rectangles, in order.
inline std::vector<QRectF> rectsOf(const QList<smartselection::Candidate>& candidates) {
    std::vector<QRectF> out;
    for (const smartselection::Candidate& c : candidates) {
        out.push_back(c.rect);
    }
    return out;
}

// The first candidate whose four edges lie within `tolerance` of `rect`'s.
inline const smartselection::Candidate* near(const QList<smartselection::Candidate>& candidates,
                                             const QRectF& rect, double tolerance = 1) {
    for (const smartselection::Candidate& c : candidates) {
        if (edgesWithin(c.rect, rect, tolerance)) {
            // Points into the caller's list, so it is valid only while that list lives unchanged.
            // The first match wins, even if a later one is closer.
            return &c;
        }
    }
    return nullptr;
}

// A candidate at `rect` (edges within 1 point) whose four radii lie within
// `radiusTolerance` of `radius`.
inline void expectCandidate(const QList<smartselection::Candidate>& candidates, const QRectF& rect,
                            double radius, double radiusTolerance, const std::string& what) {
    const smartselection::Candidate* c = near(candidates, rect);
    // A fatal assertion leaves only this function, which must therefore return void; it keeps the
    // null pointer from being read below, and the calling test goes on.
    ASSERT_NE(c, nullptr) << what << " not among" << describe(candidates);
    EXPECT_NEAR(c->corners.topLeft, radius, radiusTolerance) << what;
    EXPECT_NEAR(c->corners.topRight, radius, radiusTolerance) << what;
    EXPECT_NEAR(c->corners.bottomLeft, radius, radiusTolerance) << what;
    EXPECT_NEAR(c->corners.bottomRight, radius, radiusTolerance) << what;
}

}  // namespace klipta::testexpect
