#pragma once

#include <optional>

#include <QFuture>
#include <QImage>
#include <QMetaObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QUuid>
#include <QWidget>

#include "annotation/AnnotationStore.h"
#include "annotation/AnnotationTypes.h"
#include "annotation/PreviewRenderController.h"
#include "canvas/AnnotationTextView.h"
#include "smartselection/interface/SpotlightCandidateSource.h"

namespace klipta {

// The editing surface that lies exactly over the preview image. It shows the
// background-rendered preview frame with the annotations not yet baked into
// it, turns pointer and keyboard input into edits of the store, and hosts the
// in-place text editor while a text is typed.
//
// The canvas keeps no document of its own: every edit goes through the
// store, and what it shows comes from the store, the renderer's frame and the
// spotlight candidates. Its size is the image as shown; logical space (the
// image's points) is stretched over it independently in x and y.
//
// A disabled canvas (annotation off, or the store locked) lets mouse events
// through to the widgets beneath, and wheel events it does not use reach the
// enclosing scroll area.
class AnnotationCanvasView final : public QWidget {
    Q_OBJECT

public:
    // The renderer and the optional candidates belong to the preview editor
    // and must outlive the canvas's use of them (they are held weakly).
    AnnotationCanvasView(PreviewRenderController* rendering,
                         smartselection::SpotlightCandidateSource* spotlightSelection = nullptr,
                         QWidget* parent = nullptr);
    ~AnnotationCanvasView() override;

    // What the preview editor shows. Applies at once and again, deferred,
    // after every change the store announces: the store is followed (held
    // weakly), the renderer gets the image and the logical size, and the
    // canvas re-synchronises.
    void setContent(AnnotationStore* store, const QSizeF& logicalSize, const QImage& image,
                    bool useNearestNeighbor);
    void setUseNearestNeighbor(bool nearest);

    // Brings the canvas in line with the store: enabled state, renderer,
    // text editor, redraw.
    void syncFromStore();

    // The logical point (image points, clamped into the image) of a point in
    // the canvas's own coordinates; (0, 0) while a size is not positive.
    QPointF logicalPoint(const QPointF& viewPoint) const;

    // --- State, for the preview editor and tests -------------------------
    AnnotationStore* store() const { return store_; }
    QSizeF logicalSize() const { return logicalSize_; }
    bool usesNearestNeighbor() const { return nearestNeighbor_; }
    // Enabled and not locked at the last sync.
    bool isCanvasEnabled() const { return cachedEnabled_; }
    AnnotationTextView* textEditor() const;
    std::optional<QPointF> hoverLogicalPoint() const { return hoverLogicalPoint_; }
    std::optional<QPointF> spotlightPressPoint() const { return spotlightMouseDownPoint_; }
    std::optional<smartselection::Candidate> spotlightPressCandidate() const {
        return spotlightMouseDownCandidate_;
    }
    const std::optional<AnnotationStroke>& pendingTextPresentation() const {
        return pendingTextPresentation_;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;

private:
    // --- Sync and editor hosting (AnnotationCanvasView.cpp) --------------
    // After a stroke only grew, its own announcement has already asked for
    // the redraw of what changed; everything else redraws the whole canvas.
    enum class Redraw { Whole, GestureOnly };
    void sync(Redraw redraw);
    void applyContent();
    void scheduleContentUpdate();
    void setStore(AnnotationStore* store);
    void frameOrGestureAnnounced();
    void strokeAnnounced();
    // Redraw `logical` (image points, view-independent marks included by the caller).
    void invalidateLogical(const QRectF& logical);
    QRectF brushPreviewArea(const QPointF& point) const;
    void setHoverLogicalPoint(std::optional<QPointF> point);
    void scheduleTextEditorSync();
    void syncTextEditor();
    void removeTextEditor();
    void textDidChange();
    void setCanvasEnabled(bool enabled);
    void refreshCursor();
    void endPendingInput();

    // --- Input (AnnotationCanvasInput.cpp) -------------------------------
    void mouseDown(QMouseEvent* event, int clickCount);
    void mouseDragged(QMouseEvent* event);
    void mouseMoved(QMouseEvent* event);
    void flagsChanged(bool shift);
    void movePointerForSpotlight(const QPointF& point);
    void clearSpotlightPointer();
    void clearSpotlightPress();
    std::optional<smartselection::Candidate> hoveredCandidate() const;

    // --- Drawing (AnnotationCanvasPainting.cpp) --------------------------
    void drawBitmap(QPainter& painter, const QImage& bitmap);
    void drawGestureLayer(QPainter& painter, double sx, const QRectF& logicalDirty);
    void drawTextInMotion(QPainter& painter);
    void drawSelectedTextFrame(QPainter& painter, double sx, double sy);
    std::optional<QRectF> selectedTextBounds(const AnnotationStroke& stroke, double scale) const;
    void prepareScaledBitmap(const QImage& bitmap, const QSize& pixelSize);
    void prepareScaledBitmapAhead();
    void takeFinishedScaling();
    QSize devicePixelSize() const;

    QPointer<PreviewRenderController> rendering_;
    QPointer<smartselection::SpotlightCandidateSource> spotlightSelection_;
    QPointer<AnnotationStore> store_;
    QList<QMetaObject::Connection> storeSubscription_;

    // What the preview editor gave last.
    QPointer<AnnotationStore> contentStore_;
    QImage image_;
    bool nearestNeighbor_ = false;
    bool contentUpdateScheduled_ = false;
    bool textSyncScheduled_ = false;

    QSizeF logicalSize_;
    bool cachedEnabled_ = false;
    std::optional<QPointF> hoverLogicalPoint_;
    std::optional<QPointF> spotlightMouseDownPoint_;
    std::optional<smartselection::Candidate> spotlightMouseDownCandidate_;
    QPointer<AnnotationTextView> textEditor_;
    std::optional<QUuid> textEditorID_;
    bool isSyncingText_ = false;
    std::optional<AnnotationStroke> pendingTextPresentation_;
    // What the last redraw request of the stroke in progress covered, so that
    // a stroke that only grew redraws just its new end.
    struct DrawnStroke {
        QUuid id;
        qsizetype count = 0;
        QPointF last;
        bool straight = false;
        double lineWidth = 0;
    };
    std::optional<DrawnStroke> drawnStroke_;

    // The preview bitmap scaled to the canvas's device pixels (area-averaged,
    // off the GUI thread), reused until the bitmap or the size changes.
    struct ScaledBitmap {
        qint64 sourceKey = 0;
        QSize pixelSize;
        bool nearest = false;
        QImage image;
    };
    ScaledBitmap scaled_;
    std::optional<ScaledBitmap> scaling_;
    // The copy under way (made for scaling_'s first wish); id 0: none.
    struct ScalingJob {
        quint64 id = 0;
        qint64 sourceKey = 0;
        QSize pixelSize;
        QFuture<QImage> future;
    };
    ScalingJob scalingJob_;
    quint64 lastScalingJob_ = 0;
};

}  // namespace klipta
