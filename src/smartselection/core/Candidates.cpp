/*
 * Reduces a raw candidate list to one clean, ordered list in three passes. Malformed entries are
 * dropped first, since the comparisons after that rely on finite numbers. The rest are sorted by
 * preference, so the greedy duplicate pass can keep the first member it meets of each group and
 * fold later ones into it. The survivors are then sorted again by size and position, which
 * replaces the preference order in the result.
 */
#include "smartselection/core/Candidates.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Geometry.h"

namespace klipta::smartselection::Candidates {

namespace {

using Source = Candidate::Source;

bool isRounded(const Corners& c) {
    return c.topLeft != 0 || c.topRight != 0 || c.bottomLeft != 0 || c.bottomRight != 0;
}

bool isValid(const Candidate& c, const QRectF& scope) {
    const QRectF& r = c.rect;
    // Must come before the size checks: a NaN compares false with everything, so a NaN width would
    // pass the test for being below 4.
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) ||
        !std::isfinite(r.height())) {
        return false;
    }
    const double width = geom::width(r);
    const double height = geom::height(r);
    if (width < 4 || height < 4 || !geom::contains(scope, r)) {
        return false;
    }
    if (!std::isfinite(c.confidence) || c.confidence < 0 || c.confidence > 1) {
        return false;
    }
    // A native window may only come with a window candidate whose rectangle matches the window's
    // frame to within 0.5.
    if (c.nativeWindow &&
        (c.source != Source::window || !Window::sameFrame(c.nativeWindow->frame, r, 0.5))) {
        return false;
    }
    // Two radii on one side may not add up to more than that side, so each is capped at half the
    // shorter one: a 40 by 20 rectangle allows radii up to 10.
    const double limit = std::min(width, height) * 0.5;
    for (const double radius :
         {c.corners.topLeft, c.corners.topRight, c.corners.bottomLeft, c.corners.bottomRight}) {
        if (!std::isfinite(radius) || radius < 0 || radius > limit) {
            return false;
        }
    }
    return true;
}

// Breaks ties between sources only; accessibility ranks before layout.
int preferenceRank(Source source) {
    switch (source) {
        case Source::window:
            return -1;
        case Source::outline:
            return 0;
        case Source::accessibility:
            return 1;
        case Source::layout:
            return 2;
        case Source::vision:
            return 3;
        case Source::model:
            return 4;
    }
    return 4;
}

// Whether a goes before b in preference order. Every rule compares one
// boolean or one finite number (validation removed NaN confidences), so this
// is a strict weak order: rules 6 and 7 together sort by (rank, -confidence)
// because equal sources and equal ranks coincide.
bool preferred(const Candidate& a, const Candidate& b) {
    // Gives 1 when only a has the trait, -1 when only b has it and 0 when the rule can't tell them
    // apart.
    const auto firstIf = [](bool x, bool y) -> int { return x == y ? 0 : (x ? 1 : -1); };
    const int rules[] = {
        firstIf(a.nativeWindow.has_value(), b.nativeWindow.has_value()),
        firstIf(a.source != Source::model, b.source != Source::model),
        firstIf(a.boundsBeforeRefinement.has_value(), b.boundsBeforeRefinement.has_value()),
        firstIf(a.source == Source::outline, b.source == Source::outline),
        firstIf(isRounded(a.corners), isRounded(b.corners)),
    };
    // The first rule that isn't a tie decides, so a rounded layout candidate at confidence 0.3
    // goes before a square accessibility one at 0.9. Confidence counts only between equal sources.
    for (const int rule : rules) {
        if (rule != 0) {
            return rule > 0;
        }
    }
    if (a.source == b.source) {
        return a.confidence > b.confidence;
    }
    return preferenceRank(a.source) < preferenceRank(b.source);
}

double area(const QRectF& r) {
    return geom::width(r) * geom::height(r);
}

bool edgesWithin(const QRectF& a, const QRectF& b, double tolerance) {
    return std::abs(geom::minX(a) - geom::minX(b)) <= tolerance &&
           std::abs(geom::maxX(a) - geom::maxX(b)) <= tolerance &&
           std::abs(geom::minY(a) - geom::minY(b)) <= tolerance &&
           std::abs(geom::maxY(a) - geom::maxY(b)) <= tolerance;
}

// Intersection over union of two rectangles reaches `threshold`.
bool overlapsAtLeast(const QRectF& a, const QRectF& b, double threshold) {
    const auto common = geom::intersection(a, b);
    if (!common) {
        return false;
    }
    const double shared = area(*common);
    const double unionArea = area(a) + area(b) - shared;
    return unionArea > 0 && shared / unionArea >= threshold;
}

// Here k is the candidate already kept and c the one being tested; the order matters because only
// k's bounds before refinement are looked at.
bool isDuplicate(const Candidate& c, const Candidate& k) {
    const bool modelTolerance = k.source == Source::model || c.source == Source::model;
    const double tolerance = modelTolerance ? 10 : 6;
    const double threshold = modelTolerance ? 0.88 : 0.9;
    // Edges this close match whatever the sources, even if just one of the two carries a native
    // window.
    if (edgesWithin(k.rect, c.rect, 2)) {
        return true;
    }
    // The overlap test protects small rectangles. With a sideways shift of 6, two 20 by 20 squares
    // share 280 of 520 (0.54) and stay apart, while two 200 by 200 squares share 38800 of 41200
    // (0.94) and merge.
    if (k.nativeWindow.has_value() == c.nativeWindow.has_value() &&
        edgesWithin(k.rect, c.rect, tolerance) && overlapsAtLeast(k.rect, c.rect, threshold)) {
        return true;
    }
    // A refined candidate also absorbs those that still sit at its earlier, unrefined position.
    if (k.boundsBeforeRefinement) {
        const QRectF& before = *k.boundsBeforeRefinement;
        return edgesWithin(before, c.rect, 2) ||
               (edgesWithin(before, c.rect, 6) && overlapsAtLeast(before, c.rect, 0.9));
    }
    return false;
}

}  // namespace

QList<Candidate> merge(const QList<Candidate>& candidates, const QRectF& scope) {
    std::vector<Candidate> valid;
    valid.reserve(std::size_t(candidates.size()));
    for (const Candidate& c : candidates) {
        if (isValid(c, scope)) {
            valid.push_back(c);
        }
    }
    // Stable, so candidates that tie on every rule keep their input order and the earlier one
    // survives.
    std::stable_sort(valid.begin(), valid.end(), preferred);

    std::vector<Candidate> kept;
    kept.reserve(valid.size());
    for (Candidate& c : valid) {
        // Compares with kept candidates only, so matches don't chain: one that resembles a dropped
        // duplicate but no kept candidate stays.
        const auto duplicateOf = std::find_if(kept.begin(), kept.end(),
                                              [&](const auto& k) { return isDuplicate(c, k); });
        if (duplicateOf == kept.end()) {
            kept.push_back(std::move(c));
        } else {
            duplicateOf->isContentViewport = duplicateOf->isContentViewport || c.isContentViewport;
        }
    }

    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
        const double areaA = area(a.rect);
        const double areaB = area(b.rect);
        // Exact comparison is deliberate in effect: a tolerance here would not be transitive and
        // would break the ordering std::stable_sort requires.
        if (areaA != areaB) {
            return areaA > areaB;
        }
        if (geom::minY(a.rect) != geom::minY(b.rect)) {
            return geom::minY(a.rect) < geom::minY(b.rect);
        }
        if (geom::minX(a.rect) != geom::minX(b.rect)) {
            return geom::minX(a.rect) < geom::minX(b.rect);
        }
        return a.confidence > b.confidence;
    });
    return QList<Candidate>(kept.begin(), kept.end());
}

}  // namespace klipta::smartselection::Candidates
