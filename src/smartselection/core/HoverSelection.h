#pragma once

#include <optional>

#include <QList>
#include <QPointF>

#include "smartselection/interface/Candidate.h"

namespace klipta::smartselection {

// Which candidate the pointer designates. Candidates nest (a button in a
// toolbar in a panel in a window), so several contain the pointer at once;
// the choice prefers the smallest candidate big enough to be meant, lets an
// enclosing rounded window win over its square content area, stays put while
// the pointer is on or within 2 points of it, lets the user step to larger or
// smaller candidates by hand, and survives the replacement of the list while
// detection refines it. A plain value: its owner mutates it on the main
// thread and reads `selected`. Geometry is y-down.
struct HoverSelection {
    // In the order its producer gave.
    QList<Candidate> candidates;
    // The last pointer position.
    std::optional<QPointF> point;
    // The user stepped to `selected` by hand; it stays while the pointer
    // stays near it.
    bool manuallySelectedLevel = false;
    std::optional<Candidate> selected;

    // The pointer moved.
    void move(const QPointF& to);
    // Steps within the candidates under the pointer: +1 the next larger, -1
    // the next smaller, clamped at both ends.
    void cycle(int step);
    // A new list for the same place. `allowRefinement` lets an unchanged
    // automatic choice move to a better candidate of the new list.
    void replaceCandidates(QList<Candidate> list, const QPointF& at, bool allowRefinement);

    // Whether `point` lies in the candidate's rounded outline grown by
    // `tolerance` points (square corners stay square).
    static bool contains(const Candidate& candidate, const QPointF& point, double tolerance);
    // The candidates under `point`, smallest first (higher confidence first
    // among equal areas, then list order).
    QList<Candidate> matches(const QPointF& at) const;
};

}  // namespace klipta::smartselection
