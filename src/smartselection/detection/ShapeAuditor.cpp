/*
 * Replaces four separately measured corner radii with a plausible shape. Radii are first cleaned
 * and limited, then tested as a circle and as a pill, and only then sorted by how many corners
 * count as rounded. Where the numbers leave doubt, the raster is consulted: a corner can be proven
 * sharp, or an arc looked for where none was measured. Closeness to the enclosing bounds and the
 * role settle remaining cases. The tests run from the most specific shape to the most general, so
 * their order matters.
 */
#include "smartselection/detection/ShapeAuditor.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include "core/Geometry.h"
#include "smartselection/detection/CornerGeometry.h"

namespace klipta::smartselection::ShapeAuditor {
namespace {

using Radii = std::array<double, 4>;

// Fixes the index order used throughout: odd indices are on the right, and 2 and 3 are at the
// bottom.
Radii toArray(const Corners& c) {
    return {c.topLeft, c.topRight, c.bottomLeft, c.bottomRight};
}

Corners toCorners(const Radii& r) {
    return {r[0], r[1], r[2], r[3]};
}

Radii uniform(double r) {
    return {r, r, r, r};
}

// Changes of half a pixel or less are not reported.
std::vector<int> diffIndices(const Radii& a, const Radii& b) {
    std::vector<int> changed;
    for (int i = 0; i < 4; ++i) {
        if (std::abs(a[i] - b[i]) > 0.5) {
            changed.push_back(i);
        }
    }
    return changed;
}

// The largest difference of red, green and blue; alpha is ignored.
int diff(const std::uint8_t* p, const std::uint8_t* q) {
    return std::max({std::abs(p[0] - q[0]), std::abs(p[1] - q[1]), std::abs(p[2] - q[2])});
}

struct Audit {
    QRectF rect;
    double scale;
    const Raster* raster;
    std::optional<QRectF> enclosing;
    Role role;

    detection::CornerInset at(int corner) const { return detection::CornerInset(rect, corner); }

    // The distance counts in both directions, so a rectangle slightly outside the bounds is flush
    // too. Without bounds no side is flush, which rules out single window corners below.
    bool flush(Side side) const {
        if (!enclosing) {
            return false;
        }
        const double limit = std::max(3.0, 3 * scale);
        const QRectF& e = *enclosing;
        switch (side) {
            case Side::left:
                return std::abs(geom::minX(rect) - geom::minX(e)) <= limit;
            case Side::right:
                return std::abs(geom::maxX(rect) - geom::maxX(e)) <= limit;
            case Side::top:
                return std::abs(geom::minY(rect) - geom::minY(e)) <= limit;
            case Side::bottom:
                return std::abs(geom::maxY(rect) - geom::maxY(e)) <= limit;
        }
        return false;
    }

    // Corner k is filled to its tip and the background differs just outside.
    bool isProvablySharpSquareCorner(int corner) const {
        if (!raster) {
            return false;
        }
        const auto steps = [this](double points, int least) {
            return std::max(least, static_cast<int>(std::round(points * scale)));
        };
        const int nearStep = steps(2.5, 2);
        const int farStep = steps(8, 4);
        const int outStep = steps(2, 2);
        const detection::CornerInset inset = at(corner);
        const auto pixel = [&](double dx, double dy) -> const std::uint8_t* {
            const QPoint p = inset.pixel(dx, dy);
            return raster->contains(p.x(), p.y()) ? raster->pixel(p.x(), p.y()) : nullptr;
        };
        const std::uint8_t* c = pixel(0, 0);
        const std::uint8_t* hn = pixel(nearStep, 0);
        const std::uint8_t* vn = pixel(0, nearStep);
        const std::uint8_t* hf = pixel(farStep, 0);
        const std::uint8_t* vf = pixel(0, farStep);
        const std::uint8_t* d = pixel(nearStep, nearStep);
        if (!c || !hn || !vn || !hf || !vf || !d) {
            return false;
        }
        // On a rounded corner the tip shows the background and differs from the points along the
        // edges.
        if (diff(c, hn) > 5 || diff(c, vn) > 5 || diff(c, hf) > 6 || diff(c, vf) > 6) {
            return false;
        }
        const std::uint8_t* ox = pixel(-outStep, 0);
        // Beyond the raster there is no background to compare with, so the even fill found above
        // is enough.
        if (!ox) {
            return true;
        }
        const std::uint8_t* oy = pixel(0, -outStep);
        if (!oy) {
            return true;
        }
        // The diagonal point stands in for the fill when the tip lies on a border line that
        // resembles the background. The contrast must hold on both outer sides.
        return std::max(diff(c, ox), diff(d, ox)) >= 8 && std::max(diff(c, oy), diff(d, oy)) >= 8;
    }

    // How many of 16 samples along the middle of an arc of `radius` at the
    // corner see a colour change across it.
    int arcHits(int corner, double radius) const {
        if (!raster || radius < 3) {
            return 0;
        }
        const double band = std::max(1.5 * scale, 1.5);
        const detection::CornerInset inset = at(corner);
        const auto pixel = [&](double dx, double dy) {
            const QPoint p = inset.clampedPixel(dx, dy, raster->width, raster->height);
            return raster->pixel(p.x(), p.y());
        };
        int hits = 0;
        for (const detection::ArcAngle& angle : detection::arcAngles()) {
            const double ox = (1 - angle.cos) * radius - 0.5;
            const double oy = (1 - angle.sin) * radius - 0.5;
            const std::uint8_t* outer = pixel(ox - band * angle.cos, oy - band * angle.sin);
            const std::uint8_t* arc = pixel(ox, oy);
            const std::uint8_t* inner = pixel(ox + band * angle.cos, oy + band * angle.sin);
            if (std::max(diff(inner, outer), std::min(diff(arc, outer), diff(arc, inner))) >= 3) {
                ++hits;
            }
        }
        return hits;
    }

    // More than half of the samples suffice, since the radius is borrowed from other corners and
    // may be slightly off.
    bool verifyArcRelaxed(int corner, double radius) const { return arcHits(corner, radius) > 8; }
};

// Three of the four values agree within `tolerance` and the fourth lies
// farther than that from their middle value.
std::optional<std::pair<double, int>> threeAgreePlusOutlier(const Radii& values, double tolerance) {
    for (int k = 0; k < 4; ++k) {
        std::array<double, 3> rest{};
        int n = 0;
        for (int i = 0; i < 4; ++i) {
            if (i != k) {
                rest[n++] = values[i];
            }
        }
        std::sort(rest.begin(), rest.end());
        if (rest[2] - rest[0] <= tolerance) {
            const double consensus = rest[1];
            if (std::abs(values[k] - consensus) > tolerance) {
                return std::make_pair(consensus, k);
            }
        }
    }
    return std::nullopt;
}

// Without listChanges the change list stays empty, which the asymmetric results use when they keep
// the cleaned values.
AuditResult result(const Radii& input, const Radii& output, Archetype archetype, bool listChanges) {
    return {toCorners(output), archetype,
            listChanges ? diffIndices(input, output) : std::vector<int>{}};
}

}  // namespace

// Takes radii in raster pixels and returns the corrected ones, the shape they were read as, and
// the indices of changed corners. The raster may be null; then no corner can be proven sharp and
// no arc confirmed.
AuditResult audit(const Corners& corners, const QRectF& rect, double scale, const Raster* raster,
                  const std::optional<QRectF>& enclosingBounds, Role role) {
    const Radii input = toArray(corners);
    const double width = geom::width(rect);
    const double height = geom::height(rect);
    const double maxR = std::min(width, height) * 0.5;

    // A text area is square whatever was measured, and each positive radius is listed as dropped,
    // however small.
    if (role == Role::textArea) {
        std::vector<int> dropped;
        for (int i = 0; i < 4; ++i) {
            if (input[i] > 0) {
                dropped.push_back(i);
            }
        }
        return {toCorners(uniform(0)), Archetype::square(), dropped};
    }
    // Written as a negation so that a NaN size ends here as well.
    if (!(maxR >= 2)) {
        return {toCorners(uniform(0)), Archetype::square(), {}};
    }

    Radii c{};
    for (int i = 0; i < 4; ++i) {
        // Negative, NaN and infinite radii become 0, and no radius may exceed half the shorter
        // side.
        c[i] = input[i] > 0 && std::isfinite(input[i]) ? std::min(input[i], maxR) : 0;
    }
    // Smaller radii count as square in the decisions below: at scale 2 that is anything under 5
    // pixels. Their values stay in c and can reappear in an asymmetric result.
    const double tol = std::max(2.5, 2.5 * scale);
    std::vector<int> rounded;
    for (int i = 0; i < 4; ++i) {
        if (c[i] >= tol) {
            rounded.push_back(i);
        }
    }
    if (rounded.empty()) {
        return {toCorners(uniform(0)), Archetype::square(), {}};
    }

    const Audit a{rect, scale, raster, enclosingBounds, role};
    const auto nearMaximal = [&](int i) { return c[i] >= 0.76 * maxR; };

    // Circle: a near-square whose corners nearly all reach half its side.
    if (maxR >= 6 * scale && std::abs(width - height) <= 2.5 * scale) {
        int count = 0;
        for (int i = 0; i < 4; ++i) {
            count += nearMaximal(i) ? 1 : 0;
        }
        if (count >= 3 || (count == 2 && role == Role::button)) {
            bool sharpCorner = false;
            for (int i = 0; i < 4 && !sharpCorner; ++i) {
                sharpCorner = !nearMaximal(i) && a.isProvablySharpSquareCorner(i);
            }
            if (!sharpCorner) {
                return result(input, uniform(maxR), Archetype::circle(maxR), true);
            }
        }
    }

    // Pill: a capsule-shaped control with both short ends fully rounded.
    if (0.76 * maxR >= 4 * scale) {
        // A 100 × 30 control at scale 1 is wide, because 100 is at least 40.5; its ends are then
        // the left and right corner pairs.
        const bool wide = height <= 64 * scale && width >= 1.35 * height;
        const bool tall = !wide && width <= 64 * scale && height >= 1.35 * width;
        if (wide || tall) {
            const std::array<int, 2> first = wide ? std::array{0, 2} : std::array{0, 1};
            const std::array<int, 2> second = wide ? std::array{1, 3} : std::array{2, 3};
            const Side firstSide = wide ? Side::left : Side::top;
            const Side secondSide = wide ? Side::right : Side::bottom;
            const auto full = [&](const std::array<int, 2>& pair) {
                return nearMaximal(pair[0]) && nearMaximal(pair[1]);
            };
            const bool firstFull = full(first);
            const bool secondFull = full(second);
            if (firstFull && secondFull) {
                return result(input, uniform(maxR), Archetype::pill(maxR), true);
            }
            if (firstFull != secondFull) {
                const Side side = firstFull ? firstSide : secondSide;
                const std::array<int, 2>& other = firstFull ? second : first;
                const bool otherSharp = a.isProvablySharpSquareCorner(other[0]) &&
                                        a.isProvablySharpSquareCorner(other[1]);
                // With one full end the other was perhaps only measured badly. If both its corners
                // are provably sharp, only a button is still completed. A full end flush with the
                // enclosing bounds is never completed here and goes on to the cases below.
                const bool pill =
                    otherSharp ? role == Role::button && !a.flush(side) : !a.flush(side);
                if (pill) {
                    return result(input, uniform(maxR), Archetype::pill(maxR), true);
                }
            }
        }
    }

    switch (rounded.size()) {
        case 1: {
            const int k = rounded[0];
            const Side horizontal = k % 2 == 1 ? Side::right : Side::left;
            const Side vertical = k >= 2 ? Side::bottom : Side::top;
            // One rounded corner is believed only where it sits in a corner of the enclosing
            // bounds; elsewhere it is treated as a stray measurement.
            if (a.flush(horizontal) && a.flush(vertical)) {
                Radii out = uniform(0);
                out[k] = c[k];
                return result(input, out, Archetype::singleWindowCorner(k, c[k]), true);
            }
            return result(input, uniform(0), Archetype::square(), true);
        }
        case 2: {
            const int p = rounded[0];
            const int q = rounded[1];
            const double mean = (c[p] + c[q]) / 2;
            const double spread = std::abs(c[p] - c[q]);
            // Radii 10 and 14 at scale 1 have mean 12 and spread 4. The tolerance is max(4, 4.2) =
            // 4.2, so they agree and 12 stands for both.
            const double tol2 = std::max(4 * scale, 0.35 * mean);
            std::array<int, 2> others{};
            int n = 0;
            for (int i = 0; i < 4; ++i) {
                if (i != p && i != q) {
                    others[n++] = i;
                }
            }
            // Kept as a function so that the pixels are sampled only if the earlier tests leave
            // the question open.
            const auto arcsAtOthers = [&] {
                return a.verifyArcRelaxed(others[0], mean) && a.verifyArcRelaxed(others[1], mean);
            };
            std::optional<Side> side;
            if (p == 0 && q == 2) {
                side = Side::left;
            } else if (p == 1 && q == 3) {
                side = Side::right;
            } else if (p == 0 && q == 1) {
                side = Side::top;
            } else if (p == 2 && q == 3) {
                side = Side::bottom;
            }
            // Two diagonal corners share no side. They are completed to four if arcs show at the
            // other two, otherwise everything becomes square.
            if (!side) {
                if (spread <= tol2 && arcsAtOthers()) {
                    return result(input, uniform(mean), Archetype::uniformRounded(mean), true);
                }
                return result(input, uniform(0), Archetype::square(), true);
            }
            const Side s = *side;
            const bool favoured =
                (role == Role::sidebar && (s == Side::left || s == Side::right)) ||
                (role == Role::tabGroup && (s == Side::top || s == Side::bottom));
            const auto docked = [&] {
                Radii out = uniform(0);
                out[p] = mean;
                out[q] = mean;
                return result(input, out, Archetype::dockedSide(s, mean), true);
            };
            const AuditResult asymmetric = result(input, c, Archetype::customAsymmetric(), false);
            const bool sharp0 = a.isProvablySharpSquareCorner(others[0]);
            const bool sharp1 = a.isProvablySharpSquareCorner(others[1]);
            // From here the order decides. Proven sharp corners come first, because neither role
            // nor arcs may round them; then unequal radii are kept as measured. Only after that do
            // role and bounds speak for a docked side, and arcs or a window role for four equal
            // corners.
            if (sharp0 && sharp1) {
                return spread <= tol2 ? docked() : asymmetric;
            }
            if (spread > tol2) {
                return asymmetric;
            }
            if (favoured || a.flush(s)) {
                return docked();
            }
            if (role == Role::window || arcsAtOthers()) {
                return result(input, uniform(mean), Archetype::uniformRounded(mean), true);
            }
            return docked();
        }
        case 3: {
            int missing = 0;
            // Exactly one corner is below the tolerance, so stopping at index 3 without testing it
            // is correct.
            while (missing < 3 && c[missing] >= tol) {
                ++missing;
            }
            std::array<double, 3> three{};
            int n = 0;
            for (int i : rounded) {
                three[n++] = c[i];
            }
            std::sort(three.begin(), three.end());
            const double median = three[1];
            const double spread = three[2] - three[0];
            // Radii 12, 14 and 13 at scale 2 have median 13 and spread 2, well under max(9, 4.55).
            const double tol3 = std::max(4.5 * scale, 0.35 * median);
            if (spread > tol3) {
                return result(input, c, Archetype::customAsymmetric(), false);
            }
            const int hits = a.arcHits(missing, median);
            const bool sharp = a.isProvablySharpSquareCorner(missing);
            // The fourth corner stays apart only if it is provably sharp, shows no arc and the
            // role is neither window nor button. Without a raster it is therefore rounded like the
            // others.
            if (hits > 8 || !sharp || role == Role::window || role == Role::button) {
                return result(input, uniform(median), Archetype::uniformRounded(median), true);
            }
            Radii out = c;
            for (int i : rounded) {
                // Only the three rounded corners are evened out; the fourth keeps its cleaned
                // value, which need not be 0.
                out[i] = median;
            }
            return result(input, out, Archetype::customAsymmetric(), true);
        }
        // All four corners are rounded here, since zero was handled before the switch.
        default: {
            Radii sorted = c;
            std::sort(sorted.begin(), sorted.end());
            const double median = (sorted[1] + sorted[2]) / 2;
            const double spread = sorted[3] - sorted[0];
            if (spread <= std::max(4 * scale, 0.3 * median)) {
                return result(input, uniform(median), Archetype::uniformRounded(median), true);
            }
            // Radii 10, 10, 11 and 20 at scale 1 spread by 10, too far for one shape. The first
            // three agree within 3.5 around 10, so the 20 is the outlier, and unless that corner
            // is provably sharp all four become 10.
            const auto outlier = threeAgreePlusOutlier(c, std::max(3.5 * scale, 0.28 * median));
            if (outlier && !a.isProvablySharpSquareCorner(outlier->second)) {
                return result(input, uniform(outlier->first),
                              Archetype::uniformRounded(outlier->first), true);
            }
            return result(input, c, Archetype::customAsymmetric(), false);
        }
    }
}

}  // namespace klipta::smartselection::ShapeAuditor
