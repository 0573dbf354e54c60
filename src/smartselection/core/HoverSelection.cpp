/*
 * Chooses the candidate for a pointer position by hit-testing the list, sorting the hits by area
 * and applying size and enclosure rules to them. `move`, `cycle` and `replaceCandidates` all work
 * from `matches`, whose smallest-first order gives "first hit found" and "next larger" their
 * meaning. The current choice is held by a margin of 2 points, and more firmly once
 * `manuallySelectedLevel` is set. That flag is set by `cycle` and cleared whenever an automatic
 * choice is stored.
 */
#include "smartselection/core/HoverSelection.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Geometry.h"

namespace klipta::smartselection {

namespace {

using Source = Candidate::Source;

double area(const QRectF& r) {
    return geom::width(r) * geom::height(r);
}

// A radius that is not a number counts as rounded here.
bool isRounded(const Corners& c) {
    return c.topLeft != 0 || c.topRight != 0 || c.bottomLeft != 0 || c.bottomRight != 0;
}

bool isSquare(const Corners& c) {
    return !isRounded(c);
}

// Whether `enclosing` replaces `preferred` as the choice: a window or window
// outline around a square content area detected under its title bar, or a
// rounded container of a scrolling viewport that nearly fills it.
bool encloses(const Candidate& enclosing, const Candidate& preferred) {
    // The search in `move` runs over a list that holds `preferred` itself, so the candidate must
    // not enclose itself.
    if (enclosing == preferred || !geom::contains(enclosing.rect, preferred.rect)) {
        return false;
    }
    const bool outlineKind =
        enclosing.source == Source::outline || enclosing.source == Source::window;
    if (!outlineKind && !(isRounded(enclosing.corners) && preferred.isContentViewport)) {
        return false;
    }
    const QRectF& p = preferred.rect;
    const QRectF& e = enclosing.rect;
    // The negated comparisons also reject NaN, which 0 / 0 gives for two empty rectangles. A
    // content area of 800 x 572 in a window of 800 x 600 passes with an area ratio of 0.95 and
    // equal widths.
    if (!(area(p) / area(e) >= 0.75) || !(geom::width(p) >= 0.9 * geom::width(e))) {
        return false;
    }
    if (preferred.isContentViewport) {
        return true;
    }
    // Left, right and bottom edges must nearly coincide while the top leaves at least 12 points
    // for a title bar. Content from y = 28 in a window from y = 0 qualifies, content from y = 8
    // does not.
    return (preferred.source == Source::outline || preferred.source == Source::layout) &&
           isSquare(preferred.corners) && isRounded(enclosing.corners) &&
           std::abs(geom::minX(p) - geom::minX(e)) <= 4 &&
           std::abs(geom::maxX(p) - geom::maxX(e)) <= 4 &&
           std::abs(geom::maxY(p) - geom::maxY(e)) <= 4 && geom::minY(p) - geom::minY(e) >= 12;
}

// Rounded shapes pass at a smaller size: 30 x 22 counts with a rounded corner but not with square
// ones.
bool meantBySize(const Candidate& c) {
    const double w = geom::width(c.rect);
    const double h = geom::height(c.rect);
    return (w >= 48 && h >= 24) || (w >= 24 && h >= 20 && isRounded(c.corners));
}

// The radius a corner is drawn with: 0 for negative or NaN, at most `limit`.
double drawnRadius(double radius, double limit) {
    // Written as a negation because NaN fails every comparison; `std::min` below would pass it
    // through.
    if (!(radius > 0)) {
        return 0;
    }
    return std::min(radius, limit);
}

}  // namespace

bool HoverSelection::contains(const Candidate& candidate, const QPointF& point, double tolerance) {
    const QRectF grown = geom::insetBy(candidate.rect, -tolerance, -tolerance);
    if (!geom::contains(grown, point)) {
        return false;
    }
    // The outline is the rounded rectangle of Corners::path:
    // outside the corner squares it is the rectangle itself, inside one it is
    // the quarter disc of that corner's radius.
    const auto grownRadius = [tolerance](double r) { return r > 0 ? r + tolerance : 0.0; };
    // Half the shorter side keeps the corner squares from overlapping. A 40 x 20 rectangle caps a
    // radius of 30 at 10.
    const double limit = 0.5 * std::min(geom::width(grown), geom::height(grown));
    const double left = geom::minX(grown);
    const double right = geom::maxX(grown);
    const double top = geom::minY(grown);
    const double bottom = geom::maxY(grown);
    const struct {
        double radius;
        bool isLeft;
        bool isTop;
    } corners[] = {
        {drawnRadius(grownRadius(candidate.corners.topLeft), limit), true, true},
        {drawnRadius(grownRadius(candidate.corners.topRight), limit), false, true},
        {drawnRadius(grownRadius(candidate.corners.bottomLeft), limit), true, false},
        {drawnRadius(grownRadius(candidate.corners.bottomRight), limit), false, false},
    };
    for (const auto& corner : corners) {
        const double r = corner.radius;
        if (r <= 0) {
            continue;
        }
        // Rectangle and radius grow by the same tolerance, so the centre stays put unless the
        // radius is capped: radius 8 with tolerance 2 gives left - 2 + 10 = left + 8.
        const double cx = corner.isLeft ? left + r : right - r;
        const double cy = corner.isTop ? top + r : bottom - r;
        const bool inCornerX = corner.isLeft ? point.x() < cx : point.x() > cx;
        const bool inCornerY = corner.isTop ? point.y() < cy : point.y() > cy;
        // A point lies in at most one corner square, so the first one found decides. With radius
        // 10 at the origin, (1, 1) is outside (81 + 81 > 100) and (3, 3) is inside (49 + 49 <=
        // 100).
        if (inCornerX && inCornerY) {
            const double dx = point.x() - cx;
            const double dy = point.y() - cy;
            return dx * dx + dy * dy <= r * r;
        }
    }
    return true;
}

QList<Candidate> HoverSelection::matches(const QPointF& at) const {
    std::vector<const Candidate*> hits;
    for (const Candidate& c : candidates) {
        if (contains(c, at, 0)) {
            hits.push_back(&c);
        }
    }
    // Only pointers into `candidates` are sorted, and the stable sort keeps list order where area
    // and confidence are equal.
    std::stable_sort(hits.begin(), hits.end(), [](const auto* a, const auto* b) {
        const double areaA = area(a->rect);
        const double areaB = area(b->rect);
        if (areaA != areaB) {
            return areaA < areaB;
        }
        return a->confidence > b->confidence;
    });
    QList<Candidate> out;
    out.reserve(qsizetype(hits.size()));
    for (const auto* c : hits) {
        out.append(*c);
    }
    return out;
}

void HoverSelection::move(const QPointF& to) {
    point = to;
    const QList<Candidate> found = matches(to);

    std::optional<Candidate> result;
    if (!found.isEmpty()) {
        // The hits are in ascending order, so this finds the smallest one of sufficient size. If
        // none is big enough, the smallest hit of all is taken.
        const auto meant = std::find_if(found.begin(), found.end(), meantBySize);
        const Candidate& preferred = meant != found.end() ? *meant : found.first();
        const auto enclosing = std::find_if(found.begin(), found.end(),
                                            [&](const auto& e) { return encloses(e, preferred); });
        result = enclosing != found.end() ? *enclosing : preferred;
    }

    // Keeps the choice from flickering at its edge: within 2 points of it, a new result must earn
    // the change.
    if (selected && contains(*selected, to, 2)) {
        if (manuallySelectedLevel || result == selected) {
            return;
        }
        const bool inner = result && geom::contains(selected->rect, result->rect) &&
                           !geom::equal(selected->rect, result->rect);
        // On the choice itself, only a strictly smaller candidate inside it takes over. In the
        // margin around it, a neighbour takes over too, but an empty result or a container of the
        // choice does not.
        if (contains(*selected, to, 0)) {
            if (!inner) {
                return;
            }
        } else if (!result || (!inner && geom::contains(result->rect, selected->rect))) {
            return;
        }
    }
    // An empty result clears the selection once the pointer has left the margin.
    selected = std::move(result);
    manuallySelectedLevel = false;
}

void HoverSelection::cycle(int step) {
    if (!point) {
        return;
    }
    const QList<Candidate> found = matches(*point);
    if (found.isEmpty()) {
        selected.reset();
        return;
    }
    qsizetype position = 0;
    if (selected) {
        // The choice may be missing from the hits, for instance when the pointer is only in its
        // margin. It then counts as index 0.
        const qsizetype index = found.indexOf(*selected);
        position = index < 0 ? 0 : index;
    }
    // With three hits and the largest selected, a step of +1 stays at index 2.
    const qsizetype next = std::clamp<qsizetype>(position + step, 0, found.size() - 1);
    selected = found[next];
    manuallySelectedLevel = true;
}

void HoverSelection::replaceCandidates(QList<Candidate> list, const QPointF& at,
                                       bool allowRefinement) {
    candidates = std::move(list);
    point = at;
    if (manuallySelectedLevel && selected) {
        const auto sameLevel =
            std::find_if(candidates.begin(), candidates.end(), [&](const auto& c) {
                // Full equality would lose a hand-picked level as soon as detection changed its
                // corners or confidence, so only rectangle, source and window are compared. The
                // new version then replaces the old one.
                return geom::equal(c.rect, selected->rect) && c.source == selected->source &&
                       c.nativeWindow == selected->nativeWindow;
            });
        if (sameLevel != candidates.end() && contains(*sameLevel, at, 2)) {
            selected = *sameLevel;
            return;
        }
    }
    if (selected && candidates.contains(*selected) && contains(*selected, at, 2) &&
        (!allowRefinement || manuallySelectedLevel)) {
        return;
    }
    // Cleared before `move`, whose margin rule would otherwise hold on to a choice that the new
    // list may no longer contain.
    selected.reset();
    manuallySelectedLevel = false;
    move(at);
}

}  // namespace klipta::smartselection
