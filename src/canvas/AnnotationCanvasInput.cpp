// Pointer, wheel and key input of the annotation canvas: every event becomes
// a call on the store (or the spotlight candidates) followed by a sync.

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "annotation/AnnotationRenderer.h"
#include "annotation/AnnotationStore.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationCanvasView.h"
#include "canvas/AnnotationTextView.h"

namespace klipta {

namespace {

// A spotlight press turns into a drawn rectangle from this far (logical points).
constexpr double kSpotlightDragThreshold = 4;
// Wheel movements smaller than this are noise, not a request to cycle.
constexpr double kWheelThreshold = 0.1;

bool isShift(const QInputEvent& event) {
    return event.modifiers() & Qt::ShiftModifier;
}

bool isFreehandTool(AnnotationToolKind tool) {
    return tool == AnnotationToolKind::Pen || tool == AnnotationToolKind::Highlighter;
}

}  // namespace

// Empty when there is no candidate source at all, so the press, cursor and painting code can ask
// without testing spotlightSelection_ first.
std::optional<smartselection::Candidate> AnnotationCanvasView::hoveredCandidate() const {
    if (!spotlightSelection_) {
        return std::nullopt;
    }
    return spotlightSelection_->hoveredCandidate();
}

void AnnotationCanvasView::movePointerForSpotlight(const QPointF& point) {
    if (spotlightSelection_) {
        spotlightSelection_->movePointer(point);
    }
}

void AnnotationCanvasView::clearSpotlightPointer() {
    if (spotlightSelection_) {
        spotlightSelection_->clearPointer();
    }
}

// The press point and its candidate are one record and are dropped together. A set point means
// that a spotlight press is waiting for its release or drag, so a point left behind after a tool
// change, a resize or a lock would let a later release act on an old press.
void AnnotationCanvasView::clearSpotlightPress() {
    spotlightMouseDownPoint_.reset();
    spotlightMouseDownCandidate_.reset();
}

// --- Buttons ----------------------------------------------------------------

void AnnotationCanvasView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    mouseDown(event, 1);
}

// Qt delivers a double click as press, release, double click, release. The first press has thus
// already gone through mouseDown with a count of 1, and on a text it began a move that its release
// committed, before this call opens the text for editing.
void AnnotationCanvasView::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    // The second press of a double click.
    mouseDown(event, 2);
}

void AnnotationCanvasView::mouseDown(QMouseEvent* event, int clickCount) {
    // cachedEnabled_ is the answer of the last sync, not a fresh question to the store. An ignored
    // event travels on to the parent widget.
    if (!cachedEnabled_ || !store_) {
        event->ignore();
        return;
    }
    event->accept();
    const QPointF p = logicalPoint(event->position());
    switch (store_->tool()) {
        case AnnotationToolKind::Text: {
            const std::optional<AnnotationTextTransaction>& transaction =
                store_->gesture().textTransaction();
            if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Editing) {
                // A click while typing only ends the edit.
                const bool committed = store_->commitTextTransaction();
                // The sync comes before the focus is settled, because it removes the editor once
                // the edit is over. That is why textEditor_ is tested again below instead of being
                // taken for granted.
                syncFromStore();
                if (committed) {
                    setFocus(Qt::MouseFocusReason);
                } else if (textEditor_) {
                    textEditor_->setFocus(Qt::MouseFocusReason);
                }
                // The click is used up here: it neither starts a new text nor picks up the text
                // under the pointer.
                return;
            }
            setFocus(Qt::MouseFocusReason);
            // The hit decides the gesture: an empty spot starts a new text, one click on a text
            // starts a move, and the second press of a double click opens that text for typing.
            const std::optional<QUuid> id = store_->textID(p);
            if (!id) {
                store_->beginText(p, logicalSize_);
            } else if (clickCount >= 2) {
                store_->beginTextEditing(*id, logicalSize_);
            } else {
                store_->beginTextMove(*id, p);
            }
            syncFromStore();
            return;
        }
        case AnnotationToolKind::Spotlight:
            // Decided on release (a click takes the hovered candidate) or drag.
            setFocus(Qt::MouseFocusReason);
            // The source gets the press point before its candidate is read, so that the saved
            // candidate belongs to this point and not to an earlier hover position.
            movePointerForSpotlight(p);
            spotlightMouseDownPoint_ = p;
            // The release commits this saved copy, whatever is hovered by then. No sync follows,
            // since nothing in the store has changed yet.
            spotlightMouseDownCandidate_ = hoveredCandidate();
            return;
        default: {
            setFocus(Qt::MouseFocusReason);
            hoverLogicalPoint_.reset();
            bool onDark = false;
            if (store_->tool() == AnnotationToolKind::Highlighter && rendering_ &&
                !rendering_->frame().bitmap.isNull()) {
                // The background is sampled once, at the press point, and the answer is passed on
                // as the stroke begins. Other tools, or a canvas whose first bitmap has not
                // arrived, pass false.
                onDark = AnnotationRenderer::isDarkBackground(p, rendering_->frame().bitmap,
                                                              logicalSize_);
            }
            store_->beginStroke(p, isShift(*event), onDark);
            syncFromStore();
            return;
        }
    }
}

void AnnotationCanvasView::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        mouseDragged(event);
    } else {
        mouseMoved(event);
    }
}

void AnnotationCanvasView::mouseDragged(QMouseEvent* event) {
    if (!cachedEnabled_ || !store_) {
        event->ignore();
        return;
    }
    const QPointF p = logicalPoint(event->position());
    const std::optional<AnnotationTextTransaction>& transaction =
        store_->gesture().textTransaction();
    if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Moving) {
        store_->moveText(p, logicalSize_);
        // Read again after moveText, because the draft at its new position is what the canvas has
        // to paint.
        const std::optional<AnnotationTextTransaction>& moved = store_->gesture().textTransaction();
        pendingTextPresentation_ =
            moved ? std::optional<AnnotationStroke>(moved->draft) : std::nullopt;
        update();
        return;
    }
    if (store_->tool() == AnnotationToolKind::Spotlight && !store_->activeStroke() &&
        spotlightMouseDownPoint_) {
        const QPointF start = *spotlightMouseDownPoint_;
        // The distance is measured in logical points. From (10, 10) to (12, 13) it is about 3.6
        // and the press is still a click; at (13, 14) it is 5 and a rectangle begins.
        if (std::hypot(p.x() - start.x(), p.y() - start.y()) >= kSpotlightDragThreshold) {
            // Without a saved candidate, a release can no longer take this press for a click. The
            // press point itself stays set until the release.
            spotlightMouseDownCandidate_.reset();
            clearSpotlightPointer();
            // The stroke starts where the button went down, not where the threshold was crossed,
            // and the update right after it stretches the rectangle to the pointer. Later moves
            // find the active stroke and go to the branch below.
            store_->beginStroke(start, false, false);
            store_->updateStroke(p, false, false);
            syncFromStore();
        }
        return;
    }
    if (store_->activeStroke()) {
        store_->updateStroke(p, isShift(*event), false);
        // No full repaint is asked for here: strokeAnnounced, connected to the gesture's
        // strokeChanged, invalidates what the new points touch.
        sync(Redraw::GestureOnly);
        return;
    }
    event->ignore();
}

void AnnotationCanvasView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !store_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The enabled state is not consulted: a gesture begun while enabled always ends.
    const QPointF p = logicalPoint(event->position());
    const std::optional<AnnotationTextTransaction>& transaction =
        store_->gesture().textTransaction();
    if (transaction && transaction->mode == AnnotationTextTransaction::Mode::Moving) {
        store_->moveText(p, logicalSize_);
        const std::optional<AnnotationTextTransaction>& moved = store_->gesture().textTransaction();
        // Shown by the canvas until the renderer's frame has the moved text.
        pendingTextPresentation_ =
            moved ? std::optional<AnnotationStroke>(moved->draft) : std::nullopt;
        // Must follow the copy above, which needs the draft while the transaction still holds it.
        store_->commitTextTransaction();
        syncFromStore();
        return;
    }
    if (store_->tool() == AnnotationToolKind::Spotlight && !store_->activeStroke() &&
        spotlightMouseDownPoint_) {
        // Copied first, because clearSpotlightPress empties the field. A press that had no
        // candidate ends without touching the store.
        const std::optional<smartselection::Candidate> candidate = spotlightMouseDownCandidate_;
        clearSpotlightPress();
        if (candidate) {
            store_->commitSpotlight(candidate->rect, candidate->corners);
            syncFromStore();
        }
        return;
    }
    // A drawn spotlight also arrives here with its press point still set, since the drag dropped
    // only the candidate.
    clearSpotlightPress();
    if (store_->activeStroke()) {
        // The release point always becomes the last point.
        store_->updateStroke(p, isShift(*event), true);
        store_->commitStroke();
        syncFromStore();
        return;
    }
    event->ignore();
}

// --- Hover -----------------------------------------------------------------

void AnnotationCanvasView::mouseMoved(QMouseEvent* event) {
    if (!cachedEnabled_ || !store_) {
        event->ignore();
        return;
    }
    // Hover feedback belongs to the active window only.
    if (!isActiveWindow()) {
        return;
    }
    const QPointF p = logicalPoint(event->position());
    const AnnotationToolKind tool = store_->tool();
    const bool stroking = store_->activeStroke().has_value();
    if (tool == AnnotationToolKind::Spotlight && !stroking) {
        hoverLogicalPoint_.reset();
        movePointerForSpotlight(p);
        return;
    }
    if (isFreehandTool(tool) && !stroking) {
        // The brush preview follows the pointer.
        setHoverLogicalPoint(p);
        return;
    }
    // The other tools, and a stroke in progress, show no brush preview. One left over is erased by
    // invalidating the place where it was painted.
    if (hoverLogicalPoint_) {
        setHoverLogicalPoint(std::nullopt);
    }
}

void AnnotationCanvasView::leaveEvent(QEvent* event) {
    clearSpotlightPointer();
    if (hoverLogicalPoint_) {
        setHoverLogicalPoint(std::nullopt);
    }
    QWidget::leaveEvent(event);
}

void AnnotationCanvasView::wheelEvent(QWheelEvent* event) {
    // Mice report notches (120 per notch), touchpads pixels; either sign and
    // a movement above noise is all that matters.
    const double dy =
        !event->pixelDelta().isNull() ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    // One notch of 120 gives 1 and cycles forward; -240 gives -2 but still moves a single step
    // back. An angle of 6 gives 0.05, which is below the threshold, and is left to the scroll
    // area.
    if (cachedEnabled_ && store_ && store_->tool() == AnnotationToolKind::Spotlight &&
        !store_->activeStroke() && spotlightSelection_ && hoveredCandidate() &&
        std::abs(dy) > kWheelThreshold) {
        spotlightSelection_->cycleCandidate(dy > 0 ? 1 : -1);
        event->accept();
        return;
    }
    // The enclosing scroll area scrolls as usual.
    event->ignore();
}

// --- Keys -------------------------------------------------------------------

void AnnotationCanvasView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Shift) {
        flagsChanged(true);
        QWidget::keyPressEvent(event);
        return;
    }
    if ((event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) && store_ &&
        store_->selectedTextID()) {
        store_->deleteSelectedText();
        // Drops the canvas's own copy of a text that was moved just before, so that it is not kept
        // for painting after the deletion.
        pendingTextPresentation_.reset();
        syncFromStore();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AnnotationCanvasView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Shift) {
        flagsChanged(false);
    }
    QWidget::keyReleaseEvent(event);
}

// Lets Shift change a stroke while the pointer rests, without waiting for the next move. Moves and
// the release read Shift from their own event. Without an active stroke the key has no effect
// here.
void AnnotationCanvasView::flagsChanged(bool shift) {
    if (store_ && store_->activeStroke()) {
        store_->updateActiveStraightMode(shift);
        syncFromStore();
    }
}

}  // namespace klipta
