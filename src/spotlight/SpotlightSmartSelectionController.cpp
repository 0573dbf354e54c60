/*
 * Drives the spotlight's search for candidates in a still image and turns pointer movement into a
 * hover choice. Work starts in prepareIfNeeded, runs through the pipeline's baseline and, when
 * enabled, its model assistance, and comes back to the main thread by way of baselineFinished and
 * assistanceFinished. Members are changed on the main thread only; the worker gets copies and a
 * cancellation token. Two values guard against stale results: generation_ tells preparations
 * apart, and task_ is set only while one is running.
 */
#include "spotlight/SpotlightSmartSelectionController.h"

#include <cmath>
#include <functional>
#include <utility>

#include <QPointer>
#include <QProcessEnvironment>
#include <QUuid>

#include "capture/SmartSelectionDeadline.h"
#include "core/BundleInfo.h"
#include "core/FutureContinuation.h"
#include "model/ModelConfiguration.h"
#include "platform/Concurrency.h"
#include "smartselection/SmartSelectionCandidates.h"
#include "smartselection/SmartSelectionExecutor.h"
#include "smartselection/SmartSelectionPipeline.h"

namespace klipta {

namespace {

using Controller = SpotlightSmartSelectionController;

// One picture standing for a display of the image's logical size, so that
// the providers see the image as they see a frozen screen.
SmartSelectionRequest requestFor(const QImage& image, const QSizeF& logicalSize, double scale) {
    // Frame, scope and layout bound are one rectangle starting at (0, 0), in logical points and
    // not pixels; the scale travels separately in the snapshot.
    const QRectF bounds(QPointF(0, 0), logicalSize);
    SmartSelectionRequest request;
    request.frameID = QUuid::createUuid();
    FrozenDisplaySnapshot snapshot;
    snapshot.displayID = 0;
    snapshot.frame = bounds;
    snapshot.scale = scale;
    snapshot.image = image;
    request.snapshots = {snapshot};
    request.scope = bounds;
    request.layoutBounds = {bounds};
    // There are no live windows in a captured image; accessibility has
    // nothing to read there.
    request.accessibilityEnabled = false;
    request.visionEnabled = true;
    return request;
}

}  // namespace

SpotlightSmartSelectionController::SpotlightSmartSelectionController(
    std::shared_ptr<SmartSelectionPipeline> pipeline,
    std::optional<SmartSelectionConfiguration> configuration, QObject* parent)
    : SpotlightCandidateSource(parent),
      pipeline_(std::move(pipeline)),
      configurationOverride_(std::move(configuration)),
      preparedLogicalSize_(0, 0) {
}

SpotlightSmartSelectionController::~SpotlightSmartSelectionController() {
    // A finished detection has already emptied task_, so there is something to cancel only while a
    // stage is running.
    if (task_) {
        task_->cancel();
    }
}

void SpotlightSmartSelectionController::prepareIfNeeded(const QImage& image,
                                                        const QSizeF& logicalSize, double scale) {
    // Written so that NaN sizes are refused too.
    const bool usable = pipeline_ != nullptr && !image.isNull() && logicalSize.width() >= 4 &&
                        logicalSize.height() >= 4 && std::isfinite(scale) && scale > 0;
    // A side of exactly 4 points is accepted, while a scale of 0 is not. A refused input also
    // clears what an earlier image left behind, so no old candidates stay on offer.
    if (!usable) {
        invalidate();
        return;
    }
    // This test must come before cancel(): callers may repeat the call for an unchanged image, and
    // each repeat would otherwise restart the detection.
    if (preparedImageID_ == image.cacheKey() && preparedLogicalSize_ == logicalSize) {
        return;
    }

    // Makes the callbacks of the previous image stale before the shared state is reset, so none of
    // them can fill the new, empty lists.
    cancel();
    preparedImageID_ = image.cacheKey();
    preparedLogicalSize_ = logicalSize;
    candidates_.clear();
    hoverSelection_ = {};
    baselineDone_ = false;
    // The pointer stays: a pointer already resting over the image gets the
    // candidate under it as soon as the first ones arrive.
    setHoveredCandidate(std::nullopt);
    setDetecting(true);
    const quint64 generation = generation_;

    const SmartSelectionRequest request = requestFor(image, logicalSize, scale);
    const QRectF scope = request.scope;
    // Only the model assistance is taken from the configuration: the request
    // itself always looks at pixels and never at accessibility.
    const SmartSelectionConfiguration configuration =
        configurationOverride_
            ? *configurationOverride_
            : model::currentConfiguration(QProcessEnvironment::systemEnvironment(),
                                          BundleInfo::current());

    CancellationToken stop;
    // Storing the token marks the preparation as running; isCurrent refuses every result while
    // task_ is empty.
    task_ = stop;
    // The partial handler runs away from the main thread and may outlast the controller, so it
    // carries a guarded pointer and not a plain one.
    const QPointer<Controller> self(this);
    // Filtering runs on the pipeline's thread; only the result comes over.
    const SmartSelectionPipeline::UpdateHandler onPartial =
        [self, generation, scope](const SmartSelectionAnalysis& partial) {
            QList<SmartSelectionCandidate> filtered = filterCandidates(partial.candidates, scope);
            postToMainThread(self, [generation, filtered = std::move(filtered)](Controller& c) {
                // Both tests are needed: the generation rules out another image's results, and
                // baselineDone_ rules out this image's own partial lists once the final one is in.
                if (c.isCurrent(generation) && !c.baselineDone_) {
                    c.applyCandidates(filtered, true);
                }
            });
        };
    QFuture<std::optional<SmartSelectionAnalysis>> baseline = smartSelectionWorkers().run(
        [pipeline = pipeline_, request, onPartial,
         token = Cancellation(stop)]() -> std::optional<SmartSelectionAnalysis> {
            // A throwing baseline is reported as no analysis, which is different from an analysis
            // with no candidates: the first keeps the partial lists, the second replaces them with
            // an empty one.
            try {
                return pipeline->baseline(request, onPartial, token);
            } catch (...) {
                return std::nullopt;
            }
        });
    // The assistance settings are copied into the callback, so the model step uses the
    // configuration read when this preparation began.
    futures::onFinished(this, baseline,
                        [this, generation, request, assistance = configuration.aiAssistance](
                            std::optional<SmartSelectionAnalysis> analysis) {
                            baselineFinished(generation, std::move(analysis), request, assistance);
                        });
}

void SpotlightSmartSelectionController::baselineFinished(
    quint64 generation, std::optional<SmartSelectionAnalysis> analysis,
    const SmartSelectionRequest& request,
    const SmartSelectionConfiguration::AIAssistance& assistance) {
    if (!isCurrent(generation)) {
        return;
    }
    // Set before the final list is applied; partial lists still waiting in the queue find it true
    // and drop themselves.
    baselineDone_ = true;
    // A failed baseline keeps what its partial results published.
    QList<SmartSelectionCandidate> baselineList;
    if (analysis) {
        // Seeds and merge input keep the small and the very large candidates too; the size limits
        // apply at publication.
        baselineList = analysis->candidates;
        applyCandidates(filterCandidates(baselineList, request.scope), true);
    }
    // No time at all for the model: it is not started just to be abandoned
    // (it may load a model on its way).
    if (!assistance.enabled || assistance.timeout.count() <= 0) {
        task_.reset();
        setDetecting(false);
        return;
    }

    SmartSelectionRequest seeded = request;
    seeded.seeds = baselineList;
    // The model gets the remaining work under its own time limit, and still hears a cancel()
    // through the token passed last.
    QFuture<SmartSelectionAnalysis> model = SmartSelectionDeadline::start(
        assistance.timeout,
        [pipeline = pipeline_, providerID = assistance.providerID, seeded](Cancellation stop) {
            return pipeline->assistance(providerID, seeded, stop);
        },
        *task_);
    futures::whenFinished(this, model,
                          [this, generation, baselineList,
                           scope = request.scope](QFuture<SmartSelectionAnalysis> done) {
                              assistanceFinished(generation, futures::outcomeOf(done).value,
                                                 baselineList, scope);
                          });
}

void SpotlightSmartSelectionController::assistanceFinished(
    quint64 generation, std::optional<SmartSelectionAnalysis> analysis,
    const QList<SmartSelectionCandidate>& baseline, const QRectF& scope) {
    if (!isCurrent(generation)) {
        return;
    }
    // Reset only after the isCurrent test above: for a stale result, task_ may already belong to
    // the next image's detection.
    task_.reset();
    // A failed or late model step keeps the baseline candidates.
    if (analysis && !analysis->candidates.isEmpty()) {
        // The merged list can again hold candidates outside the size limits, because the baseline
        // part was kept unfiltered, so it is filtered once more.
        const QList<SmartSelectionCandidate> merged =
            SmartSelectionCandidates::merge(baseline + analysis->candidates, scope);
        applyCandidates(filterCandidates(merged, scope), false);
    }
    setDetecting(false);
}

// Static and without shared state, so the worker can call it for partial lists. For a scope of 200
// × 100 (area 20000), a candidate of 200 × 94 has a share of 0.94 and is at the limit, while 200 ×
// 90 has 0.9 and is kept in its original position.
QList<SmartSelectionCandidate> SpotlightSmartSelectionController::filterCandidates(
    const QList<SmartSelectionCandidate>& candidates, const QRectF& scope) {
    const double scopeArea = scope.width() * scope.height();
    // Written as a negation so that a NaN area gives an empty list too.
    if (!(scopeArea > 0)) {
        return {};
    }
    QList<SmartSelectionCandidate> kept;
    for (const SmartSelectionCandidate& candidate : candidates) {
        const QRectF& rect = candidate.rect;
        if (rect.width() >= kMinimumCandidateSide && rect.height() >= kMinimumCandidateSide &&
            rect.width() * rect.height() / scopeArea < kMaximumCandidateShare) {
            kept.append(candidate);
        }
    }
    return kept;
}

// The one place where a new list meets the pointer. With a remembered point, the hover follows at
// once, without waiting for the next movement.
void SpotlightSmartSelectionController::applyCandidates(QList<SmartSelectionCandidate> list,
                                                        bool allowRefinement) {
    candidates_ = list;
    if (lastPointer_) {
        hoverSelection_.replaceCandidates(std::move(list), *lastPointer_, allowRefinement);
        setHoveredCandidate(hoverSelection_.selected);
    } else {
        // A point outside every candidate: nothing is chosen until the
        // pointer comes over the image.
        hoverSelection_.replaceCandidates(std::move(list), QPointF(-1, -1), allowRefinement);
        setHoveredCandidate(std::nullopt);
    }
}

// A point that arrives before any candidates is not lost: it stays in lastPointer_ for the first
// list.
void SpotlightSmartSelectionController::movePointer(const QPointF& point) {
    lastPointer_ = point;
    hoverSelection_.move(point);
    setHoveredCandidate(hoverSelection_.selected);
}

// Only the published hover is withdrawn; hoverSelection_ keeps its own state until the pointer
// moves or a new list comes.
void SpotlightSmartSelectionController::clearPointer() {
    lastPointer_.reset();
    setHoveredCandidate(std::nullopt);
}

void SpotlightSmartSelectionController::cycleCandidate(int step) {
    // Cycling starts from what lies under the pointer, so with no pointer, or with a step of 0,
    // the hover stays as it is.
    if (step == 0 || !lastPointer_) {
        return;
    }
    hoverSelection_.cycle(step);
    setHoveredCandidate(hoverSelection_.selected);
}

// Raising the number also cuts off calls that were queued before the token was cancelled. Going
// from 7 to 8, for instance, makes every callback that captured 7 stale.
void SpotlightSmartSelectionController::cancel() {
    ++generation_;  // unsigned: wraps
    if (task_) {
        task_->cancel();
        task_.reset();
    }
}

// cancel() comes first, so nothing still on its way can refill what is cleared below. Listeners
// hear of it only if there was a hover or a running detection.
void SpotlightSmartSelectionController::invalidate() {
    cancel();
    preparedImageID_.reset();
    preparedLogicalSize_ = QSizeF(0, 0);
    candidates_.clear();
    lastPointer_.reset();
    hoverSelection_ = {};
    setHoveredCandidate(std::nullopt);
    setDetecting(false);
}

// The number alone is not enough: a finished detection keeps its generation but has no task_, and
// so accepts nothing more.
bool SpotlightSmartSelectionController::isCurrent(quint64 generation) const {
    return generation == generation_ && task_ && !task_->isCancelled();
}

void SpotlightSmartSelectionController::setHoveredCandidate(
    std::optional<SmartSelectionCandidate> candidate) {
    if (hoveredCandidate_ == candidate) {
        return;
    }
    hoveredCandidate_ = std::move(candidate);
    Q_EMIT hoveredCandidateChanged();
}

// Emits only on a real change, so switching from one image to another in the middle of a detection
// sends no second signal.
void SpotlightSmartSelectionController::setDetecting(bool detecting) {
    if (isDetecting_ == detecting) {
        return;
    }
    isDetecting_ = detecting;
    Q_EMIT isDetectingChanged();
}

}  // namespace klipta
