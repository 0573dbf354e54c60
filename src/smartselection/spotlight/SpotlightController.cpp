/*
 * Detects the candidates of one image in two background stages and keeps the one under the pointer
 * as the hover choice. prepareIfNeeded starts the baseline on a worker; its partial results are
 * posted to the main thread, and baselineFinished then starts the model step, whose result
 * assistanceFinished merges in. Each list that gets published goes through filterCandidates and
 * applyCandidates, which store it and choose the hover anew. A late result counts only while
 * isCurrent accepts its generation number, so cancel() must come before the state of a new
 * preparation is set up.
 */
#include "smartselection/spotlight/SpotlightController.h"

#include <cmath>
#include <functional>
#include <utility>

#include <QPointer>
#include <QProcessEnvironment>
#include <QUuid>

#include "core/BundleInfo.h"
#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Candidates.h"
#include "smartselection/core/Executor.h"
#include "smartselection/core/Pipeline.h"
#include "smartselection/interface/Deadline.h"
#include "smartselection/model/ModelConfiguration.h"

namespace klipta::smartselection {

namespace {

using Controller = SpotlightController;

// One picture standing for a display of the image's logical size, so that
// the providers see the image as they see a frozen screen.
Request requestFor(const QImage& image, const QSizeF& logicalSize, double scale) {
    // The same rectangle serves as the snapshot's frame, the scope and the only layout bound, so
    // shares are later measured against the whole image: 800 × 600 points make a scope area of
    // 480000.
    const QRectF bounds(QPointF(0, 0), logicalSize);
    Request request;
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

SpotlightController::SpotlightController(std::shared_ptr<Pipeline> pipeline,
                                         std::optional<Configuration> configuration,
                                         QObject* parent)
    : SpotlightCandidateSource(parent),
      pipeline_(std::move(pipeline)),
      configurationOverride_(std::move(configuration)),
      preparedLogicalSize_(0, 0) {
}

SpotlightController::~SpotlightController() {
    // This only asks the work to stop. The worker's function holds its own share of the pipeline,
    // so the pipeline can outlive the controller until that function returns.
    if (task_) {
        task_->cancel();
    }
}

void SpotlightController::prepareIfNeeded(const QImage& image, const QSizeF& logicalSize,
                                          double scale) {
    // Written so that NaN sizes are refused too.
    const bool usable = pipeline_ != nullptr && !image.isNull() && logicalSize.width() >= 4 &&
                        logicalSize.height() >= 4 && std::isfinite(scale) && scale > 0;
    // An image 3.9 points wide or an infinite scale ends here. Unlike a normal change of image,
    // this also forgets the pointer.
    if (!usable) {
        invalidate();
        return;
    }
    // Returning before cancel() lets a repeated call leave a running detection, or its finished
    // candidates, as they are. An empty preparedImageID_ equals no key, so the first call always
    // passes on.
    if (preparedImageID_ == image.cacheKey() && preparedLogicalSize_ == logicalSize) {
        return;
    }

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
    // Read after cancel() has raised the number. If it was 4, this preparation carries 5, and
    // callbacks still carrying 4 fail isCurrent.
    const quint64 generation = generation_;

    const Request request = requestFor(image, logicalSize, scale);
    const QRectF scope = request.scope;
    // Only the model assistance is taken from the configuration: the request
    // itself always looks at pixels and never at accessibility.
    const Configuration configuration =
        configurationOverride_
            ? *configurationOverride_
            : model::currentConfiguration(QProcessEnvironment::systemEnvironment(),
                                          BundleInfo::current());

    CancellationToken stop;
    // task_ keeps the token that the worker also watches, so that cancel() can reach the running
    // baseline.
    task_ = stop;
    const QPointer<Controller> self(this);
    // Filtering runs on the pipeline's thread; only the result comes over.
    const Pipeline::UpdateHandler onPartial = [self, generation, scope](const Analysis& partial) {
        QList<Candidate> filtered = filterCandidates(partial.candidates, scope);
        postToMainThread(self, [generation, filtered = std::move(filtered)](Controller& c) {
            // Tested on arrival, not when posting: the image may have changed or the baseline
            // ended while the call waited in the queue.
            if (c.isCurrent(generation) && !c.baselineDone_) {
                c.applyCandidates(filtered, true);
            }
        });
    };
    QFuture<std::optional<Analysis>> baseline =
        smartSelectionWorkers().run([pipeline = pipeline_, request, onPartial,
                                     token = Cancellation(stop)]() -> std::optional<Analysis> {
            // An exception becomes an empty result, so baselineFinished sees a failure as an
            // ordinary outcome and detection still comes to an end.
            try {
                return pipeline->baseline(request, onPartial, token);
            } catch (...) {
                return std::nullopt;
            }
        });
    futures::onFinished(this, baseline,
                        [this, generation, request, assistance = configuration.aiAssistance](
                            std::optional<Analysis> analysis) {
                            baselineFinished(generation, std::move(analysis), request, assistance);
                        });
}

// Ends the first stage on the main thread and decides whether a second follows. A failed baseline
// does not rule out the model, which then starts with no seeds.
void SpotlightController::baselineFinished(quint64 generation, std::optional<Analysis> analysis,
                                           const Request& request,
                                           const Configuration::AIAssistance& assistance) {
    if (!isCurrent(generation)) {
        return;
    }
    baselineDone_ = true;
    // A failed baseline keeps what its partial results published.
    QList<Candidate> baselineList;
    if (analysis) {
        // The unfiltered list is kept for the seeds and the later merge; only what is published is
        // filtered.
        baselineList = analysis->candidates;
        applyCandidates(filterCandidates(baselineList, request.scope), true);
    }
    // No time at all for the model: it is not started just to be abandoned
    // (it may load a model on its way).
    if (!assistance.enabled || assistance.timeout.count() <= 0) {
        // With task_ empty, isCurrent refuses anything else that arrives for this generation.
        task_.reset();
        setDetecting(false);
        return;
    }

    Request seeded = request;
    seeded.seeds = baselineList;
    // The model step runs under the baseline's token, so one cancel() covers both stages.
    QFuture<Analysis> model = Deadline::start(
        assistance.timeout,
        [pipeline = pipeline_, providerID = assistance.providerID, seeded](Cancellation stop) {
            return pipeline->assistance(providerID, seeded, stop);
        },
        *task_);
    futures::whenFinished(
        this, model,
        [this, generation, baselineList, scope = request.scope](QFuture<Analysis> done) {
            assistanceFinished(generation, futures::outcomeOf(done).value, baselineList, scope);
        });
}

void SpotlightController::assistanceFinished(quint64 generation, std::optional<Analysis> analysis,
                                             const QList<Candidate>& baseline,
                                             const QRectF& scope) {
    if (!isCurrent(generation)) {
        return;
    }
    task_.reset();
    // A failed or late model step keeps the baseline candidates.
    if (analysis && !analysis->candidates.isEmpty()) {
        // Refinement is allowed for baseline lists but not here, where the pointer may have rested
        // on a choice for some time. An empty model result skips this block and leaves the hover
        // untouched.
        const QList<Candidate> merged = Candidates::merge(baseline + analysis->candidates, scope);
        applyCandidates(filterCandidates(merged, scope), false);
    }
    setDetecting(false);
}

// In a scope of 400 × 300 (area 120000), a 400 × 280 candidate has a share of about 0.933 and
// stays, while 400 × 290 has about 0.967 and goes. One of 11.9 × 200 goes for its width alone.
QList<Candidate> SpotlightController::filterCandidates(const QList<Candidate>& candidates,
                                                       const QRectF& scope) {
    const double scopeArea = scope.width() * scope.height();
    // The negated test refuses a NaN area as well as zero or less, so the division below has a
    // positive divisor.
    if (!(scopeArea > 0)) {
        return {};
    }
    QList<Candidate> kept;
    for (const Candidate& candidate : candidates) {
        const QRectF& rect = candidate.rect;
        if (rect.width() >= kMinimumCandidateSide && rect.height() >= kMinimumCandidateSide &&
            rect.width() * rect.height() / scopeArea < kMaximumCandidateShare) {
            kept.append(candidate);
        }
    }
    return kept;
}

// Replaces the whole list instead of adding to it, so a caller must pass the full set. The copy
// into candidates_ has to come before the list is moved away.
void SpotlightController::applyCandidates(QList<Candidate> list, bool allowRefinement) {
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

// The point is remembered even when there are no candidates yet; applyCandidates uses it once a
// list arrives.
void SpotlightController::movePointer(const QPointF& point) {
    lastPointer_ = point;
    hoverSelection_.move(point);
    setHoveredCandidate(hoverSelection_.selected);
}

// Candidates and hoverSelection_ stay, so the next movePointer can choose again without a new
// detection.
void SpotlightController::clearPointer() {
    lastPointer_.reset();
    setHoveredCandidate(std::nullopt);
}

void SpotlightController::cycleCandidate(int step) {
    // hoverSelection_ may still hold a selection after clearPointer; without the pointer test,
    // cycling would publish it again.
    if (step == 0 || !lastPointer_) {
        return;
    }
    hoverSelection_.cycle(step);
    setHoveredCandidate(hoverSelection_.selected);
}

// Raises the number even when nothing runs. Candidates, hover and the detecting flag are left to
// the caller.
void SpotlightController::cancel() {
    ++generation_;  // unsigned: wraps
    if (task_) {
        task_->cancel();
        task_.reset();
    }
}

// Forgetting the image's key makes the next prepareIfNeeded detect afresh, even for the same
// image.
void SpotlightController::invalidate() {
    cancel();
    preparedImageID_.reset();
    preparedLogicalSize_ = QSizeF(0, 0);
    candidates_.clear();
    lastPointer_.reset();
    hoverSelection_ = {};
    setHoveredCandidate(std::nullopt);
    setDetecting(false);
}

bool SpotlightController::isCurrent(quint64 generation) const {
    return generation == generation_ && task_ && !task_->isCancelled();
}

// The new value is stored before the signal, so a directly connected slot reads it from
// hoveredCandidate(). Equal values emit nothing.
void SpotlightController::setHoveredCandidate(std::optional<Candidate> candidate) {
    if (hoveredCandidate_ == candidate) {
        return;
    }
    hoveredCandidate_ = std::move(candidate);
    Q_EMIT hoveredCandidateChanged();
}

void SpotlightController::setDetecting(bool detecting) {
    if (isDetecting_ == detecting) {
        return;
    }
    isDetecting_ = detecting;
    Q_EMIT isDetectingChanged();
}

}  // namespace klipta::smartselection
