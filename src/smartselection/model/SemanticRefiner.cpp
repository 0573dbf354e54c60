/*
 * Fits a proposed box to captured pixels by two strategies, snapping its sides to straight edges
 * or wrapping it around content on a uniform background. A proposal is first clipped to the scope
 * and the snapshot, and its kind then decides which strategy runs and whether the other follows.
 * Both strategies pick a raster, convert the box from screen points to raster pixels, measure
 * there and convert the result back. Either may return nothing at many points, which means that
 * the pixels do not support the box and is not an error. The functions keep no state between
 * calls: what they share is the read-only configuration and the raster passed along.
 */
#include "smartselection/model/SemanticRefiner.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/Geometry.h"
#include "smartselection/core/Providing.h"
#include "smartselection/core/Snapshot.h"
#include "smartselection/detection/PanelRefiner.h"

namespace klipta::smartselection {

namespace {

// Halves round away from zero, so 2.5 becomes 3 and -2.5 becomes -3.
int nearest(double value) {
    return static_cast<int>(std::round(value));
}

// `value`, or `replacement` when it is below `limit`.
int raisedWhenBelow(int value, int replacement, int limit) {
    // The callers pass a replacement one less than the limit, which makes this a lower bound: with
    // 2 and 3, the values 0, 1 and 2 give 2, while 3 stays 3.
    return value < limit ? replacement : value;
}

// A missing rectangle counts as too small, so callers may dereference the optional once this
// returns false. A side of exactly the minimum passes.
bool tooSmall(const std::optional<QRectF>& rect, double minimumWidth, double minimumHeight) {
    return !rect || geom::width(*rect) < minimumWidth || geom::height(*rect) < minimumHeight;
}

std::optional<QRectF> intersect(const QRectF& a, const QRectF& b) {
    return geom::intersection(a, b);
}
// Lets intersections be chained: once one of them is empty, the emptiness passes through to the
// end.
std::optional<QRectF> intersect(const std::optional<QRectF>& a, const QRectF& b) {
    return a ? geom::intersection(*a, b) : std::nullopt;
}

// The result also takes in any gap between the two rectangles.
QRectF united(const QRectF& a, const QRectF& b) {
    const double x0 = std::min(geom::minX(a), geom::minX(b));
    const double y0 = std::min(geom::minY(a), geom::minY(b));
    const double x1 = std::max(geom::maxX(a), geom::maxX(b));
    const double y1 = std::max(geom::maxY(a), geom::maxY(b));
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

// The largest channel difference and the signed channel sum of a − b.
int largestDifference(const std::uint8_t* a, const std::uint8_t* b) {
    // The bytes are promoted to int before the subtraction, so a negative difference does not wrap
    // around.
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}
// Positive when a is brighter in total. Opposite channel changes cancel out: differences of +10,
// -10 and 0 give 0, although the largest difference is 10.
int signedSum(const std::uint8_t* a, const std::uint8_t* b) {
    return (a[0] - b[0]) + (a[1] - b[1]) + (a[2] - b[2]);
}

// The raster a strategy measures on, with the screen rectangle it covers.
struct WorkingRaster {
    // Either this raster is held here or the pointer below is set. The pointer only borrows, so
    // the caller's raster must outlive this object.
    std::optional<Raster> owned;
    const Raster* shared = nullptr;
    QRectF frame;
    // Raster pixels per screen point, kept separately for each axis.
    double sx = 1;
    double sy = 1;

    const Raster& raster() const { return owned ? *owned : *shared; }

    // With a frame starting at x = 100 and sx = 2, a rectangle at x = 110 with width 50 lands at
    // pixel 20 with width 100. Nothing is rounded or clipped here.
    QRectF toRaster(const QRectF& rect) const {
        return QRectF((geom::minX(rect) - geom::minX(frame)) * sx,
                      (geom::minY(rect) - geom::minY(frame)) * sy, geom::width(rect) * sx,
                      geom::height(rect) * sy);
    }
    QRectF toScreen(const QRectF& rect) const {
        return QRectF(geom::minX(frame) + geom::minX(rect) / sx,
                      geom::minY(frame) + geom::minY(rect) / sy, geom::width(rect) / sx,
                      geom::height(rect) / sy);
    }
};

// The shared raster when it covers `clipped` grown by `margin` within the
// scope; otherwise the snapshot cropped to that area at its own density
// (at most 4096 pixels on the long side). Nothing when no crop results.
std::optional<WorkingRaster> workingRaster(const QRectF& clipped, double margin,
                                           const FrozenDisplaySnapshot& snapshot,
                                           const QRectF& scope, const Raster* sharedRaster,
                                           const std::optional<QRectF>& sharedRasterFrame) {
    WorkingRaster working;
    if (sharedRaster && sharedRasterFrame) {
        const QRectF needed =
            intersect(geom::insetBy(clipped, -margin, -margin), scope).value_or(geom::nullRect());
        // The grown area is cut to the scope first, so a shared raster that ends at the scope's
        // border can still be used.
        if (geom::contains(*sharedRasterFrame, needed)) {
            working.shared = sharedRaster;
            working.frame = *sharedRasterFrame;
        }
    }
    if (!working.shared) {
        const auto crop = Snapshot::crop(snapshot, clipped, margin);
        if (!crop) {
            return std::nullopt;
        }
        working.owned = Raster::atNativeDensity(*crop, 4096);
        if (!working.owned) {
            // A crop exists but no raster could be made of it. This is reported as an error,
            // unlike the missing crop above, which merely gives no result.
            throw CaptureError(QStringLiteral("无法分析智能选区画面。"));
        }
        // The frame of the crop itself is stored, since the pixels cover that area and not
        // necessarily the one asked for.
        working.frame = crop->frame;
    }
    // Derived from the raster's real size, so a crop reduced to the 4096 pixel limit still
    // converts correctly. For example, 800 pixels over 400 points give 2.
    working.sx = working.raster().width / geom::width(working.frame);
    working.sy = working.raster().height / geom::height(working.frame);
    return working;
}

}  // namespace

SemanticRefiner::SemanticRefiner() : configuration_(Configuration{}) {
}

std::optional<RefinedProposal> SemanticRefiner::refine(
    const SemanticProposal& proposal, const FrozenDisplaySnapshot& snapshot, const QRectF& scope,
    const QList<Candidate>& seeds, const std::optional<QString>& providerID,
    const Raster* sharedRaster, const std::optional<QRectF>& sharedRasterFrame,
    Cancellation stop) const {
    // From here on the clipped box stands for the proposal: sizes, shifts and area ratios are
    // measured against it.
    const auto clipped = intersect(intersect(proposal.rect, scope), snapshot.frame);
    if (tooSmall(clipped, 16, 16)) {
        return std::nullopt;
    }
    using Kind = SemanticProposal::Kind;
    switch (proposal.kind) {
        case Kind::container:
            return snapContainer(proposal, *clipped, snapshot, scope, providerID, sharedRaster,
                                 sharedRasterFrame, stop);
        case Kind::content:
            return aggregateContent(proposal, *clipped, snapshot, scope, seeds, providerID,
                                    sharedRaster, sharedRasterFrame);
        case Kind::mixed:
            break;
    }
    // Aggregation further down starts again from the clipped box, not from this result, so a poor
    // snap cannot distort it.
    auto snapped = snapContainer(proposal, *clipped, snapshot, scope, providerID, sharedRaster,
                                 sharedRasterFrame, stop);
    if (snapped && snapped->snappedEdgeCount > 3) {
        return snapped;
    }
    if (auto aggregated = aggregateContent(proposal, *clipped, snapshot, scope, seeds, providerID,
                                           sharedRaster, sharedRasterFrame)) {
        return aggregated;
    }
    // What is left here is a snap with three edges, or nothing.
    return snapped;
}

std::optional<RefinedProposal> SemanticRefiner::snapContainer(
    const SemanticProposal& proposal, const QRectF& clipped, const FrozenDisplaySnapshot& snapshot,
    const QRectF& scope, const std::optional<QString>& providerID, const Raster* sharedRaster,
    const std::optional<QRectF>& sharedRasterFrame, Cancellation stop) const {
    const double radius = configuration_.maxEdgeSearchRadius;
    // With the default radius of 16, the 5% share takes over above a width of 320 and reaches the
    // ceiling of 26 at 520.
    const double capX = std::min(26.0, std::max(radius, 0.05 * geom::width(clipped)));
    const double capY = std::min(26.0, std::max(radius, 0.05 * geom::height(clipped)));
    // On a small box the reach is limited to 28% of the side, so that opposite edges do not search
    // across each other: a width of 40 gives 11.2 points. The two reaches together stay below 56%
    // of the side.
    const double radX = std::min(0.28 * geom::width(clipped), capX);
    const double radY = std::min(0.28 * geom::height(clipped), capY);
    if (radX < 2 || radY < 2) {
        return std::nullopt;
    }
    // The extra 6 points leave room for samples outside the farthest shift. At scale 1 the ramp
    // test in bestEdgeShift reads 4 pixels beyond it.
    const auto working = workingRaster(clipped, std::max(radX, radY) + 6, snapshot, scope,
                                       sharedRaster, sharedRasterFrame);
    if (!working) {
        return std::nullopt;
    }
    const Raster& raster = working->raster();
    const double sx = working->sx;
    const double sy = working->sy;
    const QRectF box = working->toRaster(clipped);
    // Lengths that belong to neither axis, such as sample distances and corner radii, use the
    // smaller density.
    const double scale = std::min(sx, sy);
    const int maxShiftX = raisedWhenBelow(nearest(radX * sx), 2, 3);
    const int maxShiftY = raisedWhenBelow(nearest(radY * sy), 2, 3);
    // The scope in raster pixels, cut to the raster, bounds both the edge search and the boxes the
    // passes return.
    const QRectF mappedScope = working->toRaster(scope);
    const double scopeX0 = std::max(0.0, geom::minX(mappedScope));
    const double scopeY0 = std::max(0.0, geom::minY(mappedScope));
    const double scopeX1 = std::min(double(raster.width), geom::maxX(mappedScope));
    const double scopeY1 = std::min(double(raster.height), geom::maxY(mappedScope));
    const QRectF localScope(scopeX0, scopeY0, scopeX1 - scopeX0, scopeY1 - scopeY0);

    // Shared by both passes: an edge found in either one counts as snapped, and counts once.
    bool snapped[4] = {false, false, false, false};
    // One pass over the four edges of `from`, each searched on the unchanged box.
    const auto pass = [&](const QRectF& from, int shiftX, int shiftY, double coverage,
                          double margin) {
        double top = geom::minY(from), bottom = geom::maxY(from);
        double left = geom::minX(from), right = geom::maxX(from);
        for (int edge = 0; edge < 4; ++edge) {
            const bool vertical = edge == Edge::top || edge == Edge::bottom;
            // Top and bottom move vertically and therefore take the limit derived from sy; left
            // and right take the one from sx.
            const auto shift = bestEdgeShift(from, edge, raster, scale, vertical ? shiftY : shiftX,
                                             coverage, margin, localScope, stop);
            if (!shift) {
                continue;
            }
            snapped[edge] = true;
            switch (edge) {
                case Edge::top:
                    // Shifts are positive inward, so top and left add them while bottom and right
                    // subtract them. A bottom at 200 with a shift of -3 moves out to 203.
                    top += *shift;
                    break;
                case Edge::bottom:
                    bottom -= *shift;
                    break;
                case Edge::left:
                    left += *shift;
                    break;
                default:
                    right -= *shift;
                    break;
            }
        }
        // Edges that crossed give a side of 0 instead of a negative one, and the size check after
        // the pass then rejects the box.
        return intersect(
            QRectF(left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)),
            localScope);
    };

    // The wide search accepts an edge along 68% of the samples and leaves out 16% of the length at
    // both ends, because the box may still be off at its corners.
    const auto box1 = pass(box, maxShiftX, maxShiftY, 0.68, 0.16);
    if (tooSmall(box1, 12 * sx, 12 * sy)) {
        return std::nullopt;
    }
    // The second search starts from the corrected box, so its samples run along better placed
    // edges. It therefore reaches only about 4 points, but asks for 82% coverage and samples
    // closer to the corners.
    const auto box2 = pass(*box1, raisedWhenBelow(nearest(4 * sx), 2, 3),
                           raisedWhenBelow(nearest(4 * sy), 2, 3), 0.82, 0.12);
    if (tooSmall(box2, 16 * sx, 16 * sy)) {
        return std::nullopt;
    }
    const int snappedEdgeCount = int(std::count(std::begin(snapped), std::end(snapped), true));
    if (snappedEdgeCount < 3) {
        return std::nullopt;
    }
    const double boxArea = geom::area(box);
    if (boxArea <= 0) {
        return std::nullopt;
    }
    const double ratio = geom::area(*box2) / boxArea;
    // Guards against snapping to a different object. A box of 200 by 100 pixels, area 20000, may
    // end between 9000 and 37000.
    if (ratio < 0.45 || ratio > 1.85) {
        return std::nullopt;
    }

    // Measured while the box is still in raster pixels; the radii are divided by the scale below
    // to become points.
    const Corners radii =
        PanelRefiner(raster, scale).corners(*box2, localScope, proposal.role, stop);

    const auto result = intersect(working->toScreen(*box2), scope);
    if (tooSmall(result, 16, 16)) {
        return std::nullopt;
    }
    const double maxEdgeShift = std::max({std::abs(geom::minX(*result) - geom::minX(clipped)),
                                          std::abs(geom::maxX(*result) - geom::maxX(clipped)),
                                          std::abs(geom::minY(*result) - geom::minY(clipped)),
                                          std::abs(geom::maxY(*result) - geom::maxY(clipped))});
    // Limits the sum of both passes. With caps of 16 points, the first pass may move an edge by 16
    // and the second by 4 more, but a total above 18 is refused.
    if (maxEdgeShift > std::max(capX, capY) + 2) {
        return std::nullopt;
    }

    RefinedProposal refined;
    refined.candidate.rect = *result;
    refined.candidate.corners = {radii.topLeft / scale, radii.topRight / scale,
                                 radii.bottomLeft / scale, radii.bottomRight / scale};
    refined.candidate.confidence = proposal.confidence;
    refined.candidate.source = Candidate::Source::model;
    refined.candidate.providerID = providerID;
    refined.candidate.boundsBeforeRefinement = clipped;
    refined.strategy = RefinedProposal::Strategy::snappedContainer;
    refined.snappedEdgeCount = snappedEdgeCount;
    refined.maxEdgeShift = maxEdgeShift;
    return refined;
}

std::optional<int> SemanticRefiner::bestEdgeShift(const QRectF& rect, int edge,
                                                  const Raster& raster, double scale, int maxShift,
                                                  double minCoverage, double cornerMarginFraction,
                                                  const QRectF& localScope,
                                                  Cancellation stop) const {
    // Checked once per edge search, not per shift, so a cancelled refinement ends at the next
    // edge.
    throwIfStopped(stop);
    const bool horizontal = edge == Edge::top || edge == Edge::bottom;
    const int length = nearest(horizontal ? geom::width(rect) : geom::height(rect));
    // Both ends are left out because rounded corners bend away from the straight line. A length of
    // 200 with a fraction of 0.16 at scale 1 gives a margin of 32 and leaves 136 usable pixels.
    const int margin =
        std::max(static_cast<int>(4 * scale), nearest(length * cornerMarginFraction));
    const int usable = length - 2 * margin;
    if (usable < 12) {
        return std::nullopt;
    }
    // Lies between 12 and 64, so the division by n - 1 below cannot be by zero.
    const int n = std::min(usable, 64);
    const int inner = raisedWhenBelow(nearest(scale), 1, 2);
    const int outer = raisedWhenBelow(nearest(2.5 * scale), 2, 3);
    const int minX = nearest(geom::minX(rect));
    const int minY = nearest(geom::minY(rect));
    const int maxX = nearest(geom::maxX(rect));
    const int maxY = nearest(geom::maxY(rect));
    // Turns a distance along the edge and a depth into a pixel. Depth 0 is the first pixel inside
    // and -1 the first outside; bottom and right are exclusive bounds, hence their extra -1.
    const auto coords = [&](int along, int inward) -> std::pair<int, int> {
        switch (edge) {
            case Edge::top:
                return {minX + along, minY + inward};
            case Edge::bottom:
                return {minX + along, maxY - inward - 1};
            case Edge::left:
                return {minX + inward, minY + along};
            default:
                return {maxX - inward - 1, minY + along};
        }
    };
    std::vector<int> offsets(n);
    for (int j = 0; j < n; ++j) {
        // Spreads the samples evenly, both ends included. With margin 32, 136 usable pixels and 64
        // samples, the offsets run 32, 34 and so on up to 167.
        offsets[j] = margin + (j * (usable - 1)) / (n - 1);
    }
    const int minimumDelta = configuration_.minimumEdgeDelta;

    std::optional<int> best;
    double bestScore = 0;
    for (int t = -maxShift; t <= maxShift; ++t) {
        // A shift that would carry the edge out of the scope is not tried at all.
        if ((edge == Edge::top && geom::minY(rect) + t < geom::minY(localScope)) ||
            (edge == Edge::bottom && geom::maxY(rect) - t > geom::maxY(localScope)) ||
            (edge == Edge::left && geom::minX(rect) + t < geom::minX(localScope)) ||
            (edge == Edge::right && geom::maxX(rect) - t > geom::maxX(localScope))) {
            continue;
        }
        int counted = 0;
        int positive = 0;
        int negative = 0;
        double strength = 0;
        for (const int along : offsets) {
            // For the tried shift, v is the pixel just inside the edge, o the one just outside and
            // b one farther out.
            const auto [vx, vy] = coords(along, t);
            const auto [ox, oy] = coords(along, t - 1);
            const auto [ix, iy] = coords(along, t + inner);
            const auto [bx, by] = coords(along, t - 1 - outer);
            if (!raster.contains(vx, vy) || !raster.contains(ox, oy) || !raster.contains(ix, iy)) {
                continue;
            }
            const std::uint8_t* v = raster.pixel(vx, vy);
            const std::uint8_t* o = raster.pixel(ox, oy);
            int d = largestDifference(v, o);
            if (d < minimumDelta) {
                continue;
            }
            const int sign = signedSum(v, o);
            // Near the raster's border there may be no pixel farther out; the sample then counts
            // without the ramp test.
            if (raster.contains(bx, by)) {
                const std::uint8_t* b = raster.pixel(bx, by);
                const int beyond = signedSum(o, b);
                // The brightness keeps changing the same way past the edge:
                // a ramp, not an edge.
                if ((sign > 0 && beyond > 0) || (sign < 0 && beyond < 0)) {
                    // Grey levels 200 inside, 190 outside and 180 beyond give 10 - 10 = 0, so the
                    // sample drops out. With 188 beyond, 10 - 2 = 8 remains and passes the default
                    // minimum of 5.
                    d -= largestDifference(o, b);
                }
            }
            if (d < 0) {
                if (minimumDelta > 0) {
                    continue;
                }
                // Reached only when the configured minimum is 0 or less: the sample then counts
                // towards coverage but adds no strength.
                d = 0;
            }
            if (d < minimumDelta) {
                continue;
            }
            ++counted;
            positive += sign > 0;
            negative += sign < 0;
            strength += std::min(d, 128) / 128.0;
        }
        // Divided by all samples, including those skipped for lying outside the raster, so an edge
        // partly off the raster loses coverage.
        const double coverage = double(counted) / n;
        // At least 85% of the counted samples must change in the same direction, from dark to
        // light or the reverse. Of 50 counted, 43 pass (0.86) and 42 do not (0.84). The lower
        // bound of 1 prevents a division by zero when nothing was counted.
        if (coverage < minCoverage ||
            double(std::max(positive, negative)) / std::max(counted, 1) < 0.85) {
            continue;
        }
        // Distance costs up to a fifth of the score. Full coverage with a step of 64 levels scores
        // 0.5 * 2.5 + 1.5 = 2.75 at shift 0 and 2.2 at the largest shift, so a nearer edge wins
        // over an equal one farther away.
        const double score =
            (strength / n * 2.5 + coverage * 1.5) * (1 - 0.2 * std::abs(t) / std::max(maxShift, 1));
        // The comparison is strict and shifts run from outside to inside, so of two equal scores
        // the one farther out is kept.
        if (score > bestScore) {
            bestScore = score;
            best = t;
        }
    }
    return best;
}

std::optional<std::array<int, 3>> SemanticRefiner::estimateUniformBackground(const QRectF& rect,
                                                                             const Raster& raster) {
    // The far bounds are exclusive, hence the -1 before clamping. The raster must have at least
    // one pixel in each direction, or the clamp range would be reversed.
    const int x0 = std::clamp(nearest(geom::minX(rect)), 0, raster.width - 1);
    const int x1 = std::clamp(nearest(geom::maxX(rect)) - 1, 0, raster.width - 1);
    const int y0 = std::clamp(nearest(geom::minY(rect)), 0, raster.height - 1);
    const int y1 = std::clamp(nearest(geom::maxY(rect)) - 1, 0, raster.height - 1);
    if (x0 + 4 >= x1 || y0 + 4 >= y1) {
        return std::nullopt;
    }
    // Keeps the number of samples per side small: a span of 1000 pixels is read every 31st pixel,
    // one below 64 at every pixel.
    const int stepX = raisedWhenBelow((x1 - x0) / 32, 1, 2);
    const int stepY = y1 - y0 > 31 ? (y1 - y0) / 32 : 1;
    std::vector<const std::uint8_t*> samples;
    for (int x = x0; x <= x1; x += stepX) {
        samples.push_back(raster.pixel(x, y0));
        samples.push_back(raster.pixel(x, y1));
    }
    for (int y = y0; y <= y1; y += stepY) {
        samples.push_back(raster.pixel(x0, y));
        samples.push_back(raster.pixel(x1, y));
    }
    if (samples.size() < 16) {
        return std::nullopt;
    }
    std::array<int, 3> median{};
    std::vector<int> channel(samples.size());
    for (int c = 0; c < 3; ++c) {
        for (std::size_t i = 0; i < samples.size(); ++i) {
            channel[i] = samples[i][c];
        }
        std::sort(channel.begin(), channel.end());
        // The median is taken per channel, so content touching a minority of the border does not
        // shift it. The three values together need not be a colour that occurs in the picture.
        median[c] = channel[channel.size() / 2];
    }
    std::size_t agreeing = 0;
    for (const std::uint8_t* p : samples) {
        agreeing += std::abs(p[0] - median[0]) <= 10 && std::abs(p[1] - median[1]) <= 10 &&
                    std::abs(p[2] - median[2]) <= 10;
    }
    // Of 132 samples, at least 96 must lie within 10 levels of the median in all three channels.
    if (double(agreeing) / double(samples.size()) < 0.72) {
        return std::nullopt;
    }
    return median;
}

std::optional<RefinedProposal> SemanticRefiner::aggregateContent(
    const SemanticProposal& proposal, const QRectF& clipped, const FrozenDisplaySnapshot& snapshot,
    const QRectF& scope, const QList<Candidate>& seeds, const std::optional<QString>& providerID,
    const Raster* sharedRaster, const std::optional<QRectF>& sharedRasterFrame) const {
    const double halo = configuration_.contentHaloScan;
    const auto working =
        workingRaster(clipped, halo + 2, snapshot, scope, sharedRaster, sharedRasterFrame);
    if (!working) {
        return std::nullopt;
    }
    const Raster& raster = working->raster();
    const double sx = working->sx;
    const double sy = working->sy;
    const QRectF box = working->toRaster(clipped);
    // Read from the border of the clipped box, not of the halo. Without a uniform colour the whole
    // strategy ends here, even if seeds would fit.
    const auto background = estimateUniformBackground(box, raster);
    if (!background) {
        return std::nullopt;
    }
    const int W = raster.width;
    const int H = raster.height;
    const int haloX = nearest(halo * sx);
    const int haloY = nearest(halo * sy);
    // The outer limits, inclusive, that growth beyond the box may reach; the first scan stays
    // within the box itself.
    const int x0 = std::max(0, nearest(geom::minX(box)) - haloX);
    const int x1 = std::min(nearest(geom::maxX(box)) + haloX, W - 1);
    const int y0 = std::max(0, nearest(geom::minY(box)) - haloY);
    const int y1 = std::min(nearest(geom::maxY(box)) + haloY, H - 1);
    if (x0 >= x1 || y0 >= y1) {
        return std::nullopt;
    }
    const int cx0 = std::max(0, nearest(geom::minX(box)));
    const int cx1 = std::min(nearest(geom::maxX(box)), W - 1);
    const int cy0 = std::max(0, nearest(geom::minY(box)));
    const int cy1 = std::min(nearest(geom::maxY(box)), H - 1);
    // Samples about one pixel per point: at a density of 2 every second pixel is read.
    const int stepX = raisedWhenBelow(nearest(sx), 1, 2);
    const int stepY = raisedWhenBelow(nearest(sy), 1, 2);
    const auto standsOut = [&](int x, int y) {
        const std::uint8_t* p = raster.pixel(x, y);
        // The threshold lies above the 10 levels allowed for the background itself, so its
        // accepted variation does not count as content.
        return std::max({std::abs(p[0] - (*background)[0]), std::abs(p[1] - (*background)[1]),
                         std::abs(p[2] - (*background)[2])}) >= 14;
    };
    const auto rowCount = [&](int y, int from, int to) {
        int count = 0;
        for (int x = from; x <= to; x += stepX) {
            count += standsOut(x, y);
        }
        return count;
    };
    const auto columnCount = [&](int x, int from, int to) {
        int count = 0;
        for (int y = from; y <= to; y += stepY) {
            count += standsOut(x, y);
        }
        return count;
    };

    // The reversed start values stay in place when no row qualifies, and the comparison after the
    // scan then fails.
    int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
    for (int y = cy0; y <= cy1; y += stepY) {
        int count = 0, first = INT_MAX, last = INT_MIN;
        for (int x = cx0; x <= cx1; x += stepX) {
            if (standsOut(x, y)) {
                ++count;
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
        // A single deviating sample in a row is ignored, so an isolated speck does not widen the
        // bounds.
        if (count >= 2) {
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            minX = std::min(minX, first);
            maxX = std::max(maxX, last);
        }
    }
    std::optional<QRectF> content;
    if (minX < maxX && minY < maxY) {
        const int pad2 = raisedWhenBelow(nearest(2 * std::min(sx, sy)), 2, 3);
        // A side grows only if content comes within about 2 points of the box there, which
        // suggests that the box cuts through it. Growth then stops at the first line with fewer
        // than two deviating samples, or at the halo limit.
        if (minY - cy0 <= pad2) {
            for (int y = cy0 - stepY; y >= y0 && rowCount(y, minX, maxX) >= 2; y -= stepY) {
                minY = y;
            }
        }
        if (cy1 - maxY <= pad2) {
            for (int y = cy1 + stepY; y <= y1 && rowCount(y, minX, maxX) >= 2; y += stepY) {
                maxY = y;
            }
        }
        // Runs after the vertical growth, so the columns are counted over the extended height.
        if (minX - cx0 <= pad2) {
            for (int x = cx0 - stepX; x >= x0 && columnCount(x, minY, maxY) >= 2; x -= stepX) {
                minX = x;
            }
        }
        if (cx1 - maxX <= pad2) {
            for (int x = cx1 + stepX; x <= x1 && columnCount(x, minY, maxY) >= 2; x += stepX) {
                maxX = x;
            }
        }
        // The pixel bounds are inclusive, hence the +1: columns 20 to 119 at a density of 2 make
        // 100 pixels, or 50 points.
        content =
            QRectF(geom::minX(working->frame) + minX / sx, geom::minY(working->frame) + minY / sy,
                   (maxX - minX + 1) / sx, (maxY - minY + 1) / sy);
    }

    const double clippedArea = geom::area(clipped);
    for (const Candidate& seed : seeds) {
        const double seedArea = geom::area(seed.rect);
        // A seed about as large as the box says nothing about what is inside it. For a box of area
        // 10000, seeds from 9200 upwards are skipped.
        if (geom::isNull(seed.rect) || seedArea <= 0 || seedArea >= 0.92 * clippedArea) {
            continue;
        }
        const auto overlap = geom::intersection(seed.rect, clipped);
        // At least 65% of the seed must lie within the box, measured against the seed's own area.
        if (!overlap || geom::area(*overlap) < 0.65 * seedArea) {
            continue;
        }
        // The seed joins with its full extent, including a part outside the box. If the pixels
        // gave no content, the first fitting seed starts it.
        content = content ? united(*content, seed.rect) : geom::standardized(seed.rect);
    }
    if (tooSmall(content, 16, 12)) {
        return std::nullopt;
    }
    const double padding = configuration_.contentPadding;
    // Clipped again, because padding, halo growth and seeds can each reach past the scope or the
    // snapshot.
    const auto padded =
        intersect(intersect(geom::insetBy(*content, -padding, -padding), scope), snapshot.frame);
    if (tooSmall(padded, 20, 16)) {
        return std::nullopt;
    }

    RefinedProposal refined;
    // No corner fit takes place in this strategy, so the candidate's corners keep their default.
    refined.candidate.rect = *padded;
    refined.candidate.confidence = proposal.confidence;
    refined.candidate.source = Candidate::Source::model;
    refined.candidate.providerID = providerID;
    refined.candidate.boundsBeforeRefinement = clipped;
    refined.strategy = RefinedProposal::Strategy::aggregatedContent;
    refined.snappedEdgeCount = 0;
    // Includes the padding and is only reported: unlike in snapContainer, no limit is applied to
    // it.
    refined.maxEdgeShift = std::max({std::abs(geom::minX(*padded) - geom::minX(clipped)),
                                     std::abs(geom::maxX(*padded) - geom::maxX(clipped)),
                                     std::abs(geom::minY(*padded) - geom::minY(clipped)),
                                     std::abs(geom::maxY(*padded) - geom::maxY(clipped))});
    return refined;
}

}  // namespace klipta::smartselection
