#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QUuid>

#include "core/Scheduler.h"
#include "platform/Concurrency.h"
#include "smartselection/core/Request.h"
#include "smartselection/interface/Configuration.h"

namespace klipta::smartselection {

class Pipeline;

// Drives detection for one area of the screen at a time. Each request runs
// the pipeline's baseline providers in the background, publishes their
// partial results as they arrive, applies the final list, and then, when the
// configuration asks for it, runs the model's assistance under its time-out
// and merges its candidates in. Starting a request abandons the previous
// one; late results are recognised by a generation token and dropped.
//
// Main thread only. The update callback runs after every change the owner
// may read (candidates, diagnostics, the three flags); never from cancel(),
// endCapture() or setConfiguration() themselves.
class Session final : public QObject {
public:
    // `scheduler` times the model's assistance; without one the session
    // keeps its own over Qt timers.
    Session(std::shared_ptr<Pipeline> pipeline, const Configuration& configuration,
            Scheduler* scheduler = nullptr, QObject* parent = nullptr);
    // Cancels the request and the assistance; a pending model release runs on.
    ~Session() override;

    // Tells the windows a request knows. Called on the request's worker
    // before any provider runs, so that whatever it reads (the live window
    // list) is read after the request began, and never on the main thread.
    using WindowConfirmation = std::function<QList<Window>()>;

    // Starts a request for `area` and abandons the previous one. `windows`
    // (none when empty) tells the windows it knows; a restart for a new
    // configuration asks it again.
    void begin(QList<FrozenDisplaySnapshot> snapshots, const QRectF& area,
               QList<QRectF> layoutBounds, WindowConfirmation windows,
               QHash<quint32, WindowOutlineImage> windowOutlines, const QUuid& frameID,
               bool progressive, std::function<void()> onUpdate);
    // Replaces the configuration; a changed one restarts the active request
    // (also a finished one) and keeps the candidate under the cursor chosen
    // when the new list holds it again.
    void setConfiguration(const Configuration& configuration);
    // Abandons the active request and clears the results.
    void cancel();
    // cancel() and a release of the model's resources in the background.
    void endCapture();
    // Moves the cursor by `step` with wrap-around and returns the candidate
    // under it; nothing for an empty list.
    std::optional<Candidate> candidate(int step);

    const Configuration& configuration() const { return configuration_; }
    std::optional<QRectF> scope() const { return scope_; }
    // True while no usable candidate list exists for the active request.
    bool isDetecting() const { return isDetecting_; }
    // True while the active request's baseline has not finished.
    bool isAnalyzing() const { return isAnalyzing_; }
    // True while the model's assistance is outstanding.
    bool isEnhancing() const { return isEnhancing_; }
    const QList<Candidate>& candidates() const { return candidates_; }
    const QList<ProviderDiagnostic>& diagnostics() const { return diagnostics_; }

private:
    void publish(const Analysis& analysis, const QUuid& token);
    // What the worker ends with: the analysis, if any, and the windows the
    // request knew.
    struct BaselineOutcome {
        std::optional<Analysis> analysis;
        QList<Window> windows;
    };
    void applyFinal(const BaselineOutcome& outcome, const QUuid& token, Request request);
    void beginAssistance(const Request& request, const QUuid& token);
    void applyAssistance(const std::optional<Analysis>& analysis, const QUuid& token,
                         quint64 assistance, const Request& request);
    void expireAssistance(const QUuid& token, quint64 assistance, const QString& providerID,
                          std::chrono::milliseconds timeout);
    void stopAssistance();
    void releaseModel();
    void notify();

    std::shared_ptr<Pipeline> pipeline_;
    std::unique_ptr<QtScheduler> ownScheduler_;
    Scheduler& scheduler_;

    // The baseline of the active request.
    std::optional<CancellationToken> task_;
    // The model's assistance: its worker, its time-out, and a number that
    // tells its results apart from those of an assistance stopped earlier.
    std::optional<CancellationToken> aiWorker_;
    std::optional<Scheduler::Token> aiTimeout_;
    quint64 assistanceNumber_ = 0;
    // The latest request to release the model's resources.
    QFuture<void> resourceRelease_;

    QUuid generation_ = QUuid::createUuid();
    std::optional<Request> activeRequest_;
    WindowConfirmation activeWindows_;
    std::function<void()> onUpdate_;
    bool progressive_ = false;
    qint64 index_ = 0;
    std::optional<Candidate> preferredSelection_;
    Configuration configuration_;
    std::optional<QRectF> scope_;
    bool isDetecting_ = false;
    bool isAnalyzing_ = false;
    bool isEnhancing_ = false;
    QList<Candidate> candidates_;
    QList<ProviderDiagnostic> diagnostics_;
};

}  // namespace klipta::smartselection
