/*
 * Keeps a drawing widget in step with an annotation store and a preview renderer. New content
 * binds the store, hands the image to the renderer and ends in sync, which derives the enabled
 * state, passes the store to the renderer, places the text editor and sets the cursor.
 * Announcements from the store come back as one queued content update, while stroke and text
 * gestures take a shorter path that repaints at once and queues only the editor. Annotations are
 * kept in logical points, and the ratio of widget size to logicalSize_ converts them to view
 * coordinates, so most geometry waits until both sizes are positive.
 */
#include "canvas/AnnotationCanvasView.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QHideEvent>
#include <QInputMethod>
#include <QResizeEvent>
#include <QTextCursor>

#include "annotation/AnnotationStore.h"
#include "annotation/AnnotationTextRenderer.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationTextView.h"
#include "canvas/CanvasMarks.h"
#include "core/ScreenshotPreviewLayout.h"

namespace klipta {

// Both the renderer and the candidate source may be null; the code tests them before each use.
AnnotationCanvasView::AnnotationCanvasView(
    PreviewRenderController* rendering,
    smartselection::SpotlightCandidateSource* spotlightSelection, QWidget* parent)
    : QWidget(parent), rendering_(rendering), spotlightSelection_(spotlightSelection) {
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
    // Without tracking, Qt sends moves only while a button is held, and neither the brush preview
    // nor the spotlight candidates could follow the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    // Disabled until a sync finds an enabled store: clicks reach what lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents, true);

    if (rendering_) {
        connect(rendering_, &PreviewRenderController::frameChanged, this,
                &AnnotationCanvasView::frameOrGestureAnnounced);
    }
    if (spotlightSelection_) {
        connect(spotlightSelection_,
                &smartselection::SpotlightCandidateSource::hoveredCandidateChanged, this, [this] {
                    update();
                    refreshCursor();
                });
    }
}

AnnotationCanvasView::~AnnotationCanvasView() {
    // The signals are cut before the pending input is ended: the commit and cancel below change
    // the store, and its announcements must not call back into a canvas that is being destroyed.
    for (const QMetaObject::Connection& connection : std::as_const(storeSubscription_)) {
        disconnect(connection);
    }
    storeSubscription_.clear();
    if (textEditor_) {
        disconnect(textEditor_.data(), nullptr, this, nullptr);
    }
    endPendingInput();
    removeTextEditor();
}

// --- Content from the preview editor -------------------------------------

void AnnotationCanvasView::setContent(AnnotationStore* store, const QSizeF& logicalSize,
                                      const QImage& image, bool useNearestNeighbor) {
    // Only remembered here. store_ stays the old store until setStore has cut the old
    // subscriptions.
    contentStore_ = store;
    logicalSize_ = logicalSize;
    image_ = image;
    if (nearestNeighbor_ != useNearestNeighbor) {
        nearestNeighbor_ = useNearestNeighbor;
        update();
    }
    applyContent();
}

void AnnotationCanvasView::setUseNearestNeighbor(bool nearest) {
    if (nearestNeighbor_ != nearest) {
        nearestNeighbor_ = nearest;
        update();
    }
}

// The order matters: the store is bound first, the renderer has its image before sync passes it
// the strokes, and the scaled copy is prepared last, from the frame the renderer then holds.
void AnnotationCanvasView::applyContent() {
    setStore(contentStore_);
    if (rendering_ && !image_.isNull()) {
        // The renderer ignores an unchanged image and size.
        rendering_->setImage(image_, logicalSize_);
    }
    syncFromStore();
    prepareScaledBitmapAhead();
}

void AnnotationCanvasView::scheduleContentUpdate() {
    // Every change the store announces brings the canvas up to date once,
    // after the store has finished changing.
    if (contentUpdateScheduled_) {
        return;
    }
    // Ten changes within one turn of the event loop thus lead to a single applyContent.
    contentUpdateScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the work, so that a change announced while applyContent runs queues
            // another round instead of being lost.
            contentUpdateScheduled_ = false;
            applyContent();
        },
        Qt::QueuedConnection);
}

void AnnotationCanvasView::setStore(AnnotationStore* store) {
    // applyContent calls this on every update; returning here keeps the same store from being
    // connected twice.
    if (store == store_) {
        return;
    }
    for (const QMetaObject::Connection& connection : std::as_const(storeSubscription_)) {
        disconnect(connection);
    }
    storeSubscription_.clear();
    store_ = store;
    if (!store) {
        return;
    }
    if (rendering_) {
        rendering_->observe(store);
    }
    AnnotationGestureState* gesture = &store->gesture();
    // Each connection is kept so that a later setStore can cut exactly these and leave the others
    // of the canvas alone.
    storeSubscription_.append(connect(gesture, &AnnotationGestureState::strokeChanged, this,
                                      &AnnotationCanvasView::strokeAnnounced));
    storeSubscription_.append(connect(gesture, &AnnotationGestureState::textTransactionChanged,
                                      this, &AnnotationCanvasView::frameOrGestureAnnounced));
    storeSubscription_.append(connect(store, &AnnotationStore::changed, this,
                                      &AnnotationCanvasView::scheduleContentUpdate));
}

// The repaint request is cheap and made at once. The editor is synced from the event loop, so that
// it is not rebuilt inside the call that emitted the signal.
void AnnotationCanvasView::frameOrGestureAnnounced() {
    update();
    scheduleTextEditorSync();
}

void AnnotationCanvasView::strokeAnnounced() {
    const std::optional<AnnotationStroke>& stroke =
        store_ ? store_->activeStroke() : std::optional<AnnotationStroke>();
    // Takes the record of the stroke as last announced and leaves the field empty, so nothing
    // stale remains once the stroke has ended.
    std::optional<DrawnStroke> drawn = std::exchange(drawnStroke_, std::nullopt);
    if (stroke) {
        drawnStroke_ = DrawnStroke{stroke->id, stroke->points.size(),
                                   stroke->points.isEmpty() ? QPointF() : stroke->points.last(),
                                   stroke->isStraightLine, stroke->lineWidth};
    }
    // A freehand line that only gained points changes near its end alone: the
    // path's last curve runs from the middle of the two points before the
    // old end, through the old end, to the new points.
    const bool grew = stroke && drawn &&
                      (stroke->tool == AnnotationToolKind::Pen ||
                       stroke->tool == AnnotationToolKind::Highlighter) &&
                      !stroke->isStraightLine && !drawn->straight && drawn->id == stroke->id &&
                      drawn->lineWidth == stroke->lineWidth && drawn->count >= 2 &&
                      stroke->points.size() > drawn->count &&
                      annotation::samePoint(stroke->points[drawn->count - 1], drawn->last);
    // With 5 points recorded and 7 now, points[4] must still equal the recorded end, and the box
    // spans points 3 to 6. A straight line, another tool, a changed width or a moved end can alter
    // the whole shape, so the full canvas is repainted instead.
    if (grew) {
        const QRectF area = canvasmarks::boundingBox(stroke->points, drawn->count - 2);
        // The points lie on the middle of the line, so half its width sticks out on each side.
        const double grow = stroke->lineWidth / 2;
        invalidateLogical(area.adjusted(-grow, -grow, grow, grow));
    } else {
        update();
    }
    scheduleTextEditorSync();
}

void AnnotationCanvasView::invalidateLogical(const QRectF& logical) {
    // Without a logical size there is no scale to convert with, so everything is repainted.
    if (!(logicalSize_.width() > 0) || !(logicalSize_.height() > 0)) {
        update();
        return;
    }
    // On a canvas 800 wide that shows 400 logical points sx is 2: a box from 10 to 15 becomes 20
    // to 30, and 18 to 32 with the margin below.
    const double sx = width() / logicalSize_.width();
    const double sy = height() / logicalSize_.height();
    const QRectF view(logical.x() * sx, logical.y() * sy, logical.width() * sx,
                      logical.height() * sy);
    // Antialiasing reaches a pixel beyond the exact edge.
    update(view.toAlignedRect().adjusted(-2, -2, 2, 2));
}

QRectF AnnotationCanvasView::brushPreviewArea(const QPointF& point) const {
    const double sx = logicalSize_.width() > 0 ? width() / logicalSize_.width() : 1;
    const double s = std::max(sx, 0.001);
    // Has to match the circle in drawGestureLayer: its diameter is at least 4 view points, and the
    // ring of 2 view points adds one on each side. A line width of 1 at scale 2 gives max(1, 2) +
    // 1 = 3 logical points. A smaller area would leave traces behind the pointer.
    const double d = std::max(store_ ? store_->currentLineWidth() : 0.0, 4 / s) + 2 / s;
    return QRectF(point.x() - d / 2, point.y() - d / 2, d, d);
}

void AnnotationCanvasView::setHoverLogicalPoint(std::optional<QPointF> point) {
    // The old place is invalidated before the point is overwritten, the new one after it, so a
    // move both erases and draws.
    if (hoverLogicalPoint_) {
        invalidateLogical(brushPreviewArea(*hoverLogicalPoint_));
    }
    hoverLogicalPoint_ = point;
    if (point) {
        invalidateLogical(brushPreviewArea(*point));
    }
}

void AnnotationCanvasView::scheduleTextEditorSync() {
    if (textSyncScheduled_) {
        return;
    }
    textSyncScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            textSyncScheduled_ = false;
            syncTextEditor();
        },
        Qt::QueuedConnection);
}

// --- Sync -----------------------------------------------------------------

void AnnotationCanvasView::syncFromStore() {
    sync(Redraw::Whole);
}

void AnnotationCanvasView::sync(Redraw redraw) {
    if (!store_) {
        return;
    }
    // A locked store counts as disabled, even though its own enabled flag is still set.
    const bool enabled = store_->isEnabled() && !store_->isInteractionLocked();
    if (enabled != cachedEnabled_) {
        setCanvasEnabled(enabled);
    }
    if (!enabled) {
        clearSpotlightPress();
        hoverLogicalPoint_.reset();
    } else if (store_->tool() != AnnotationToolKind::Spotlight) {
        // A press that was waiting for its release under the spotlight tool must not survive a
        // change of tool.
        clearSpotlightPress();
    }
    if (rendering_) {
        // Runs before syncTextEditor, which reads the renderer's phase and the annotation IDs of
        // its frame.
        rendering_->update(*store_);
    }
    syncTextEditor();
    refreshCursor();
    // GestureOnly leaves the repaint to the announcement of the stroke, which may cover just the
    // end of a growing line.
    if (redraw == Redraw::Whole) {
        update();
    }
}

void AnnotationCanvasView::setCanvasEnabled(bool enabled) {
    // Set first, because refreshCursor below reads it.
    cachedEnabled_ = enabled;
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
    setFocusPolicy(enabled ? Qt::ClickFocus : Qt::NoFocus);
    refreshCursor();
}

void AnnotationCanvasView::refreshCursor() {
    if (!cachedEnabled_) {
        // Unsetting gives the place back to the parent's cursor while the canvas is disabled.
        if (testAttribute(Qt::WA_SetCursor)) {
            unsetCursor();
        }
        return;
    }
    Qt::CursorShape shape = Qt::CrossCursor;
    if (store_) {
        switch (store_->tool()) {
            case AnnotationToolKind::Text:
                shape = Qt::IBeamCursor;
                break;
            case AnnotationToolKind::Spotlight:
                // The hand announces that a click would take the hovered candidate. While a
                // rectangle is being drawn the cross stays.
                if (hoveredCandidate() && !store_->activeStroke()) {
                    shape = Qt::PointingHandCursor;
                }
                break;
            default:
                break;
        }
    }
    // This runs on every sync, hence also on every move of a drawn stroke, so an unchanged cursor
    // is left alone.
    if (!testAttribute(Qt::WA_SetCursor) || cursor().shape() != shape) {
        setCursor(shape);
    }
}

QPointF AnnotationCanvasView::logicalPoint(const QPointF& viewPoint) const {
    // Written as !(x > 0) so that a NaN size is caught together with zero and negative ones.
    if (!(logicalSize_.width() > 0) || !(logicalSize_.height() > 0) || width() <= 0 ||
        height() <= 0) {
        return QPointF(0, 0);
    }
    return ScreenshotPreviewLayout::logicalPoint(viewPoint, QSizeF(size()), logicalSize_);
}

AnnotationTextView* AnnotationCanvasView::textEditor() const {
    return textEditor_.data();
}

// --- The in-place text editor ----------------------------------------------

void AnnotationCanvasView::syncTextEditor() {
    if (!store_) {
        return;
    }
    // Until the layout has given a width there is no scale to place an editor with; whatever
    // editor exists is left as it is.
    if (width() <= 0 || !(logicalSize_.width() > 0)) {
        return;
    }
    const std::optional<AnnotationTextTransaction>& transaction =
        store_->gesture().textTransaction();
    const bool wanted = transaction &&
                        transaction->mode == AnnotationTextTransaction::Mode::Editing &&
                        transaction->draft.text && !transaction->draft.points.isEmpty();
    if (!wanted) {
        if (textEditor_) {
            // The focus is moved while the editor is still visible. Hiding a focused widget would
            // let Qt choose the next one, and the canvas needs the keys to delete a selected text.
            if (textEditor_->hasFocus()) {
                if (cachedEnabled_) {
                    setFocus(Qt::OtherFocusReason);
                } else {
                    textEditor_->clearFocus();
                }
            }
            // Withdrawn only if it is still this editor, so that another client is not thrown out.
            if (store_->textInputClient() == textEditor_.data()) {
                store_->setTextInputClient(nullptr, nullptr);
            }
            removeTextEditor();
        }
        textEditorID_.reset();
        // While a frame is being rendered the moved text stays, because drawTextInMotion paints it
        // until the frame contains it.
        if (!rendering_ || rendering_->phase() != PreviewRenderController::Phase::Rendering) {
            pendingTextPresentation_.reset();
        }
        return;
    }

    const AnnotationStroke& draft = transaction->draft;
    const AnnotationText& text = *draft.text;
    const QPointF origin = draft.points.first();

    bool isNew = false;
    // An editor serves one annotation. When the draft has another ID the old editor is replaced,
    // so its undo history and caret do not carry over.
    if (!textEditor_ || textEditorID_ != draft.id) {
        removeTextEditor();
        auto* editor = new AnnotationTextView(this);
        editor->setAnnotationID(draft.id);
        editor->setCaretColor(canvasmarks::accent());
        connect(editor, &AnnotationTextView::commitRequested, this, [this] {
            if (store_) {
                store_->commitTextTransaction();
            }
            syncFromStore();
        });
        connect(editor, &AnnotationTextView::cancelRequested, this, [this] {
            if (store_) {
                store_->cancelCurrentInput();
            }
            syncFromStore();
        });
        connect(editor, &QTextEdit::textChanged, this, &AnnotationCanvasView::textDidChange);
        textEditor_ = editor;
        textEditorID_ = draft.id;
        isNew = true;
    }
    AnnotationTextView* editor = textEditor_.data();
    store_->setTextInputClient(editor, editor);
    // The setters below can emit textChanged, and textDidChange would then write to the store and
    // come back in here. The flag holds it off, so no return may be added before it is reset at
    // the end.
    isSyncingText_ = true;

    // The editor measures in logical points and draws at the canvas's scale.
    const double scale = width() / logicalSize_.width();
    // A text 500 wide on a canvas of 400 wraps at 400. The lower limit of 1 keeps the width usable
    // when both values are tiny.
    const double wrapWidth = std::max(std::min(logicalSize_.width(), text.width), 1.0);
    editor->setScale(scale);
    editor->setWrapWidth(wrapWidth);

    const bool locked = store_->isInteractionLocked();
    if (editor->isReadOnly() != locked) {
        editor->setReadOnly(locked);
    }
    // An existing text stays hidden in the editor while the preview frame still
    // shows it, so it never appears twice.
    const bool frameShowsText =
        transaction->original && rendering_ && rendering_->frame().annotationIDs.contains(draft.id);
    // A text being typed for the first time has no original and is therefore visible from the
    // start.
    editor->setContentVisible(!frameShowsText);

    editor->setFontSize(text.fontSize);
    editor->setTextColor(annotation::drawingColor(draft.color, 1.0));
    // Replaced only on a real difference, since setPlainText resets the caret and the undo
    // history. An input method composition in progress is left alone for the same reason.
    if (editor->toPlainText() != text.string && !editor->hasMarkedText()) {
        editor->setPlainText(text.string);
    }

    const double measured = AnnotationTextRenderer::size(text).height();
    // The taller of the two measures wins, so that neither the renderer's layout nor the editor's
    // own is cut off at the bottom.
    const double textHeight = std::max(measured, editor->editingSize().height());
    // The position is rounded and the size rounded up: at scale 1.5 an x of 10.3 lands on 15, and
    // a width of 100.1 becomes 151.
    const QRect frame(static_cast<int>(std::round(origin.x() * scale)),
                      static_cast<int>(std::round(origin.y() * scale)),
                      static_cast<int>(std::ceil(wrapWidth * scale)),
                      static_cast<int>(std::ceil(textHeight * scale)));
    if (editor->geometry() != frame) {
        editor->setGeometry(frame);
    }
    if (!editor->isVisible()) {
        editor->show();
    }
    if (editor->hasMarkedText() && editor->hasFocus()) {
        // The input method's candidate window follows the moved editor.
        QGuiApplication::inputMethod()->update(Qt::ImCursorRectangle);
    }
    // Only a new editor gets its caret at the end and the focus; later syncs must not move the
    // caret while the user types.
    if (isNew) {
        QTextCursor cursor = editor->textCursor();
        cursor.movePosition(QTextCursor::End);
        editor->setTextCursor(cursor);
        editor->setFocus(Qt::OtherFocusReason);
    }
    isSyncingText_ = false;
}

void AnnotationCanvasView::removeTextEditor() {
    if (!textEditor_) {
        return;
    }
    AnnotationTextView* editor = textEditor_.data();
    // Forgotten before anything else happens, so that a call arriving while the editor is being
    // hidden finds none and cannot remove it twice.
    textEditor_ = nullptr;
    disconnect(editor, nullptr, this, nullptr);
    if (store_ && store_->textInputClient() == editor) {
        store_->setTextInputClient(nullptr, nullptr);
    }
    editor->hide();
    // The editor may be the one calling in (its commit or cancel key).
    editor->deleteLater();
}

void AnnotationCanvasView::textDidChange() {
    // Lets through only changes made by the user, not those syncTextEditor makes itself.
    if (isSyncingText_ || !textEditor_) {
        return;
    }
    if (store_) {
        store_->updateText(textEditor_->toPlainText());
    }
    // Synced directly and not queued, so that the editor's frame grows together with the typed
    // text.
    syncTextEditor();
}

// --- Size, visibility -----------------------------------------------------

void AnnotationCanvasView::resizeEvent(QResizeEvent* event) {
    if (event->size() != event->oldSize()) {
        hoverLogicalPoint_.reset();
        // The press point was converted with the old scale, so the pending spotlight click is
        // dropped as well.
        clearSpotlightPress();
        if (store_ && store_->activeStroke()) {
            // A stroke's points are in the old view's terms; the drag cannot go on.
            store_->setActiveStroke(std::nullopt);
        }
    }
    QWidget::resizeEvent(event);
    prepareScaledBitmapAhead();
    update();
    // The editor's geometry and scale derive from the widget's width, so an open edit has to be
    // laid out again.
    syncTextEditor();
    refreshCursor();
}

void AnnotationCanvasView::hideEvent(QHideEvent* event) {
    // Leaving the screen (the preview closing) ends the input in progress;
    // a minimised window keeps it.
    if (!event->spontaneous()) {
        endPendingInput();
    }
    QWidget::hideEvent(event);
}

void AnnotationCanvasView::endPendingInput() {
    hoverLogicalPoint_.reset();
    clearSpotlightPress();
    if (store_) {
        // The commit comes before the cancel, so that typed text is offered to the store before
        // the remaining input is dropped.
        store_->commitTextTransaction();
        store_->cancelCurrentInput();
    }
}

}  // namespace klipta
