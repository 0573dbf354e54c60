#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QImage>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QUuid>

#include "annotation/AnnotationHistory.h"
#include "annotation/AnnotationTypes.h"
#include "platform/Concurrency.h"

namespace klipta {

class AnnotationStore;

// Keeps one presentable frame of the annotated preview in step with an
// AnnotationStore: a bitmap plus the strokes the canvas draws over it.
//
// Only mosaics and spotlights need pixel work. Documents without them are
// never rendered: the frame is the source bitmap with every stroke as an
// overlay. Others are rendered in the background, one render at a time; a
// render that only adds strokes to the last result draws just those strokes
// on top of it, late results are dropped by a generation counter, and spotlight
// slider edits during a render are coalesced into one render after it.
// Main thread only.
class PreviewRenderController final : public QObject {
    Q_OBJECT

public:
    struct Frame {
        // The pixels to show; null before an image is set and after close().
        QImage bitmap;
        // Strokes the bitmap does not contain, in document order.
        QList<AnnotationStroke> overlays;
        // The store revision this frame presents.
        quint64 revision = 0;
        // Every stroke the frame presents, in the bitmap or as an overlay.
        QSet<QUuid> annotationIDs;
    };

    enum class Phase { Empty, Ready, Rendering, Failed };

    // Draws strokes onto a copy of a bitmap at a pixel scale; nothing means
    // failure or cancellation. Runs on a worker thread.
    using RenderFunction =
        std::function<std::optional<QImage>(const QList<AnnotationStroke>& strokes,
                                            const QImage& onto, double scale, Cancellation stop)>;

    // Without a function the annotation renderer is used.
    explicit PreviewRenderController(RenderFunction renderImage = {}, QObject* parent = nullptr);
    ~PreviewRenderController() override;

    const Frame& frame() const { return frame_; }
    Phase phase() const { return phase_; }
    // Called once for every render that yields no bitmap.
    void setOnFailure(std::function<void()> onFailure) { onFailure_ = std::move(onFailure); }

    // Follows a store (held weakly); observing the same store again does nothing.
    void observe(AnnotationStore* store);
    // Brings the frame up to date with the store's current state at once.
    void update(const AnnotationStore& store);
    // Sets the source image and resets the presentation. The same image
    // (sharing its pixels) with the same size does nothing.
    void setImage(const QImage& image, const QSizeF& logicalSize);
    // Stops all work and forgets store, images and presentation.
    void close();

Q_SIGNALS:
    void frameChanged();

private:
    struct Completed {
        QImage bitmap;
        QList<AnnotationStroke> strokes;
    };
    struct Checkpoint {
        Frame frame;
        std::optional<Completed> completed;
        quint64 revision = 0;
    };
    struct RenderJob {
        QList<AnnotationStroke> strokes;
        quint64 revision = 0;
        QImage sourceBitmap;
    };

    void storeChanged();
    void update(const QList<AnnotationStroke>& strokes, quint64 revision,
                AnnotationDocumentChange change, std::optional<QUuid> editingID);
    void cancel();
    void startRender(RenderJob job);
    void launch(RenderJob job);
    void renderFinished(quint64 generation, const CancellationToken& stop, const RenderJob& job,
                        std::optional<QImage> result);
    bool canRestoreTextSuffix(const QList<AnnotationStroke>& suffix) const;
    void setFrame(Frame frame);

    RenderFunction renderImage_;
    Frame frame_;
    Phase phase_ = Phase::Empty;
    std::function<void()> onFailure_;
    QPointer<AnnotationStore> observedStore_;
    QList<QMetaObject::Connection> documentSubscription_;
    QImage sourceImage_;
    bool hasSourceImage_ = false;
    QImage sourceBitmap_;
    QSizeF logicalSize_;
    QList<AnnotationStroke> target_;
    std::optional<quint64> targetRevision_;
    std::optional<Completed> completed_;
    bool hasDocumentPresentation_ = false;
    std::optional<QUuid> activeEditingID_;
    std::optional<Checkpoint> editingCheckpoint_;
    quint64 generation_ = 0;
    // The current render: accepted and either running or waiting for a
    // cancelled one to wind down, so that at most one runs at a time.
    bool workerActive_ = false;
    std::optional<CancellationToken> workerStop_;
    int rendersInFlight_ = 0;
    std::optional<RenderJob> deferredJob_;
    bool needsRerenderAfterCurrent_ = false;
};

}  // namespace klipta
