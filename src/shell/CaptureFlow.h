#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointF>
#include <QUuid>

#include "capture/CaptureSelection.h"
#include "core/BundleInfo.h"
#include "core/CapturePermissionPolicy.h"
#include "core/CaptureTypes.h"
#include "preview/PreviewSessionServices.h"
#include "selection/SelectionServices.h"
#include "shell/CaptureOperation.h"
#include "shell/CaptureService.h"
#include "shell/PointerPosition.h"

namespace klipta {

class CapturePreferences;
class PermissionManager;
class QuietErrorBannerController;
class Scheduler;

// The road of a capture, one operation at a time: the wait after a menu, the
// bundle and permission checks, the windows and frozen displays, the
// selection overlay, the capture (or the scrolling capture and its
// composition), and the preview session it ends in; also reopening a saved
// screenshot in a preview. Failures go to the error banner; a missing grant
// asks for the permission guide. Late results of an operation that has ended
// are dropped by its id.
class CaptureFlow : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, selecting, capturing, previewing };

    static constexpr std::chrono::milliseconds kMenuDelay{150};
    static constexpr std::chrono::milliseconds kCoverRecoveryTimeout{5000};

    // The road owns its overlay, scrolling capture, capture service, preview
    // factory and pointer reading; a saved screenshot's preview opens at the
    // pointer.
    CaptureFlow(CapturePreferences& preferences, PermissionManager& permissions, BundleInfo bundle,
                Scheduler& scheduler, QuietErrorBannerController& banner,
                std::unique_ptr<SelectionController> selector,
                std::unique_ptr<ScrollingCapture> scrollingCapture,
                std::unique_ptr<CaptureService> captureEngine,
                std::unique_ptr<PreviewSessionFactory> previews,
                std::unique_ptr<PointerPosition> pointer, QObject* parent = nullptr);
    ~CaptureFlow() override;

    // Starts only from idle or previewing, with no operation active.
    void startCaptureOperation(CaptureOperationKind kind, bool fromMenu);
    // A region capture in a fixed frame of the last region's size, when that
    // size is known.
    void startRepeatRegionCapture(bool fromMenu);
    void cancelActiveCaptureOperation();
    void openSavedScreenshot(const QString& path, bool enableAnnotation);
    // Closes the preview session with its window, when there is one.
    void closePreviewSession();
    // No banner is shown any more; the active operation is cancelled.
    void prepareForTermination();

    SelectionController& selector() const { return *selector_; }

    Phase phase() const { return phase_; }
    const std::shared_ptr<CaptureOperation>& activeOperation() const { return activeOperation_; }
    bool hasPreviewSession() const { return previewSession_ != nullptr; }
    bool isLoadingSavedScreenshot() const { return loadingSession_ != nullptr; }
    bool isTerminating() const { return isTerminating_; }
    // Selecting or capturing: an agent's capture must wait.
    bool isInteractiveCaptureBusy() const {
        return phase_ == Phase::selecting || phase_ == Phase::capturing;
    }

Q_SIGNALS:
    // The screens are about to freeze: every other window steps aside now.
    void stageClearRequested();
    // A capture needs a grant that is missing (or the screen refused one).
    void permissionGuideRequested(klipta::PermissionGuideReason reason,
                                  std::optional<klipta::CaptureOperationKind> pendingKind);

private:
    struct StartContext;
    struct CaptureRun;

    void setPhase(Phase phase);
    bool operationCheck(const QUuid& id) const;
    void finishOperation(const QUuid& id, Phase nextPhase);
    void cancelGalleryLoad();
    void selectionCleanup();

    void runStartTask(const QUuid& id, CaptureOperationKind kind,
                      std::shared_ptr<OperationTask> task);
    void checkPermissions(const QUuid& id, CaptureOperationKind kind,
                          std::shared_ptr<OperationTask> task);
    void failStart(const QUuid& id, CaptureOperationKind kind, const std::exception_ptr& error);
    // The permission guide for the screen's refusal, else the banner.
    void reportFailure(CaptureOperationKind kind, const std::exception_ptr& error);
    void contentArrived(std::shared_ptr<StartContext> context,
                        QFuture<CaptureService::Content> future);
    void displaysFrozen(std::shared_ptr<StartContext> context,
                        QFuture<QList<FrozenDisplaySnapshot>> future);
    void beginOverlay(std::shared_ptr<StartContext> context);
    void prepareAfterCaptureEncoding(const StartContext& context);
    void selectionFinished(const QUuid& requestID, std::optional<CaptureSelection> selection,
                           std::shared_ptr<FrozenScreenCover> cover);
    void overlayCompleted(std::shared_ptr<StartContext> context,
                          std::optional<CaptureSelection> selection,
                          std::shared_ptr<FrozenScreenCover> cover);

    void executeStandardCapture(std::shared_ptr<StartContext> context, CaptureSelection selection,
                                std::shared_ptr<FrozenScreenCover> cover);
    void captureWithOptions(std::shared_ptr<CaptureRun> run, QFuture<BackgroundOptions> fresh);
    // Remembers a region selection as the last region (for its reuse).
    void recordLastRegion(const CaptureSelection& selection);
    void captureFinished(std::shared_ptr<CaptureRun> run, QFuture<CaptureResult> future);
    void failCapture(const CaptureRun& run, const std::exception_ptr& error, bool cancelled);
    void abortCapture(const QUuid& id, FrozenScreenCover::AbortReason reason);

    void scrollingEnded(ScrollingCaptureOutcome outcome);
    void scrollingCompleted(const QUuid& id, const CaptureSelection& selection,
                            ScrollingCaptureOutcome outcome);
    void completeScrollingCapture(const QUuid& id, CaptureResult stitched,
                                  CaptureSelection selection);
    void presentScrollingResult(const QUuid& id, const CaptureSelection& selection,
                                const CaptureResult& result);
    void failScrolling(const QUuid& id, const std::exception_ptr& error);

    PreviewEditorBehavior behaviorFromSettings() const;
    void presentEditorSession(const CaptureResult& result, std::optional<QPointF> anchor,
                              const PreviewEditorBehavior& behavior, bool runAfterCaptureActions,
                              bool initialAnnotationEnabled,
                              const CaptureOperationKind& retakeKind);
    // Makes `session` the open one and follows what it asks for.
    void adoptSession(const std::shared_ptr<PreviewSession>& session,
                      const CaptureOperationKind& retakeKind);
    void sessionFinished(const PreviewSession* session);
    void showError(const std::exception_ptr& error);

    CapturePreferences& preferences_;
    PermissionManager& permissions_;
    const BundleInfo bundle_;
    Scheduler& scheduler_;
    QuietErrorBannerController& banner_;
    // Declared before the sessions and operations that use them, so that
    // they go last.
    std::unique_ptr<SelectionController> selector_;
    std::unique_ptr<ScrollingCapture> scrollingCapture_;
    std::unique_ptr<CaptureService> captureEngine_;
    std::unique_ptr<PreviewSessionFactory> previews_;
    std::unique_ptr<PointerPosition> pointer_;
    std::shared_ptr<PreviewSession> previewSession_;
    std::shared_ptr<CaptureOperation> activeOperation_;
    // The start of the operation whose overlay is up, until it reports.
    std::shared_ptr<StartContext> overlayContext_;
    // The operation and selection of the scrolling capture begun last, until
    // it ends.
    struct ScrollingRun {
        QUuid id;
        CaptureSelection selection;
    };
    std::optional<ScrollingRun> scrolling_;
    // The open session while it still reads its saved screenshot.
    const PreviewSession* loadingSession_ = nullptr;
    bool isTerminating_ = false;
    Phase phase_ = Phase::idle;
};

// The text shown for a failure of the capture road: the message of the
// system's own errors, a general one for anything else (never an exception's
// own description, which is not written for the user).
QString captureErrorMessage(const std::exception_ptr& error);

}  // namespace klipta
