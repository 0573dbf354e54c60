/*
 * Turns stroke lists into frames, choosing for each change between reusing what is shown, adding
 * overlays and starting a background render. Store signals and direct calls meet in the private
 * update, which records the wanted document in target_; a render then passes through startRender,
 * launch and renderFinished, and every new frame leaves through setFrame. The last successful
 * result stays in completed_ as a base for later renders. An image must be set first, because
 * updates are ignored without one, and after setImage the strokes appear only with the next
 * update.
 */
#include "annotation/PreviewRenderController.h"

#include <algorithm>

#include <QFuture>

#include "annotation/AnnotationRenderer.h"
#include "annotation/AnnotationStore.h"
#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace {

bool needsPixels(const AnnotationStroke& stroke) {
    return stroke.tool == AnnotationToolKind::Mosaic ||
           stroke.tool == AnnotationToolKind::Spotlight;
}

bool isSpotlight(const AnnotationStroke& stroke) {
    return stroke.tool == AnnotationToolKind::Spotlight;
}

// Compares whole strokes, not just ids, so an edited stroke breaks the prefix. The size check must
// come first because std::equal reads as many elements from list as prefix has. An empty prefix
// matches every list.
bool startsWith(const QList<AnnotationStroke>& list, const QList<AnnotationStroke>& prefix) {
    if (prefix.size() > list.size()) {
        return false;
    }
    return std::equal(prefix.cbegin(), prefix.cend(), list.cbegin());
}

QSet<QUuid> identifiers(const QList<AnnotationStroke>& strokes) {
    QSet<QUuid> ids;
    ids.reserve(strokes.size());
    for (const AnnotationStroke& stroke : strokes) {
        ids.insert(stroke.id);
    }
    return ids;
}

}  // namespace

PreviewRenderController::PreviewRenderController(RenderFunction renderImage, QObject* parent)
    : QObject(parent), renderImage_(std::move(renderImage)) {
    if (!renderImage_) {
        renderImage_ = [](const QList<AnnotationStroke>& strokes, const QImage& onto, double scale,
                          Cancellation stop) {
            return AnnotationRenderer::render(strokes, onto, scale, std::move(stop));
        };
    }
}

PreviewRenderController::~PreviewRenderController() {
    // Running workers own copies of their inputs; they only need to stop early.
    if (workerStop_) {
        workerStop_->cancel();
    }
}

// Drops the connections to the previous store before following the new one, then pulls the current
// state at once instead of waiting for a signal. A null store is ignored and leaves the present
// subscription alone.
void PreviewRenderController::observe(AnnotationStore* store) {
    if (!store || observedStore_ == store) {
        return;
    }
    for (const QMetaObject::Connection& connection : std::as_const(documentSubscription_)) {
        disconnect(connection);
    }
    documentSubscription_.clear();
    observedStore_ = store;
    documentSubscription_.append(connect(store, &AnnotationStore::strokesChanged, this,
                                         &PreviewRenderController::storeChanged));
    // Starting or ending an in-place edit changes which strokes belong in the frame, even when the
    // stroke list itself stays the same.
    documentSubscription_.append(connect(store, &AnnotationStore::editingTextIDChanged, this,
                                         &PreviewRenderController::storeChanged));
    storeChanged();
}

void PreviewRenderController::storeChanged() {
    if (observedStore_) {
        update(*observedStore_);
    }
}

void PreviewRenderController::update(const AnnotationStore& store) {
    const std::optional<QUuid> editingID = store.editingTextID();
    QList<AnnotationStroke> strokes;
    if (editingID) {
        // The text edited in place is drawn live by the canvas, not in the frame.
        strokes.reserve(store.strokes().size());
        for (const AnnotationStroke& stroke : store.strokes()) {
            if (stroke.id != *editingID) {
                strokes.append(stroke);
            }
        }
    } else {
        strokes = store.strokes();
    }
    // The store's last change describes its full list, not the filtered one built here, so during
    // an edit the change counts as History and takes neither the append nor the reset path.
    const AnnotationDocumentChange change =
        editingID ? AnnotationDocumentChange::History : store.lastChange();
    update(strokes, store.revision(), change, editingID);
}

// Tries the cheapest answer first: restore the checkpoint, restamp an unchanged document, queue
// behind a running spotlight render, show overlays only, and last start a render. The order
// matters, since the earlier cases compare against the old target_ before it is replaced.
void PreviewRenderController::update(const QList<AnnotationStroke>& strokes, quint64 revision,
                                     AnnotationDocumentChange change,
                                     std::optional<QUuid> editingID) {
    // Written as a negated comparison so that a NaN width is refused too; launch divides by this
    // width.
    if (sourceBitmap_.isNull() || !(logicalSize_.width() > 0)) {
        return;
    }

    // An in-place text edit begins: keep what is shown, so that an edit that
    // changes nothing can put it back without rendering.
    if (!activeEditingID_ && editingID && phase_ == Phase::Ready && frame_.revision == revision) {
        editingCheckpoint_ = Checkpoint{frame_, completed_, revision};
    }
    if (!activeEditingID_) {
        activeEditingID_ = editingID;
    } else {
        activeEditingID_ = editingID;
        if (!editingID) {
            // The checkpoint is taken out whether or not it fits, so it cannot serve a later edit.
            // An equal revision means the edit changed nothing; cancel() then discards any render
            // made for the document without the text.
            std::optional<Checkpoint> checkpoint = std::exchange(editingCheckpoint_, std::nullopt);
            if (checkpoint && checkpoint->revision == revision) {
                cancel();
                target_ = strokes;
                targetRevision_ = revision;
                completed_ = std::move(checkpoint->completed);
                phase_ = Phase::Ready;
                setFrame(std::move(checkpoint->frame));
                return;
            }
        }
    }

    // The same document again (the store and the canvas both call in).
    if (targetRevision_ && target_ == strokes) {
        targetRevision_ = revision;
        if (phase_ == Phase::Ready && frame_.revision != revision) {
            Frame frame = frame_;
            frame.revision = revision;
            setFrame(std::move(frame));
        }
        return;
    }

    // Live spotlight style edits replace spotlights in place: let the running
    // render finish and render the newest document once after it.
    if (phase_ == Phase::Rendering && workerActive_ &&
        change == AnnotationDocumentChange::History && !strokes.isEmpty() &&
        strokes.size() == target_.size() &&
        std::any_of(strokes.cbegin(), strokes.cend(), isSpotlight)) {
        // Ids and tools must match position by position; only stroke contents may differ. If three
        // such edits arrive during one render, a single further render follows, using the third
        // edit's strokes.
        bool sameShape = true;
        for (qsizetype i = 0; i < strokes.size() && sameShape; ++i) {
            sameShape = strokes[i].id == target_[i].id && strokes[i].tool == target_[i].tool;
        }
        if (sameShape) {
            target_ = strokes;
            targetRevision_ = revision;
            needsRerenderAfterCurrent_ = true;
            return;
        }
    }

    // Kept for the prefix test below, which needs the document as it was before this change.
    const QList<AnnotationStroke> previous = target_;
    target_ = strokes;
    targetRevision_ = revision;
    cancel();

    // No background work is needed here. completed_ is dropped, so a later pixel stroke renders
    // from the source.
    if (std::none_of(target_.cbegin(), target_.cend(), needsPixels)) {
        completed_.reset();
        setFrame(Frame{sourceBitmap_, target_, revision, identifiers(target_)});
        hasDocumentPresentation_ = true;
        phase_ = Phase::Ready;
        return;
    }

    auto appendOverlays = [&](const QList<AnnotationStroke>& suffix) {
        Frame frame = frame_;
        frame.overlays.append(suffix);
        frame.revision = revision;
        frame.annotationIDs.unite(identifiers(suffix));
        setFrame(std::move(frame));
    };
    // New strokes at the end can be shown before the render finishes: going from [A, B] to [A, B,
    // C] adds C as an overlay to the present frame. For changes other than Append, this is done
    // only for text the frame does not show yet.
    if (hasDocumentPresentation_ && change != AnnotationDocumentChange::Reset) {
        if (startsWith(target_, previous)) {
            const QList<AnnotationStroke> suffix = target_.mid(previous.size());
            if (change == AnnotationDocumentChange::Append) {
                appendOverlays(suffix);
            } else if (!suffix.isEmpty() && canRestoreTextSuffix(suffix)) {
                appendOverlays(suffix);
            }
        }
        // Otherwise the previous picture stays until the render ends.
    } else {
        setFrame(Frame{sourceBitmap_, target_, revision, identifiers(target_)});
    }
    hasDocumentPresentation_ = true;
    startRender(RenderJob{target_, revision, sourceBitmap_});
}

// The frame may lag behind target_. If a text is already in the shown bitmap and returns with new
// wording after an edit, its id is still in annotationIDs, and an overlay would draw it a second
// time over the old one.
bool PreviewRenderController::canRestoreTextSuffix(const QList<AnnotationStroke>& suffix) const {
    return std::all_of(suffix.cbegin(), suffix.cend(), [this](const AnnotationStroke& stroke) {
        return stroke.tool == AnnotationToolKind::Text && !frame_.annotationIDs.contains(stroke.id);
    });
}

// Makes the current render stale without waiting for it. rendersInFlight_ stays as it is, since
// the worker still has to report back, and completed_ survives as a possible base. phase_ is left
// for the caller to set.
void PreviewRenderController::cancel() {
    ++generation_;  // unsigned: wraps
    needsRerenderAfterCurrent_ = false;
    if (workerStop_) {
        workerStop_->cancel();
        workerStop_.reset();
    }
    deferredJob_.reset();
    workerActive_ = false;
}

void PreviewRenderController::startRender(RenderJob job) {
    phase_ = Phase::Rendering;
    workerActive_ = true;
    if (rendersInFlight_ > 0) {
        // A cancelled render is still winding down; this one follows it.
        deferredJob_ = std::move(job);
        return;
    }
    launch(std::move(job));
}

void PreviewRenderController::launch(RenderJob job) {
    QList<AnnotationStroke> toDraw = job.strokes;
    QImage base = job.sourceBitmap;
    // With [A, B] completed and [A, B, C] wanted, only C is drawn onto the finished bitmap. After
    // C is undone the suffix is empty, and the worker gets that bitmap with no strokes to add.
    if (completed_ && startsWith(job.strokes, completed_->strokes)) {
        const QList<AnnotationStroke> suffix = job.strokes.mid(completed_->strokes.size());
        // A spotlight always renders from the source: it dims everything below it.
        if (std::none_of(suffix.cbegin(), suffix.cend(), isSpotlight)) {
            toDraw = suffix;
            base = completed_->bitmap;
        }
    }
    // Bitmap pixels per logical unit: 3000 pixels over a logical width of 1500 give 2.0.
    const double scale = job.sourceBitmap.width() / logicalSize_.width();
    const quint64 generation = generation_;
    const CancellationToken stop;
    workerStop_ = stop;
    ++rendersInFlight_;
    // The worker captures values and not the controller, so it never touches members that the main
    // thread may change meanwhile.
    QFuture<std::optional<QImage>> worker =
        pools::cpu().run([render = renderImage_, toDraw, base, scale, token = Cancellation(stop)] {
            return render(toDraw, base, scale, token);
        });
    // Dropped with the controller when it goes first.
    futures::onFinished(
        this, worker, [this, generation, stop, job = std::move(job)](std::optional<QImage> result) {
            renderFinished(generation, stop, job, std::move(result));
        });
}

void PreviewRenderController::renderFinished(quint64 generation, const CancellationToken& stop,
                                             const RenderJob& job, std::optional<QImage> result) {
    // Stale renders are counted down too; otherwise startRender would defer every later job for
    // good.
    --rendersInFlight_;
    // A stale result is discarded, but its end is what frees the slot for the deferred job. That
    // job is still current, because cancel() would have removed it.
    if (generation != generation_ || stop.isCancelled()) {
        if (rendersInFlight_ == 0 && deferredJob_) {
            RenderJob next = std::move(*deferredJob_);
            deferredJob_.reset();
            launch(std::move(next));
        }
        return;
    }
    workerActive_ = false;
    workerStop_.reset();

    if (!result || result->isNull()) {
        needsRerenderAfterCurrent_ = false;
        // Without a completed result, the next render starts again from the source bitmap.
        completed_.reset();
        phase_ = Phase::Failed;
        // Every annotation stays visible; the canvas keeps mosaic areas covered.
        setFrame(Frame{job.sourceBitmap, job.strokes, job.revision, identifiers(job.strokes)});
        if (onFailure_) {
            onFailure_();
        }
        return;
    }

    completed_ = Completed{*result, job.strokes};
    // The overlays are empty because the bitmap now contains all the job's strokes.
    setFrame(Frame{*result, {}, job.revision, identifiers(job.strokes)});
    // The finished picture is shown first, then the newest target_ is rendered. rendersInFlight_
    // is already down, so the job launches directly, and the phase stays Rendering throughout.
    if (needsRerenderAfterCurrent_ && !sourceBitmap_.isNull()) {
        needsRerenderAfterCurrent_ = false;
        startRender(RenderJob{target_, targetRevision_.value_or(job.revision), sourceBitmap_});
    } else {
        phase_ = Phase::Ready;
    }
}

void PreviewRenderController::setImage(const QImage& image, const QSizeF& logicalSize) {
    // hasSourceImage_ is needed besides the key: a null image has the same key as the initial
    // empty sourceImage_, and logicalSize_ outlives close().
    if (hasSourceImage_ && sourceImage_.cacheKey() == image.cacheKey() &&
        logicalSize_ == logicalSize) {
        return;
    }
    cancel();
    sourceImage_ = image;
    hasSourceImage_ = true;
    sourceBitmap_ = image.format() == QImage::Format_ARGB32_Premultiplied
                        ? image
                        : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    logicalSize_ = logicalSize;
    target_.clear();
    targetRevision_.reset();
    completed_.reset();
    // Makes the next update build a fresh frame from the new source instead of extending the old
    // picture.
    hasDocumentPresentation_ = false;
    activeEditingID_.reset();
    editingCheckpoint_.reset();
    phase_ = Phase::Ready;
    setFrame(Frame{sourceBitmap_, {}, 0, {}});
}

// A render still running is only told to stop; its result arrives with an old generation and is
// dropped. Forgetting the store lets observe() accept the same one again later.
void PreviewRenderController::close() {
    cancel();
    for (const QMetaObject::Connection& connection : std::as_const(documentSubscription_)) {
        disconnect(connection);
    }
    documentSubscription_.clear();
    observedStore_.clear();
    sourceImage_ = QImage();
    hasSourceImage_ = false;
    sourceBitmap_ = QImage();
    completed_.reset();
    target_.clear();
    targetRevision_.reset();
    hasDocumentPresentation_ = false;
    activeEditingID_.reset();
    editingCheckpoint_.reset();
    phase_ = Phase::Empty;
    setFrame(Frame{});
}

// The frame is stored before the signal goes out, so directly connected slots that call frame()
// see the new one.
void PreviewRenderController::setFrame(Frame frame) {
    frame_ = std::move(frame);
    Q_EMIT frameChanged();
}

}  // namespace klipta
