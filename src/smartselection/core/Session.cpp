/*
 * Runs one detection request at a time as a chain of callbacks: begin() starts the baseline on a
 * worker, publish() takes partial lists, applyFinal() takes the finished one, and
 * beginAssistance() starts the model, whose run ends in applyAssistance() or expireAssistance(),
 * whichever comes first. The workers hold copies and hand values back instead of touching session
 * fields. Two stamps sort out late arrivals: generation_, renewed by cancel(), and
 * assistanceNumber_, raised when assistance starts or stops. begin() calls cancel() first, so
 * whatever is stored for a request must be set after that call.
 */
#include "smartselection/core/Session.h"

#include <QPointer>

#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Candidates.h"
#include "smartselection/core/Executor.h"
#include "smartselection/core/Pipeline.h"

namespace klipta::smartselection {

// scheduler_ may refer to *ownScheduler_, so ownScheduler_ has to stay declared before it: members
// are initialised in declaration order.
Session::Session(std::shared_ptr<Pipeline> pipeline, const Configuration& configuration,
                 Scheduler* scheduler, QObject* parent)
    : QObject(parent),
      pipeline_(std::move(pipeline)),
      ownScheduler_(scheduler ? nullptr : std::make_unique<QtScheduler>()),
      scheduler_(scheduler ? *scheduler : *ownScheduler_),
      configuration_(configuration) {
}

Session::~Session() {
    if (task_) {
        task_->cancel();
    }
    stopAssistance();
}

void Session::begin(QList<FrozenDisplaySnapshot> snapshots, const QRectF& area,
                    QList<QRectF> layoutBounds, WindowConfirmation windows,
                    QHash<quint32, WindowOutlineImage> windowOutlines, const QUuid& frameID,
                    bool progressive, std::function<void()> onUpdate) {
    cancel();
    progressive_ = progressive;
    scope_ = area;
    onUpdate_ = std::move(onUpdate);
    isDetecting_ = true;
    isAnalyzing_ = true;

    Request request;
    request.frameID = frameID;
    request.snapshots = std::move(snapshots);
    request.scope = area;
    request.layoutBounds = std::move(layoutBounds);
    request.windowOutlines = std::move(windowOutlines);
    request.accessibilityEnabled = configuration_.accessibilityEnabled;
    request.visionEnabled = configuration_.visionEnabled;
    activeRequest_ = request;
    // A copy for a restart by setConfiguration(); the confirmation itself is moved into the worker
    // below.
    activeWindows_ = windows;

    // Compared on delivery: a partial list posted before a newer begin() still carries the old
    // value, and publish() drops it.
    const QUuid token = generation_;
    const QPointer<Session> self(this);
    Pipeline::UpdateHandler onPartial;
    if (progressive) {
        onPartial = [self, token](const Analysis& analysis) {
            postToMainThread(
                self, [analysis, token](Session& session) { session.publish(analysis, token); });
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
                // Waiting for the release and asking for the windows can both take time, so
                // cancellation is checked after each.
                throwIfStopped(stop);
                request.windows = windows ? windows() : QList<Window>{};
                // Stored before the providers run, so that the windows survive a failing baseline:
                // applyFinal() then shows an empty list but still passes them on to the
                // assistance.
                outcome.windows = request.windows;
                throwIfStopped(stop);
                outcome.analysis = pipeline->baseline(request, onPartial, stop);
            } catch (...) {
                outcome.analysis.reset();
            }
            return outcome;
        });
    futures::onFinished(this, baseline, [this, token, request](const BaselineOutcome& outcome) {
        applyFinal(outcome, token, request);
    });
}

void Session::publish(const Analysis& analysis, const QUuid& token) {
    if (token != generation_) {
        return;
    }
    candidates_ = analysis.candidates;
    diagnostics_ = analysis.diagnostics;
    // An empty partial list keeps the flag set; applyFinal() clears it even when nothing was
    // found.
    isDetecting_ = candidates_.isEmpty();
    notify();
}

void Session::applyFinal(const BaselineOutcome& outcome, const QUuid& token, Request request) {
    if (token != generation_) {
        return;
    }
    const std::optional<Analysis>& analysis = outcome.analysis;
    // The model's assistance sees the windows the baseline knew.
    request.windows = outcome.windows;
    task_.reset();
    candidates_ = analysis ? analysis->candidates : QList<Candidate>{};
    diagnostics_ = analysis ? analysis->diagnostics : QList<ProviderDiagnostic>{};
    index_ = 0;
    if (preferredSelection_) {
        // The candidate chosen before a configuration change is looked up by equality; a miss
        // gives -1, which becomes the first entry.
        const qsizetype found = candidates_.indexOf(*preferredSelection_);
        index_ = found < 0 ? 0 : found;
    }
    preferredSelection_.reset();
    isDetecting_ = false;
    isAnalyzing_ = false;
    notify();
    // The callback run by notify() may have called begin() or cancel(); assistance for the old
    // request must not start then.
    if (generation_ == token) {
        beginAssistance(request, token);
    }
}

void Session::beginAssistance(const Request& request, const QUuid& token) {
    const Configuration::AIAssistance assistance = configuration_.aiAssistance;
    if (!assistance.enabled) {
        return;
    }
    if (assistance.timeout.count() <= 0) {
        diagnostics_.append(
            {assistance.providerID, std::nullopt, 0, ProviderDiagnostic::Outcome::timedOut()});
        notify();
        return;
    }
    isEnhancing_ = true;
    // Worker and timer both carry this number. The first to arrive clears isEnhancing_, so the
    // other one returns at its guard.
    const quint64 number = ++assistanceNumber_;
    Request seeded = request;
    seeded.seeds = candidates_;

    CancellationToken stop;
    aiWorker_ = stop;
    QFuture<std::optional<Analysis>> worker =
        smartSelectionWorkers().run([pipeline = pipeline_, id = assistance.providerID, seeded,
                                     stop = Cancellation(stop)]() -> std::optional<Analysis> {
            try {
                return pipeline->assistance(id, seeded, stop);
            } catch (...) {
                return std::nullopt;
            }
        });
    futures::onFinished(this, worker, [this, token, number, request](std::optional<Analysis> a) {
        applyAssistance(a, token, number, request);
    });
    const QPointer<Session> self(this);
    aiTimeout_ = scheduler_.callAfter(
        assistance.timeout,
        [self, token, number, id = assistance.providerID, timeout = assistance.timeout] {
            if (self) {
                self->expireAssistance(token, number, id, timeout);
            }
        });
    notify();
}

void Session::applyAssistance(const std::optional<Analysis>& analysis, const QUuid& token,
                              quint64 assistance, const Request& request) {
    if (token != generation_ || assistance != assistanceNumber_ || !isEnhancing_) {
        return;
    }
    if (aiTimeout_) {
        scheduler_.cancel(*aiTimeout_);
        aiTimeout_.reset();
    }
    // Read before the merge, which can reorder the list: if the chosen candidate moves from
    // position 1 to 3, the lookup below sets index_ to 3 and the selection stays put. A failed run
    // leaves the list as it is and adds no diagnostic, but still ends the enhancing state.
    const std::optional<Candidate> current = candidate(0);
    if (analysis) {
        candidates_ = Pipeline::inheritingWindowCorners(
            Candidates::merge(candidates_ + analysis->candidates, request.scope));
        diagnostics_.append(analysis->diagnostics);
    }
    const qsizetype found = current ? candidates_.indexOf(*current) : -1;
    index_ = found < 0 ? 0 : found;
    isEnhancing_ = false;
    aiWorker_.reset();
    notify();
}

void Session::expireAssistance(const QUuid& token, quint64 assistance, const QString& providerID,
                               std::chrono::milliseconds timeout) {
    if (token != generation_ || assistance != assistanceNumber_ || !isEnhancing_) {
        return;
    }
    aiTimeout_.reset();  // this call is the timer
    // Cancels the worker and raises the number, so a result that still arrives is dropped.
    stopAssistance();
    releaseModel();
    diagnostics_.append({providerID, std::nullopt, double(timeout.count()),
                         ProviderDiagnostic::Outcome::timedOut()});
    notify();
}

void Session::stopAssistance() {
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

void Session::cancel() {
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

void Session::endCapture() {
    cancel();
    releaseModel();
}

void Session::releaseModel() {
    // The task holds its own reference to the pipeline, so it can finish after the session is
    // gone. The next begin() hands this future to its worker, which waits for it before running
    // providers.
    resourceRelease_ =
        smartSelectionWorkers().run([pipeline = pipeline_] { pipeline->releaseAI(); });
}

void Session::setConfiguration(const Configuration& configuration) {
    if (configuration == configuration_) {
        return;
    }
    const std::optional<Candidate> current = candidate(0);
    configuration_ = configuration;
    if (!configuration_.aiAssistance.enabled) {
        releaseModel();
    }
    if (activeRequest_ && onUpdate_) {
        // A copy, because begin() takes the scope and the frame id by reference and its cancel()
        // resets activeRequest_ before it reads them.
        Request request = *activeRequest_;
        begin(request.snapshots, request.scope, request.layoutBounds, activeWindows_,
              request.windowOutlines, request.frameID, progressive_, onUpdate_);
        // Has to follow begin(), whose cancel() would clear it; applyFinal() uses it up.
        preferredSelection_ = current;
    }
}

std::optional<Candidate> Session::candidate(int step) {
    const qint64 n = candidates_.size();
    if (n == 0) {
        return std::nullopt;
    }
    // r lies between -(n - 1) and n - 1, and index_ may be past the end after a shorter partial
    // list came in; the sum is brought back into 0 to n - 1. With n = 3, index_ = 0 and step = -1,
    // (3 + 0 - 1) % 3 gives 2, the last entry. Step 0 reads the cursor without moving it.
    const qint64 r = step % n;
    index_ = ((n + index_ + r) % n + n) % n;
    return candidates_[index_];
}

void Session::notify() {
    if (onUpdate_) {
        // A copy: the callback may start another request, which replaces it.
        const std::function<void()> callback = onUpdate_;
        callback();
    }
}

}  // namespace klipta::smartselection
