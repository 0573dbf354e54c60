#pragma once

#include <optional>

#include <QObject>
#include <QPointF>

#include "smartselection/SmartSelectionCandidate.h"

namespace klipta {

// What the annotation canvas needs of the finder of spotlight candidates: the
// candidate under the pointer and the pointer moves that choose it. A canvas
// without one offers no candidates; a spotlight drag still draws a rectangle.
class SpotlightCandidateSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The candidate a click would take, if any; its rectangle and corner radii
    // are in the image's logical points.
    virtual std::optional<SmartSelectionCandidate> hoveredCandidate() const = 0;
    // The pointer is at `point` (image logical points): choose the candidate under it.
    virtual void movePointer(const QPointF& point) = 0;
    // The pointer left the image or a drag began: nothing is hovered.
    virtual void clearPointer() = 0;
    // Steps the choice to a larger (+1) or smaller (−1) candidate under the pointer.
    virtual void cycleCandidate(int step) = 0;

Q_SIGNALS:
    // Emitted whenever hoveredCandidate() may have changed.
    void hoveredCandidateChanged();
};

}  // namespace klipta
