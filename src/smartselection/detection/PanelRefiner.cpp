/*
 * Finds rounded corners and border lines by comparing raster pixels on either side of a supposed
 * edge. A surface measurement moves the four edges inward one after the other, then measures the
 * corners of the shrunken rectangle and hands the radii to the shape audit, which may replace
 * them. The corner search scores one radius after another and the edge search one depth after
 * another, and both keep the best. No state is kept between calls, so a result depends on the
 * arguments, the raster and the scale.
 */
#include "smartselection/detection/PanelRefiner.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/Geometry.h"
#include "smartselection/core/Providing.h"
#include "smartselection/detection/CornerGeometry.h"

namespace klipta::smartselection {
namespace {

struct ChannelDiff {
    int delta;  // the largest absolute difference of red, green, blue
    int sign;   // the sum of the signed differences, first minus second
};

// The signed sum can be 0 although the pixels differ: (10, 0, 0) against (0, 10, 0) gives delta 10
// and sign 0. Such a pair counts as a change without a direction.
inline ChannelDiff channelDiff(const std::uint8_t* p, const std::uint8_t* q) {
    const int r = p[0] - q[0];
    const int g = p[1] - q[1];
    const int b = p[2] - q[2];
    return {std::max({std::abs(r), std::abs(g), std::abs(b)}), r + g + b};
}

inline bool within(const std::uint8_t* p, const std::uint8_t* q, int limit) {
    return std::abs(p[0] - q[0]) <= limit && std::abs(p[1] - q[1]) <= limit &&
           std::abs(p[2] - q[2]) <= limit;
}

// Zero has no direction, so it agrees with nothing, not even with another zero.
inline int sameSign(int a, int b) {
    return (a > 0 && b > 0) || (a < 0 && b < 0);
}

}  // namespace

double PanelRefiner::cornerRadius(const QRectF& rect, int corner, Cancellation stop) const {
    const Raster& raster = *raster_;
    if (raster.width <= 0 || raster.height <= 0) {
        return 0;
    }
    // The search ends at 48 points or at half the shorter side, whichever is less: at scale 2 a
    // 100 × 60 rectangle is searched up to min(96, 30) = 30. Below a half side of 3 there is no
    // radius to try.
    int limit = std::max(3, static_cast<int>(48 * scale_));
    const int half = static_cast<int>(std::min(geom::width(rect), geom::height(rect)) / 2);
    if (half < 3) {
        return 0;
    }
    limit = std::min(limit, half);

    const detection::CornerInset inset(rect, corner);
    // Offsets count inward from the corner along both edges, so one set of formulas serves all
    // four corners. Samples are clamped to the raster, which is why an empty raster has to be
    // turned away first.
    const auto pixel = [&](double dx, double dy) {
        const QPoint p = inset.clampedPixel(dx, dy, raster.width, raster.height);
        return raster.pixel(p.x(), p.y());
    };

    // A corner whose tip matches both edges near and far is square.
    const double d = 2 * scale_ >= 2 ? std::min(2 * scale_, double(limit)) : 2.0;
    const std::uint8_t* tip = pixel(0, 0);
    if (within(tip, pixel(d, 0), 3) && within(tip, pixel(0, d), 3) &&
        within(tip, pixel(limit, 0), 3) && within(tip, pixel(0, limit), 3)) {
        return 0;
    }

    // With scale 2 the side samples lie 3 pixels from the arc, the close pair 1.5 and the deep one
    // 3.75. The lower bounds keep the samples apart at small scales.
    const double band = std::max(1.5 * scale_, 1.5);
    const double step = std::max(0.75 * scale_, 1.0);
    const double deep = 2.5 * step;
    double bestScore = 0;
    int bestRadius = 0;
    for (int r = 3; r <= limit; ++r) {
        if (r % 16 == 0) {
            throwIfStopped(stop);
        }
        int hits = 0;
        int positive = 0;
        int negative = 0;
        double sum = 0;
        for (const detection::ArcAngle& angle : detection::arcAngles()) {
            // The arc's centre lies r inward from both edges. For r = 10 and an angle with cosine
            // 0.6 and sine 0.8 the point is (3.5, 1.5), and a positive distance moves from there
            // towards the centre.
            const double ox = (1 - angle.cos) * r - 0.5;
            const double oy = (1 - angle.sin) * r - 0.5;
            const auto along = [&](double distance) {
                return pixel(ox + distance * angle.cos, oy + distance * angle.sin);
            };
            const std::uint8_t* outside = along(-band);
            const std::uint8_t* onArc = along(0);
            const std::uint8_t* inside = along(band);
            const ChannelDiff e1 = channelDiff(inside, outside);
            const ChannelDiff e2 = channelDiff(onArc, outside);
            // High only if the arc pixel differs from both sides, as on a thin outline. This
            // catches a border whose inside and outside have the same colour, where e1 is near 0.
            const int m = std::min(channelDiff(onArc, inside).delta, e2.delta);
            if (std::max(m, e1.delta) < 4) {
                continue;
            }
            const std::uint8_t* before = along(-step);
            const std::uint8_t* after = along(step);
            const std::uint8_t* deepInside = along(deep);
            const int strength = std::max(channelDiff(after, before).delta, m);
            // The direction comes from whichever signal is stronger: the line against the outside,
            // or the inside against the outside.
            const int polarity = e1.delta < m ? e2.sign : e1.sign;
            // A change that keeps going deeper inside is a gradient, not an edge.
            const ChannelDiff inner = channelDiff(deepInside, after);
            const int net = strength - (sameSign(polarity, inner.sign) ? inner.delta : 0);
            if (net < 4) {
                continue;
            }
            ++hits;
            if (polarity > 0) {
                ++positive;
            } else if (polarity < 0) {
                ++negative;
            }
            sum += std::min(net, 128) / 128.0;
        }
        // Nearly all samples must see an edge and agree on its direction, so scattered texture
        // does not pass for an arc.
        if (hits >= 13 && std::max(positive, negative) >= 12) {
            // Hits dominate, as contrast adds at most a quarter per hit. Still, 14 hits at full
            // contrast (3.5 + 14 = 17.5) beat 16 hits with a net of 32 (1 + 16 = 17). On equal
            // scores the smaller radius stays.
            const double score = sum / 4 + hits;
            if (score > bestScore) {
                bestScore = score;
                bestRadius = r;
            }
        }
    }
    return bestRadius;
}

Corners PanelRefiner::corners(const QRectF& rect, const std::optional<QRectF>& enclosingBounds,
                              ShapeAuditor::Role role, Cancellation stop) const {
    const Corners measured{cornerRadius(rect, 0, stop), cornerRadius(rect, 1, stop),
                           cornerRadius(rect, 2, stop), cornerRadius(rect, 3, stop)};
    return ShapeAuditor::audit(measured, rect, scale_, raster_, enclosingBounds, role).corners;
}

// Each edge is measured on the rectangle already shortened by the ones before it, so the order
// top, bottom, left, right affects the result. The audit gets no enclosing bounds here, hence no
// side counts as flush and a single rounded corner comes back square.
PanelRefiner::Surface PanelRefiner::surface(const QRectF& rect, Cancellation stop) const {
    QRectF shrunk = geom::standardized(rect);
    for (int edge = 0; edge < 4; ++edge) {
        throwIfStopped(stop);
        const int inset = edgeInset(shrunk, edge);
        switch (edge) {
            case 0:
                shrunk.setY(shrunk.y() + inset);  // keeps the bottom edge
                break;
            case 1:
                shrunk.setHeight(shrunk.height() - inset);
                break;
            case 2:
                shrunk.setX(shrunk.x() + inset);  // keeps the right edge
                break;
            default:
                shrunk.setWidth(shrunk.width() - inset);
                break;
        }
    }
    return {shrunk, corners(shrunk, std::nullopt, ShapeAuditor::Role::generic, stop)};
}

// Walks inward from the edge and compares each row or column of pixels with the one before it. The
// result is the first depth beyond the strongest step that runs along nearly the whole edge.
int PanelRefiner::edgeInset(const QRectF& rect, int edge) const {
    const Raster& raster = *raster_;
    const bool horizontal = edge <= 1;
    const int along = static_cast<int>(horizontal ? geom::width(rect) : geom::height(rect));
    const int across = static_cast<int>(horizontal ? geom::height(rect) : geom::width(rect));
    const int maxDepth = std::min(across / 12, std::max(static_cast<int>(16 * scale_), 2));
    // The ends are left out so that rounded corners do not disturb the samples. At scale 2 an edge
    // 600 long and 240 across gets a margin of min(50, 16) = 16, a span of 568 and a maximum depth
    // of min(20, 32) = 20.
    int margin = along / 12;
    const int marginLimit = static_cast<int>(8 * scale_);
    if (marginLimit >= 3) {
        margin = std::min(margin, marginLimit);
    } else if (along > 47) {
        margin = 3;
    }
    if (across < 12) {
        return 0;
    }
    // A span of at least 16 also keeps n - 1 below from being zero.
    const int span = along - 2 * margin;
    if (span < 16) {
        return 0;
    }
    const int n = std::min(span, 64);

    const int minX = static_cast<int>(geom::minX(rect));
    const int minY = static_cast<int>(geom::minY(rect));
    const int maxX = static_cast<int>(geom::maxX(rect));
    const int maxY = static_cast<int>(geom::maxY(rect));
    const auto point = [&](int t, int depth) -> QPoint {
        switch (edge) {
            case 0:
                return {minX + t, minY + depth};
            case 1:
                // The maximum coordinates are exclusive, so the last pixel inside lies one before
                // them.
                return {minX + t, maxY - 1 - depth};
            case 2:
                return {minX + depth, minY + t};
            default:
                return {maxX - 1 - depth, minY + t};
        }
    };

    int bestDepth = 0;
    long bestSum = 0;
    for (int depth = 1; depth <= maxDepth; ++depth) {
        int edges = 0;
        int likeOutside = 0;
        int positive = 0;
        int negative = 0;
        long sum = 0;
        for (int j = 0; j < n; ++j) {
            const int t = margin + j * (span - 1) / (n - 1);
            const QPoint pa = point(t, depth - 1);
            const QPoint pb = point(t, depth);
            // A rectangle that strays past the raster (a caller's rounding
            // slip) has no pixels there: those samples count as no edge.
            if (!raster.contains(pa.x(), pa.y()) || !raster.contains(pb.x(), pb.y())) {
                continue;
            }
            const std::uint8_t* a = raster.pixel(pa.x(), pa.y());
            const std::uint8_t* b = raster.pixel(pb.x(), pb.y());
            const int delta = channelDiff(b, a).delta;
            if (delta < 3) {
                continue;
            }
            ++edges;
            sum += delta;
            const QPoint po = point(t, -1);
            if (raster.contains(po.x(), po.y()) && within(raster.pixel(po.x(), po.y()), b, 3)) {
                ++likeOutside;
            }
            const int s = (b[0] + b[1] + b[2]) - (a[0] + a[1] + a[2]);
            if (s > 0) {
                ++positive;
            } else if (s < 0) {
                ++negative;
            }
        }
        const double count = n;
        // Skipped samples still count in n. With 64 samples, 61 must show a step, 61 must share
        // its direction, and at most 54 may return to the colour just outside the rectangle.
        const bool qualifies = edges / count >= 0.95 &&
                               std::max(positive, negative) / count >= 0.95 &&
                               likeOutside / count < 0.85;
        // On equal sums the shallower depth stays.
        if (qualifies && sum > bestSum) {
            bestSum = sum;
            bestDepth = depth;
        }
    }
    return bestDepth;
}

}  // namespace klipta::smartselection
