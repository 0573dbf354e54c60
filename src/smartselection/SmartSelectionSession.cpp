/*
 * Runs smart selection for one frame in two stages and keeps the candidates, the chosen index and
 * the progress flags. begin starts the baseline on a worker; publish takes its partial results,
 * applyFinal its last one, and then beginAssistance may start the model, raced against a timer.
 * Workers hold copies of the request and share the pipeline, but not the session. Results carry
 * the generation they were started under, and cancel makes a new one, so late results are dropped
 * on arrival.
 */
#include "smartselection/SmartSelectionSession.h"

#include <QPointer>

#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "smartselection/SmartSelectionCandidates.h"
#include "smartselection/SmartSelectionExecutor.h"
#include "smartselection/SmartSelectionPipeline.h"

namespace klipta {

// A scheduler passed in is kept by reference and must outlive the session, whose destructor may
// still cancel a timer on it. With null the session makes its own, which has to be initialised
// before the reference is bound to it.
SmartSelectionSession::SmartSelectionSession(std::shared_ptr<SmartSelectionPipeline> pipeline,
                                             const SmartSelectionConfiguration& configuration,
                                             Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      pipeline_(std::move(pipeline)),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_),
      configuration_(configuration) {
}

// Asks the workers to stop but doesn't wait for them; they keep the pipeline alive through their
// own shared pointer.
SmartSelectionSession::~SmartSelectionSession() {
    if (task_) {
        task_->cancel();
    }
    stopAssistance();
}

void SmartSelectionSession::begin(QList<FrozenDisplaySnapshot> snapshots, const QRectF& area,
                                  QList<QRectF> layoutBounds, WindowConfirmation windows,
                                  QHash<quint32, SmartSelectionWindowOutlineImage> windowOutlines,
                                  const QUuid& frameID, bool progressive,
                                  std::function<void()> onUpdate) {
    // Comes first: it ends the previous run and makes the generation that `token` copies below.
    cancel();
    progressive_ = progressive;
    scope_ = area;
    onUpdate_ = std::move(onUpdate);
    isDetecting_ = true;
    isAnalyzing_ = true;

    SmartSelectionRequest request;
    request.frameID = frameID;
    request.snapshots = std::move(snapshots);
    request.scope = area;
    request.layoutBounds = std::move(layoutBounds);
    request.windowOutlines = std::move(windowOutlines);
    request.accessibilityEnabled = configuration_.accessibilityEnabled;
    request.visionEnabled = configuration_.visionEnabled;
    activeRequest_ = request;
    // Kept for setConfiguration, which starts the same frame again. It has to be copied before
    // `windows` is moved into the worker.
    activeWindows_ = windows;

    const QUuid token = generation_;
    const QPointer<SmartSelectionSession> self(this);
    SmartSelectionPipeline::UpdateHandler onPartial;
    if (progressive) {
        onPartial = [self, token](const SmartSelectionAnalysis& analysis) {
            // Partial results come from the worker, so they are posted to the main thread, where
            // the session's state is changed. The token tells publish whether they still belong to
            // the current run.
            postToMainThread(self, [analysis, token](SmartSelectionSession& session) {
                session.publish(analysis, token);
            });
        };
    }

    CancellationToken stop;
    task_ = stop;
    const bool releaseFirst = !configuration_.aiAssistance.enabled;
    // The background run holds only the pipeline, the request and the
    // confirmation.
    QFuture<BaselineOutcome> baseline = smartSelectionWorkers().run(
        [pipeline = pipeline_, request, windows = std::move(windows), release = resourceRelease_,
         releaseFirst, onPartial, stop = Cancellation(stop)]() mutable -> BaselineOutcome {
            // A pending release of the model finishes before providers run.
            QFuture<void>(release).waitForFinished();
            BaselineOutcome outcome;
            try {
                if (releaseFirst) {
                    pipeline->releaseAI();
                }
                throwIfStopped(stop);
                request.windows = windows ? windows() : QList<SmartSelectionWindow>{};
                outcome.windows = request.windows;
                throwIfStopped(stop);
                outcome.analysis = pipeline->baseline(request, onPartial, stop);
            } catch (...) {
                // A stop ends up here as a failure does: without an analysis, applyFinal shows an
                // empty list unless the run has been replaced.
                outcome.analysis.reset();
            }
            return outcome;
        });
    futures::onFinished(this, baseline, [this, token, request](const BaselineOutcome& outcome) {
        applyFinal(outcome, token, request);
    });
}

void SmartSelectionSession::publish(const SmartSelectionAnalysis& analysis, const QUuid& token) {
    if (token != generation_) {
        return;
    }
    candidates_ = analysis.candidates;
    diagnostics_ = analysis.diagnostics;
    // An empty partial result keeps detection going; isAnalyzing_ stays true until applyFinal.
    isDetecting_ = candidates_.isEmpty();
    notify();
}

void SmartSelectionSession::applyFinal(const BaselineOutcome& outcome, const QUuid& token,
                                       SmartSelectionRequest request) {
    if (token != generation_) {
        return;
    }
    const std::optional<SmartSelectionAnalysis>& analysis = outcome.analysis;
    // The model's assistance sees the windows the baseline knew.
    request.windows = outcome.windows;
    task_.reset();
    candidates_ = analysis ? analysis->candidates : QList<SmartSelectionCandidate>{};
    diagnostics_ = analysis ? analysis->diagnostics : QList<SmartSelectionProviderDiagnostic>{};
    index_ = 0;
    // Set when a configuration change restarted the frame: the earlier choice is looked up by
    // value, and the first candidate is taken if it is gone.
    if (preferredSelection_) {
        const qsizetype found = candidates_.indexOf(*preferredSelection_);
        index_ = found < 0 ? 0 : found;
    }
    // Cleared before notify, whose callback may change the configuration and so set a new
    // preference.
    preferredSelection_.reset();
    isDetecting_ = false;
    isAnalyzing_ = false;
    notify();
    // The callback may have cancelled or begun another run, and assistance for the old request
    // must not start in it.
    if (generation_ == token) {
        beginAssistance(request, token);
    }
}

void SmartSelectionSession::beginAssistance(const SmartSelectionRequest& request,
                                            const QUuid& token) {
    const SmartSelectionConfiguration::AIAssistance assistance = configuration_.aiAssistance;
    if (!assistance.enabled) {
        return;
    }
    // No time allowed counts as an immediate timeout: it is recorded as a diagnostic and no worker
    // starts.
    if (assistance.timeout.count() <= 0) {
        diagnostics_.append({assistance.providerID, std::nullopt, 0,
                             SmartSelectionProviderDiagnostic::Outcome::timedOut()});
        notify();
        return;
    }
    isEnhancing_ = true;
    // Tells this assistance from others of the same generation. stopAssistance raises the number
    // too, so a result that arrives after the timeout fails the check in applyAssistance.
    const quint64 number = ++assistanceNumber_;
    SmartSelectionRequest seeded = request;
    seeded.seeds = candidates_;

    CancellationToken stop;
    aiWorker_ = stop;
    QFuture<std::optional<SmartSelectionAnalysis>> worker = smartSelectionWorkers().run(
        [pipeline = pipeline_, id = assistance.providerID, seeded,
         stop = Cancellation(stop)]() -> std::optional<SmartSelectionAnalysis> {
            try {
                return pipeline->assistance(id, seeded, stop);
            } catch (...) {
                return std::nullopt;
            }
        });
    futures::onFinished(this, worker,
                        [this, token, number, request](std::optional<SmartSelectionAnalysis> a) {
                            applyAssistance(a, token, number, request);
                        });
    const QPointer<SmartSelectionSession> self(this);
    aiTimeout_ = scheduler_.callAfter(
        assistance.timeout,
        [self, token, number, id = assistance.providerID, timeout = assistance.timeout] {
            if (self) {
                self->expireAssistance(token, number, id, timeout);
            }
        });
    notify();
}

void SmartSelectionSession::applyAssistance(const std::optional<SmartSelectionAnalysis>& analysis,
                                            const QUuid& token, quint64 assistance,
                                            const SmartSelectionRequest& request) {
    if (token != generation_ || assistance != assistanceNumber_ || !isEnhancing_) {
        return;
    }
    if (aiTimeout_) {
        scheduler_.cancel(*aiTimeout_);
        aiTimeout_.reset();
    }
    // Read before the merge, which may move it. If the choice was at index 1 and the merge puts
    // one candidate ahead of it, the lookup below finds it at 2.
    const std::optional<SmartSelectionCandidate> current = candidate(0);
    if (analysis) {
        candidates_ = SmartSelectionPipeline::inheritingWindowCorners(
            SmartSelectionCandidates::merge(candidates_ + analysis->candidates, request.scope));
        diagnostics_.append(analysis->diagnostics);
    }
    const qsizetype found = current ? candidates_.indexOf(*current) : -1;
    index_ = found < 0 ? 0 : found;
    isEnhancing_ = false;
    aiWorker_.reset();
    notify();
}

void SmartSelectionSession::expireAssistance(const QUuid& token, quint64 assistance,
                                             const QString& providerID,
                                             std::chrono::milliseconds timeout) {
    if (token != generation_ || assistance != assistanceNumber_ || !isEnhancing_) {
        return;
    }
    aiTimeout_.reset();  // this call is the timer
    // The baseline's candidates and index stay as they are; only the model's part is given up.
    stopAssistance();
    releaseModel();
    diagnostics_.append({providerID, std::nullopt, double(timeout.count()),
                         SmartSelectionProviderDiagnostic::Outcome::timedOut()});
    notify();
}

void SmartSelectionSession::stopAssistance() {
    if (aiWorker_) {
        aiWorker_->cancel();
        aiWorker_.reset();
    }
    if (aiTimeout_) {
        scheduler_.cancel(*aiTimeout_);
        aiTimeout_.reset();
    }
    // Results of the stopped assistance no longer match.
    ++assistanceNumber_;
    isEnhancing_ = false;
}

// Returns to the idle state without notifying, since the callback is dropped as well. The model
// stays loaded; endCapture also releases it.
void SmartSelectionSession::cancel() {
    generation_ = QUuid::createUuid();
    if (task_) {
        task_->cancel();
        task_.reset();
    }
    stopAssistance();
    scope_.reset();
    activeRequest_.reset();
    activeWindows_ = nullptr;
    onUpdate_ = nullptr;
    candidates_.clear();
    diagnostics_.clear();
    index_ = 0;
    preferredSelection_.reset();
    isDetecting_ = false;
    isAnalyzing_ = false;
}

void SmartSelectionSession::endCapture() {
    cancel();
    releaseModel();
}

void SmartSelectionSession::releaseModel() {
    // The future is kept because the next baseline waits for it before its providers run.
    resourceRelease_ =
        smartSelectionWorkers().run([pipeline = pipeline_] { pipeline->releaseAI(); });
}

void SmartSelectionSession::setConfiguration(const SmartSelectionConfiguration& configuration) {
    if (configuration == configuration_) {
        return;
    }
    // Taken before begin, which clears the candidates.
    const std::optional<SmartSelectionCandidate> current = candidate(0);
    configuration_ = configuration;
    if (!configuration_.aiAssistance.enabled) {
        releaseModel();
    }
    if (activeRequest_ && onUpdate_) {
        // Copied, because begin resets activeRequest_ through cancel while its arguments are still
        // needed.
        SmartSelectionRequest request = *activeRequest_;
        begin(request.snapshots, request.scope, request.layoutBounds, activeWindows_,
              request.windowOutlines, request.frameID, progressive_, onUpdate_);
        // Set only after begin, whose cancel would erase it; applyFinal uses it once.
        preferredSelection_ = current;
    }
}

std::optional<SmartSelectionCandidate> SmartSelectionSession::candidate(int step) {
    const qint64 n = candidates_.size();
    if (n == 0) {
        return std::nullopt;
    }
    // Steps wrap around at both ends. With 3 candidates at index 0, a step of -4 gives r = -1 and
    // index (3 + 0 - 1) % 3 = 2, the last one. A step of 0 reads the current choice, and also
    // brings an index back into range if a partial result shortened the list.
    const qint64 r = step % n;
    index_ = ((n + index_ + r) % n + n) % n;
    return candidates_[index_];
}

void SmartSelectionSession::notify() {
    if (onUpdate_) {
        // A copy: the callback may start another request, which replaces it.
        const std::function<void()> callback = onUpdate_;
        callback();
    }
}

}  // namespace klipta
