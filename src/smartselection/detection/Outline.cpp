/*
 * Tests guessed rounded-rectangle outlines against a raster of component ids, by sampling points
 * along them and counting those with a pixel of the component close by. fit() first checks the
 * raster size and the four side midpoints, then searches for one shared radius, and only when that
 * finds nothing picks a radius for each corner separately. Both searches ask the same Coverage
 * object about edges and arcs. Large rectangles are searched in coarse steps, then refined around
 * the best hit. A requested stop leaves the searches as an exception.
 */
#include "smartselection/detection/Outline.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/Geometry.h"
#include "smartselection/core/Providing.h"
#include "smartselection/detection/ShapeAuditor.h"

namespace klipta::smartselection::Outline {
namespace {

constexpr double kEdgeThreshold = 0.82;
// With 13 points to an arc this means at least 10 covered: 10/13 is 0.77, 9/13 only 0.69.
constexpr double kArcThreshold = 0.75;

// Corner order of the per-corner search: top-left, top-right, bottom-right,
// bottom-left (clockwise), each with the angle its quarter arc starts at.
enum Corner { topLeft, topRight, bottomRight, bottomLeft };
// Rows grow downwards, so a negative sine points up: the top-left arc runs from π (left) to 3π/2
// (top).
constexpr double kArcStart[4] = {M_PI, 3 * M_PI / 2, 0, M_PI / 2};

// The arc points per unit radius, shared by every corner and radius.
struct ArcDirections {
    std::array<std::array<std::array<double, 2>, 13>, 4> table{};
    ArcDirections() {
        for (int c = 0; c < 4; ++c) {
            for (int j = 0; j < 13; ++j) {
                // Dividing by 12 puts the 13 points 7.5 degrees apart with both ends of the
                // quarter included.
                const double theta = kArcStart[c] + (j / 12.0) * (M_PI / 2);
                table[c][j] = {std::cos(theta), std::sin(theta)};
            }
        }
    }
};
const ArcDirections kArcs;

// Answers coverage questions for one component and one rectangle. It holds only a view of the
// labels, so the caller's array must outlive it.
class Coverage {
public:
    Coverage(const QRectF& rect, std::span<const std::int32_t> labels, std::int32_t id, int width,
             int height)
        : labels_(labels),
          id_(id),
          width_(width),
          height_(height),
          minX_(geom::minX(rect)),
          minY_(geom::minY(rect)),
          maxX_(geom::maxX(rect)),
          maxY_(geom::maxY(rect)) {}

    double minX() const { return minX_; }
    double minY() const { return minY_; }
    double maxX() const { return maxX_; }
    double maxY() const { return maxY_; }

    // A point is covered when the component owns a pixel of the 3 × 3 block
    // around it; nothing outside the raster is covered.
    bool supported(double px, double py) const {
        const long x = std::lround(px);
        const long y = std::lround(py);
        // Clamping keeps the reads inside the raster. Farther out the range is empty: x = -2 gives
        // left 0 and right -1, so the loop finds nothing.
        const long top = std::max(y - 1, 0L);
        const long bottom = std::min(y + 1, long(height_) - 1);
        const long left = std::max(x - 1, 0L);
        const long right = std::min(x + 1, long(width_) - 1);
        for (long row = top; row <= bottom; ++row) {
            const std::int32_t* line = labels_.data() + row * width_;
            for (long column = left; column <= right; ++column) {
                if (line[column] == id_) {
                    return true;
                }
            }
        }
        return false;
    }

    // The share of evenly spaced points (about one per 3 pixels) from s to e
    // that are covered. Gives up early, returning below `threshold`, once
    // the share can no longer reach it: nothing reads a failing value.
    double edge(double sx, double sy, double ex, double ey, double threshold) const {
        const double length = std::hypot(ex - sx, ey - sy);
        // At least three points are sampled, even on an edge of zero length, which occurs when the
        // radii use up a whole side.
        const int n = std::max(2, static_cast<int>(length / 3));
        const int total = n + 1;
        // For a 30-pixel edge at 0.82, total is 11, ceil(9.02) is 10, and one miss is allowed. The
        // 1e-9 keeps rounding noise in a whole product, such as 0.82 × 50 = 41, from demanding one
        // more point.
        const int allowedMisses = total - static_cast<int>(std::ceil(threshold * total - 1e-9));
        int covered = 0;
        int misses = 0;
        for (int k = 0; k <= n; ++k) {
            const double t = static_cast<double>(k) / n;
            if (supported(sx + t * (ex - sx), sy + t * (ey - sy))) {
                ++covered;
            } else if (++misses > allowedMisses) {
                return 0;
            }
        }
        return static_cast<double>(covered) / total;
    }

    // The share of 13 points on the quarter arc of radius r at a corner.
    double arc(int corner, double r) const {
        const bool right = corner == topRight || corner == bottomRight;
        const bool bottom = corner == bottomLeft || corner == bottomRight;
        // The centre lies r inside both sides. At r = 0 all 13 points fall on the corner itself,
        // so the result is either 0 or 1.
        const double cx = right ? maxX_ - r : minX_ + r;
        const double cy = bottom ? maxY_ - r : minY_ + r;
        int covered = 0;
        for (const auto& direction : kArcs.table[corner]) {
            covered += supported(cx + r * direction[0], cy + r * direction[1]) ? 1 : 0;
        }
        return covered / 13.0;
    }

private:
    std::span<const std::int32_t> labels_;
    std::int32_t id_;
    int width_;
    int height_;
    double minX_, minY_, maxX_, maxY_;
};

// One radius for all four corners. The arcs are tried before the straight
// parts only because they are cheaper to refute; both must pass.
std::optional<Fit> evaluateUniform(const Coverage& c, int r) {
    double sum = 0;
    for (int corner = 0; corner < 4; ++corner) {
        const double coverage = c.arc(corner, r);
        if (coverage < kArcThreshold) {
            return std::nullopt;
        }
        sum += coverage;
    }
    // Top, bottom, left and right, each shortened by r at both ends so that only the straight part
    // between the arcs is sampled.
    const double edges[4][4] = {
        {c.minX() + r, c.minY(), c.maxX() - r, c.minY()},
        {c.minX() + r, c.maxY(), c.maxX() - r, c.maxY()},
        {c.minX(), c.minY() + r, c.minX(), c.maxY() - r},
        {c.maxX(), c.minY() + r, c.maxX(), c.maxY() - r},
    };
    for (const auto& e : edges) {
        const double coverage = c.edge(e[0], e[1], e[2], e[3], kEdgeThreshold);
        if (coverage < kEdgeThreshold) {
            return std::nullopt;
        }
        sum += coverage;
    }
    // Four arcs and four edges count equally, whatever their length.
    return Fit{{double(r), double(r), double(r), double(r)}, sum / 8};
}

// The radii 0, step, 2 × step, … and finally maxR.
template <typename Visit>
void forRadii(int maxR, int step, Visit visit) {
    // Visiting before the test means radius 0 is tried even when maxR is 0. The clamp adds the
    // last radius when the step misses it: maxR 40 with step 3 ends 36, 39, 40.
    for (int r = 0;; r = std::min(r + step, maxR)) {
        visit(r);
        if (r >= maxR) {
            break;
        }
    }
}

// Tries every radius when maxR is below 37, otherwise every third one followed by the neighbours
// of the best. If the coarse pass finds nothing there is no refinement, and the empty result sends
// fit() on to the search by corner.
std::optional<Fit> uniformSearch(const Coverage& c, int maxR, const Cancellation& stop) {
    std::optional<Fit> best;
    int bestRadius = 0;
    // In a rising pass the first, smallest radius already wins a tie. The refinement starts with a
    // best from the middle of its range, so it needs preferSmaller to let a smaller radius with
    // equal confidence replace it.
    const auto consider = [&](int r, bool preferSmaller) {
        const auto fit = evaluateUniform(c, r);
        if (!fit) {
            return;
        }
        if (!best || fit->confidence > best->confidence ||
            (preferSmaller && fit->confidence == best->confidence && r < bestRadius)) {
            best = fit;
            bestRadius = r;
        }
    };
    // Only a strictly higher confidence replaces the best, so a full
    // coverage (the highest there is) ends a pass early.
    const auto complete = [&] { return best && best->confidence >= 1; };
    if (maxR < 37) {
        for (int r = 0; r <= maxR && !complete(); ++r) {
            if (r % 16 == 0) {
                throwIfStopped(stop);
            }
            consider(r, false);
        }
        return best;
    }
    // forRadii cannot be left early, so once coverage is complete the remaining visits just
    // return.
    forRadii(maxR, 3, [&](int r) {
        if (complete()) {
            return;
        }
        throwIfStopped(stop);
        consider(r, false);
    });
    if (best) {
        // Copied because consider() may change bestRadius while the loop's bounds still depend on
        // the centre.
        const int center = bestRadius;
        for (int r = std::max(center - 3, 0); r <= std::min(center + 3, maxR); ++r) {
            consider(r, true);
        }
    }
    return best;
}

}  // namespace

std::optional<Fit> fit(const QRectF& rect, std::span<const std::int32_t> labels,
                       std::int32_t componentID, int rasterWidth, int rasterHeight,
                       Cancellation stop) {
    // Coverage indexes the labels without checking their size, so this test must come first. The
    // cast makes the product a size_t, beyond the range of int.
    if (rasterWidth <= 0 || rasterHeight <= 0 ||
        labels.size() < static_cast<std::size_t>(rasterWidth) * rasterHeight) {
        return std::nullopt;
    }
    const Coverage c(rect, labels, componentID, rasterWidth, rasterHeight);
    const double midX = geom::midX(rect);
    const double midY = geom::midY(rect);
    // A cheap refutation before any search. It is stricter than edge(), which tolerates some
    // misses: one uncovered midpoint rejects the rectangle.
    if (!c.supported(midX, c.minY()) || !c.supported(midX, c.maxY()) ||
        !c.supported(c.minX(), midY) || !c.supported(c.maxX(), midY)) {
        return std::nullopt;
    }
    // Half the shorter side, rounded down, so two arcs on one side cannot overlap: 101 × 61 gives
    // 30.
    const int maxR = static_cast<int>(std::min(geom::width(rect), geom::height(rect)) / 2);

    if (auto uniform = uniformSearch(c, maxR, stop)) {
        return uniform;
    }

    // One radius per corner, clockwise from the top left.
    std::array<int, 4> radius{};
    std::array<double, 4> arcCoverage{};
    const int step = maxR < 37 ? 1 : 3;
    for (int corner = 0; corner < 4; ++corner) {
        // Below any real coverage, so a value still negative after the search means no radius
        // passed for this corner.
        double best = -1;
        int bestRadius = 0;
        forRadii(maxR, step, [&](int r) {
            // With step 3, multiples of 16 come up only every 48 pixels, apart from a final maxR
            // that happens to be one.
            if (r % 16 == 0) {
                throwIfStopped(stop);
            }
            const double coverage = c.arc(corner, r);
            if (coverage >= kArcThreshold && coverage > best) {
                best = coverage;
                bestRadius = r;
            }
        });
        if (best < 0) {
            return std::nullopt;
        }
        if (maxR > 36) {
            const int center = bestRadius;
            // Two either side is enough, since the radii three away were already visited by the
            // coarse pass.
            for (int r = std::max(center - 2, 0); r <= std::min(center + 2, maxR); ++r) {
                const double coverage = c.arc(corner, r);
                if (coverage >= kArcThreshold &&
                    (coverage > best || (coverage == best && r < bestRadius))) {
                    best = coverage;
                    bestRadius = r;
                }
            }
        }
        radius[corner] = bestRadius;
        arcCoverage[corner] = best;
    }
    const int tl = radius[topLeft];
    const int tr = radius[topRight];
    const int br = radius[bottomRight];
    const int bl = radius[bottomLeft];
    const double width = geom::width(rect);
    const double height = geom::height(rect);
    if (tl + tr > width || br + bl > width || tl + bl > height || tr + br > height) {
        return std::nullopt;
    }
    // Here each side is shortened by the radii of its own two corners, which may differ.
    const double edges[4][4] = {
        {c.minX() + tl, c.minY(), c.maxX() - tr, c.minY()},
        {c.minX() + bl, c.maxY(), c.maxX() - br, c.maxY()},
        {c.minX(), c.minY() + tl, c.minX(), c.maxY() - bl},
        {c.maxX(), c.minY() + tr, c.maxX(), c.maxY() - br},
    };
    double sum = arcCoverage[0] + arcCoverage[1] + arcCoverage[2] + arcCoverage[3];
    for (const auto& e : edges) {
        const double coverage = c.edge(e[0], e[1], e[2], e[3], kEdgeThreshold);
        if (coverage < kEdgeThreshold) {
            return std::nullopt;
        }
        sum += coverage;
    }
    // Corners takes the bottom left before the bottom right, unlike the clockwise radius array, so
    // the values are passed by name rather than by index.
    const Corners measured{double(tl), double(tr), double(bl), double(br)};
    const auto audited =
        ShapeAuditor::audit(measured, rect, 1, nullptr, std::nullopt, ShapeAuditor::Role::generic);
    // The audit may change the radii, but the confidence remains that of the measured outline.
    return Fit{audited.corners, sum / 8};
}

}  // namespace klipta::smartselection::Outline
