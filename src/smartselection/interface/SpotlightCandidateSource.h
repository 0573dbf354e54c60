#pragma once

#include <optional>

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QSizeF>

#include "smartselection/interface/Candidate.h"

namespace klipta::smartselection {

// What the annotation canvas needs of the finder of spotlight candidates: the
// candidate under the pointer and the pointer moves that choose it. A canvas
// without one offers no candidates; a spotlight drag still draws a rectangle.
class SpotlightCandidateSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The candidate a click would take, if any; its rectangle and corner radii
    // are in the image's logical points.
    virtual std::optional<Candidate> hoveredCandidate() const = 0;
    // The pointer is at `point` (image logical points): choose the candidate under it.
    virtual void movePointer(const QPointF& point) = 0;
    // The pointer left the image or a drag began: nothing is hovered.
    virtual void clearPointer() = 0;
    // Steps the choice to a larger (+1) or smaller (−1) candidate under the pointer.
    virtual void cycleCandidate(int step) = 0;

    // The preview editor's side: look for candidates on `image` (unless that
    // image at that size is already prepared), forget them (the image
    // changed), and whether a search runs. A source that searches nothing
    // keeps these as they are.
    virtual void prepareIfNeeded(const QImage& image, const QSizeF& logicalSize, double scale) {
        Q_UNUSED(image);
        Q_UNUSED(logicalSize);
        Q_UNUSED(scale);
    }
    virtual void invalidate() { clearPointer(); }
    virtual bool isDetecting() const { return false; }

Q_SIGNALS:
    // Emitted whenever hoveredCandidate() may have changed.
    void hoveredCandidateChanged();
    void isDetectingChanged();
};

}  // namespace klipta::smartselection
