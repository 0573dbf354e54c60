#include "shell/CaptureFlow.h"

#include <QPointer>
#include <QScopeGuard>

#include "capture/CaptureSelection.h"
#include "core/CapturePreferences.h"
#include "core/ErrorText.h"
#include "core/FutureContinuation.h"
#include "core/PermissionManager.h"
#include "core/Scheduler.h"
#include "core/WhileAlive.h"
#include "platform/Concurrency.h"
#include "shell/QuietErrorBannerController.h"

namespace klipta {

namespace {

using Phase = CaptureFlow::Phase;

// Short enough for the banner's two lines: the part that says what to do
// must not be cut off.
const QString kBundleRequiredMessage = QStringLiteral(
    "Klipta 以裸可执行文件运行，而非完整的应用，无法申请截图权限。请构建后从应用目录启动 "
    "bin/klipta-app。");
const QString kRecoveryTimeoutMessage =
    QStringLiteral("截图处理超时，已取消本次截图并恢复桌面。请重试。");

void closeCover(const std::shared_ptr<FrozenScreenCover>& cover) {
    if (cover) {
        cover->close();
    }
}

// What a retake of a finished capture starts: a smart capture again, or the
// kind of the mode the selection was made in.
CaptureOperationKind retakeKind(const CaptureOperationKind& old, CaptureMode mode, bool repeat) {
    const bool noBackground = old.noBackgroundFlag();
    if (old.kind == CaptureOperationKind::Case::smart) {
        return CaptureOperationKind::smart(noBackground);
    }
    switch (mode) {
        case CaptureMode::window:
            return CaptureOperationKind::window(noBackground);
        case CaptureMode::region:
            return CaptureOperationKind::region(noBackground, repeat);
        case CaptureMode::smart:
            break;
    }
    return CaptureOperationKind::smart(noBackground);
}

}  // namespace

QString captureErrorMessage(const std::exception_ptr& error) {
    return errortext::forUser(error, QStringLiteral("截图失败，请重试。"));
}

// What an operation gathers before the overlay begins.
struct CaptureFlow::StartContext {
    QUuid id;
    CaptureOperationKind kind;
    std::shared_ptr<OperationTask> task;
    CaptureService::Content content;
    QList<FrozenDisplaySnapshot> frozenDisplays;
    // The background options prepared when the operation started; used when
    // fresh ones are not ready at capture time.
    QFuture<BackgroundOptions> fallbackFuture;
    BackgroundOptions fallbackOptions;
};

// One capture of a finished selection.
struct CaptureFlow::CaptureRun {
    std::shared_ptr<StartContext> context;
    CaptureSelection selection;
    std::shared_ptr<FrozenScreenCover> cover;
    bool includeWindowShadow = false;
    // A repeat-region capture: its retake repeats too.
    bool repeat = false;
    std::shared_ptr<OperationTask> task;
};

CaptureFlow::CaptureFlow(CapturePreferences& preferences, PermissionManager& permissions,
                         BundleInfo bundle, Scheduler& scheduler,
                         QuietErrorBannerController& banner,
                         std::unique_ptr<SelectionController> selector,
                         std::unique_ptr<ScrollingCapture> scrollingCapture,
                         std::unique_ptr<CaptureService> captureEngine,
                         std::unique_ptr<PreviewSessionFactory> previews,
                         std::unique_ptr<PointerPosition> pointer, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      permissions_(permissions),
      bundle_(std::move(bundle)),
      scheduler_(scheduler),
      banner_(banner),
      selector_(std::move(selector)),
      scrollingCapture_(std::move(scrollingCapture)),
      captureEngine_(std::move(captureEngine)),
      previews_(std::move(previews)),
      pointer_(std::move(pointer)) {
    connect(selector_.get(), &SelectionController::selectionFinished, this,
            &CaptureFlow::selectionFinished);
    connect(scrollingCapture_.get(), &ScrollingCapture::ended, this, &CaptureFlow::scrollingEnded);
}

CaptureFlow::~CaptureFlow() = default;

// ---------------------------------------------------------------------------
// Operations and phase

void CaptureFlow::setPhase(Phase phase) {
    phase_ = phase;
}

bool CaptureFlow::operationCheck(const QUuid& id) const {
    return activeOperation_ && activeOperation_->id() == id && !activeOperation_->isCancelled();
}

void CaptureFlow::finishOperation(const QUuid& id, Phase nextPhase) {
    if (!activeOperation_ || activeOperation_->id() != id) {
        return;
    }
    const std::shared_ptr<CaptureOperation> operation = activeOperation_;
    operation->finish();
    activeOperation_.reset();
    setPhase(nextPhase);
}

void CaptureFlow::cancelGalleryLoad() {
    if (loadingSession_ == nullptr) {
        return;
    }
    // The session still reading its file closes with its window; it shows
    // nothing more.
    closePreviewSession();
    if (!activeOperation_ && phase_ == Phase::capturing) {
        setPhase(Phase::idle);
    }
}

void CaptureFlow::cancelActiveCaptureOperation() {
    cancelGalleryLoad();
    if (activeOperation_) {
        // Detached first: whatever arrives for it afterwards fails its check.
        const std::shared_ptr<CaptureOperation> operation = std::move(activeOperation_);
        activeOperation_.reset();
        operation->cancel();
        if (phase_ == Phase::selecting || phase_ == Phase::capturing) {
            setPhase(Phase::idle);
        }
    }
}

void CaptureFlow::prepareForTermination() {
    isTerminating_ = true;
    cancelActiveCaptureOperation();
}

void CaptureFlow::selectionCleanup() {
    SelectionController& selector = *selector_;
    if (selector.awaitsSelection() || selector.panelCount() > 0) {
        selector.finish(std::nullopt);
    }
    scrollingCapture_->cancel(false);
}

void CaptureFlow::showError(const std::exception_ptr& error) {
    if (error) {
        banner_.show(captureErrorMessage(error));
    }
}

// ---------------------------------------------------------------------------
// Starting

void CaptureFlow::startRepeatRegionCapture(bool fromMenu) {
    const std::optional<QRectF> last = preferences_.lastRegionRect();
    const bool usable = last && last->width() >= 4 && last->height() >= 4;
    startCaptureOperation(CaptureOperationKind::region(false, usable), fromMenu);
}

void CaptureFlow::startCaptureOperation(CaptureOperationKind kind, bool fromMenu) {
    if (activeOperation_) {
        return;
    }
    if (phase_ != Phase::idle && phase_ != Phase::previewing) {
        return;
    }
    cancelGalleryLoad();
    setPhase(Phase::selecting);

    auto operation =
        std::make_shared<CaptureOperation>(kind, whileAlive(this, [this] { selectionCleanup(); }));
    activeOperation_ = operation;
    auto task = std::make_shared<OperationTask>();
    operation->setTask(task);
    const QUuid id = operation->id();

    // The task runs on a later turn of the event loop; from the menu it waits
    // first, so the menu has closed before the screens are frozen.
    Scheduler* scheduler = &scheduler_;
    const Scheduler::Token token =
        scheduler->callAfter(fromMenu ? kMenuDelay : std::chrono::milliseconds(0),
                             whileAlive(this, [this, id, kind, task] {
                                 if (!task->isCancelled()) {
                                     runStartTask(id, kind, task);
                                 }
                             }));
    // A cancelled wait ends the task; the canceller has reset the state.
    task->onCancel([scheduler, token] { scheduler->cancel(token); });
}

void CaptureFlow::failStart(const QUuid& id, CaptureOperationKind kind,
                            const std::exception_ptr& error) {
    finishOperation(id, Phase::idle);
    if (!error || captureEngine_->isCancellation(error)) {
        return;
    }
    reportFailure(kind, error);
}

void CaptureFlow::reportFailure(CaptureOperationKind kind, const std::exception_ptr& error) {
    // Whether the screen refused for want of the grant shows in a fresh
    // reading of the grant, which is waited for without blocking.
    futures::whenReady(this, permissions_.refresh(),
                       [this, kind, error](const QFuture<PermissionGrants>&) {
                           if (captureEngine_->isScreenRecordingRefusal(error)) {
                               Q_EMIT permissionGuideRequested(
                                   PermissionGuideReason::screenRecordingRequired, kind);
                           } else {
                               showError(error);
                           }
                       });
}

void CaptureFlow::runStartTask(const QUuid& id, CaptureOperationKind kind,
                               std::shared_ptr<OperationTask> task) {
    if (!operationCheck(id)) {
        return;
    }
    if (!bundle_.isBundle()) {
        // Whatever the grants, the banner says what is wrong: this is no
        // refusal of the screen.
        finishOperation(id, Phase::idle);
        banner_.show(kBundleRequiredMessage);
        return;
    }

    // The decision needs a fresh reading of the grants, which takes an X
    // round trip and a D-Bus call: the check goes on once it has come, and
    // the event loop runs meanwhile.
    futures::whenReady(this, permissions_.refresh(),
                       [this, id, kind, task](const QFuture<PermissionGrants>&) {
                           if (!task->isCancelled() && operationCheck(id)) {
                               checkPermissions(id, kind, task);
                           }
                       });
}

void CaptureFlow::checkPermissions(const QUuid& id, CaptureOperationKind kind,
                                   std::shared_ptr<OperationTask> task) {
    const BackgroundStyle style =
        kind.noBackgroundFlag() ? BackgroundStyle::none : preferences_.style();
    const CaptureCapability capability = CapturePermissionPolicy::capability(
        style, preferences_.useRealBackdropFusion(), kind.isScrolling());
    if (const auto reason = CapturePermissionPolicy::missingGuideReason(
            capability, permissions_.screenRecordingGranted(),
            permissions_.accessibilityGranted())) {
        finishOperation(id, Phase::idle);
        Q_EMIT permissionGuideRequested(*reason, kind);
        return;
    }

    Q_EMIT stageClearRequested();

    auto context = std::make_shared<StartContext>();
    context->id = id;
    context->kind = kind;
    context->task = task;
    context->fallbackFuture = preferences_.prepareCaptureOptions(kind.noBackgroundFlag());
    // Ending early drops the fallback options with the task.
    task->onCancel([future = context->fallbackFuture]() mutable { future.cancel(); });

    futures::whenFinished(this, captureEngine_->availableWindowsWithContent(),
                          [this, context](QFuture<CaptureService::Content> future) {
                              contentArrived(context, future);
                          });
}

void CaptureFlow::contentArrived(std::shared_ptr<StartContext> context,
                                 QFuture<CaptureService::Content> future) {
    if (context->task->isCancelled()) {
        return;
    }
    futures::Outcome<CaptureService::Content> outcome = futures::outcomeOf(future);
    if (!outcome.value) {
        failStart(context->id, context->kind, outcome.error);
        return;
    }
    if (!operationCheck(context->id)) {
        return;
    }
    context->content = std::move(*outcome.value);
    futures::whenFinished(this, captureEngine_->captureFrozenDisplays(context->content.content),
                          [this, context](QFuture<QList<FrozenDisplaySnapshot>> frozen) {
                              displaysFrozen(context, frozen);
                          });
}

void CaptureFlow::displaysFrozen(std::shared_ptr<StartContext> context,
                                 QFuture<QList<FrozenDisplaySnapshot>> future) {
    if (context->task->isCancelled()) {
        return;
    }
    // Freezing does not fail; a display it could not read is simply missing
    // from the list.
    if (auto frozen = futures::outcomeOf(future).value) {
        context->frozenDisplays = std::move(*frozen);
    }
    futures::whenFinished(this, context->fallbackFuture,
                          [this, context](QFuture<BackgroundOptions> options) {
                              if (context->task->isCancelled()) {
                                  return;
                              }
                              if (auto value = futures::outcomeOf(options).value) {
                                  context->fallbackOptions = std::move(*value);
                              }
                              if (operationCheck(context->id)) {
                                  beginOverlay(context);
                              }
                          });
}

// ---------------------------------------------------------------------------
// The overlay

void CaptureFlow::beginOverlay(std::shared_ptr<StartContext> context) {
    const CaptureOperationKind& kind = context->kind;
    SelectionRequest request;
    request.windows = context->content.windows;
    request.frozenDisplays = context->frozenDisplays;
    switch (kind.kind) {
        case CaptureOperationKind::Case::window:
            request.mode = CaptureMode::window;
            break;
        case CaptureOperationKind::Case::region:
        case CaptureOperationKind::Case::smart:
        case CaptureOperationKind::Case::scrolling:
            request.mode = CaptureMode::region;
            break;
    }
    request.forceNoBackground = kind.noBackgroundFlag();
    request.startWithFixedFrame =
        kind.kind == CaptureOperationKind::Case::region && kind.startWithFixedFrame;
    request.startWithSmartSelection = kind.kind == CaptureOperationKind::Case::smart;
    request.allowModeSwitch = !kind.isScrolling();
    request.retainFrozenScreenForCapture = !kind.isScrolling();
    request.id = context->id;

    overlayContext_ = context;
    selector_->begin(request);
    prepareAfterCaptureEncoding(*context);
}

void CaptureFlow::prepareAfterCaptureEncoding(const StartContext& context) {
    // A capture that is saved or copied as soon as it is taken is encoded at
    // the release; the encoder's threads and memory are readied while the
    // user selects, as they are gone after a pause. A scrolling capture's
    // picture is of another size altogether.
    if (context.kind.isScrolling() ||
        !(preferences_.afterCaptureSave() || preferences_.afterCaptureCopy())) {
        return;
    }
    QSize largest;
    for (const FrozenDisplaySnapshot& display : context.frozenDisplays) {
        largest = largest.expandedTo(display.image.size());
    }
    if (!largest.isEmpty()) {
        previews_->prepareEncoding(largest);
    }
}

void CaptureFlow::selectionFinished(const QUuid& requestID,
                                    std::optional<CaptureSelection> selection,
                                    std::shared_ptr<FrozenScreenCover> cover) {
    // An overlay this flow no longer waits for: its cover still comes down.
    if (!overlayContext_ || overlayContext_->id != requestID) {
        closeCover(cover);
        return;
    }
    std::shared_ptr<StartContext> context = std::exchange(overlayContext_, nullptr);
    overlayCompleted(std::move(context), std::move(selection), std::move(cover));
}

void CaptureFlow::overlayCompleted(std::shared_ptr<StartContext> context,
                                   std::optional<CaptureSelection> selection,
                                   std::shared_ptr<FrozenScreenCover> cover) {
    if (!operationCheck(context->id)) {
        closeCover(cover);
        return;
    }
    if (!selection) {
        closeCover(cover);
        finishOperation(context->id, Phase::idle);
        return;
    }
    if (context->kind.isScrolling()) {
        closeCover(cover);
        setPhase(Phase::capturing);
        // Known before it begins: a capture that cannot start ends at once.
        scrolling_ = ScrollingRun{context->id, *selection};
        scrollingCapture_->begin(selection->rect, selection->window, context->content.content,
                                 preferences_.scrollingSpeed());
        return;
    }
    executeStandardCapture(context, std::move(*selection), std::move(cover));
}

// ---------------------------------------------------------------------------
// A standard capture

void CaptureFlow::executeStandardCapture(std::shared_ptr<StartContext> context,
                                         CaptureSelection selection,
                                         std::shared_ptr<FrozenScreenCover> cover) {
    if (!activeOperation_ || activeOperation_->id() != context->id) {
        recordLastRegion(selection);
        closeCover(cover);
        return;
    }
    const std::shared_ptr<CaptureOperation> operation = activeOperation_;
    operation->addFinishCleanup([cover] { closeCover(cover); });
    if (cover) {
        const QUuid id = context->id;
        connect(cover.get(), &FrozenScreenCover::aborted, this,
                [this, id](FrozenScreenCover::AbortReason reason) { abortCapture(id, reason); });
        cover->armRecovery(kCoverRecoveryTimeout, true);
    }
    setPhase(Phase::capturing);

    auto run = std::make_shared<CaptureRun>();
    run->context = context;
    run->includeWindowShadow = preferences_.includeWindowShadow();
    run->repeat = context->kind.kind == CaptureOperationKind::Case::region &&
                  context->kind.startWithFixedFrame && selection.mode == CaptureMode::region;
    run->selection = std::move(selection);
    run->cover = std::move(cover);
    run->task = std::make_shared<OperationTask>();
    operation->setTask(run->task);
    futures::whenFinished(
        this, preferences_.prepareCaptureOptions(context->kind.noBackgroundFlag()),
        [this, run](QFuture<BackgroundOptions> fresh) { captureWithOptions(run, fresh); });
}

void CaptureFlow::captureWithOptions(std::shared_ptr<CaptureRun> run,
                                     QFuture<BackgroundOptions> fresh) {
    // Once the capture is handed on, to the editor and a save at the release
    // or to a worker: a new last region redraws the menus that offer it on
    // this thread, which the save need not wait for.
    const auto recordRegion = qScopeGuard([&] { recordLastRegion(run->selection); });
    const StartContext& context = *run->context;
    if (run->task->isCancelled()) {
        failCapture(*run, nullptr, true);
        return;
    }
    if (!operationCheck(context.id)) {
        closeCover(run->cover);
        return;
    }
    BackgroundOptions options = futures::outcomeOf(fresh).value.value_or(context.fallbackOptions);
    // A background picture that is not decoded yet: use what was prepared
    // when the operation started.
    if (options.style == BackgroundStyle::image && !options.compositionImage) {
        options = context.fallbackOptions;
    }
    std::set<std::uint32_t> excluded;
    if (run->cover) {
        for (quint32 windowID : run->cover->windowIDs()) {
            excluded.insert(windowID);
        }
    }
    const CancellationToken stop;
    run->task->onCancel([stop] { stop.cancel(); });

    // The backdrop a real-desktop capture puts behind its window goes away
    // with the operation, or at once when that has ended.
    std::weak_ptr<CaptureOperation> weakOperation = activeOperation_;
    auto onBackdrop = [weakOperation](QWidget* backdrop) {
        const auto operation = weakOperation.lock();
        if (!operation || backdrop == nullptr) {
            return;
        }
        operation->addFinishCleanup([weakBackdrop = QPointer<QWidget>(backdrop)] {
            if (weakBackdrop) {
                weakBackdrop->hide();
            }
        });
    };

    CaptureRequest request{.selection = run->selection,
                           .background = std::move(options),
                           .includeWindowShadow = run->includeWindowShadow,
                           .preloadedContent = context.content.content,
                           .frozenDisplays = context.frozenDisplays,
                           .initialOnScreenEntries = context.content.onScreenEntries,
                           .excludingWindowIDs = std::move(excluded),
                           // The cut needs no copy of its own: the frozen
                           // picture is never written again while anything
                           // holds it (a later freeze takes other memory),
                           // and an editor that changes the pixels works on
                           // a copy made then. Copying into fresh memory
                           // was most of the way from the release to the
                           // editor's first frame on large screens.
                           .shareFrozenPixels = true};
    // A cut of the frozen picture is made here: the preview's window then
    // follows the release without waiting for a worker to be scheduled.
    if (std::optional<CaptureResult> cut = captureEngine_->captureAtOnce(request)) {
        captureFinished(run, QtFuture::makeReadyFuture(std::move(*cut)));
        return;
    }
    futures::whenFinished(
        this, captureEngine_->capture(request, onBackdrop, stop),
        [this, run](QFuture<CaptureResult> future) { captureFinished(run, future); });
}

void CaptureFlow::recordLastRegion(const CaptureSelection& selection) {
    if (selection.mode == CaptureMode::region) {
        preferences_.recordLastRegionRect(selection.rect);
    }
}

void CaptureFlow::captureFinished(std::shared_ptr<CaptureRun> run, QFuture<CaptureResult> future) {
    futures::Outcome<CaptureResult> outcome = futures::outcomeOf(future);
    if (!outcome.value) {
        failCapture(*run, outcome.error, outcome.cancelled());
        return;
    }
    closeCover(run->cover);
    if (run->task->isCancelled()) {
        failCapture(*run, nullptr, true);
        return;
    }
    const QUuid id = run->context->id;
    if (!operationCheck(id)) {
        return;
    }
    finishOperation(id, Phase::previewing);

    presentEditorSession(*outcome.value, run->selection.rect.center(), behaviorFromSettings(), true,
                         true, retakeKind(run->context->kind, run->selection.mode, run->repeat));
}

// Cancellations show nothing; other errors are shown only while the operation
// is still the active one.
void CaptureFlow::failCapture(const CaptureRun& run, const std::exception_ptr& error,
                              bool cancelled) {
    closeCover(run.cover);
    const StartContext& context = *run.context;
    if (cancelled || captureEngine_->isCancellation(error)) {
        finishOperation(context.id, Phase::idle);
    } else if (operationCheck(context.id)) {
        finishOperation(context.id, Phase::idle);
        reportFailure(context.kind, error);
    }
}

void CaptureFlow::abortCapture(const QUuid& id, FrozenScreenCover::AbortReason reason) {
    if (!operationCheck(id)) {
        return;
    }
    cancelActiveCaptureOperation();
    if (reason != FrozenScreenCover::AbortReason::timeout) {
        return;
    }
    scheduler_.callAfter(std::chrono::milliseconds(0), whileAlive(this, [this] {
                             if (!isTerminating_ && !activeOperation_) {
                                 banner_.show(kRecoveryTimeoutMessage);
                             }
                         }));
}

// ---------------------------------------------------------------------------
// A scrolling capture

void CaptureFlow::scrollingEnded(ScrollingCaptureOutcome outcome) {
    if (std::optional<ScrollingRun> run = std::exchange(scrolling_, std::nullopt)) {
        scrollingCompleted(run->id, run->selection, std::move(outcome));
    }
}

void CaptureFlow::scrollingCompleted(const QUuid& id, const CaptureSelection& selection,
                                     ScrollingCaptureOutcome outcome) {
    if (!operationCheck(id)) {
        return;
    }
    if (std::holds_alternative<std::monostate>(outcome)) {
        finishOperation(id, Phase::idle);
    } else if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        finishOperation(id, Phase::idle);
        showError(*error);
    } else {
        completeScrollingCapture(id, std::get<CaptureResult>(std::move(outcome)), selection);
    }
}

void CaptureFlow::completeScrollingCapture(const QUuid& id, CaptureResult stitched,
                                           CaptureSelection selection) {
    if (!activeOperation_) {
        return;
    }
    auto task = std::make_shared<OperationTask>();
    activeOperation_->setTask(task);

    futures::whenFinished(this, preferences_.prepareCaptureOptions(false),
                          [this, id, stitched, selection, task](QFuture<BackgroundOptions> future) {
                              if (task->isCancelled()) {
                                  failScrolling(id, nullptr);
                                  return;
                              }
                              if (!operationCheck(id)) {
                                  return;
                              }
                              const BackgroundOptions options =
                                  futures::outcomeOf(future).value.value_or(BackgroundOptions{});
                              if (options.style == BackgroundStyle::none) {
                                  presentScrollingResult(id, selection, stitched);
                                  return;
                              }
                              futures::whenFinished(
                                  this, captureEngine_->composeScrolling(stitched, options),
                                  [this, id, selection, task](QFuture<CaptureResult> composed) {
                                      futures::Outcome<CaptureResult> outcome =
                                          futures::outcomeOf(composed);
                                      if (task->isCancelled() || outcome.cancelled()) {
                                          failScrolling(id, nullptr);
                                      } else if (outcome.error) {
                                          failScrolling(id, outcome.error);
                                      } else if (operationCheck(id)) {
                                          presentScrollingResult(id, selection, *outcome.value);
                                      }
                                  });
                          });
}

void CaptureFlow::presentScrollingResult(const QUuid& id, const CaptureSelection& selection,
                                         const CaptureResult& result) {
    finishOperation(id, Phase::previewing);
    presentEditorSession(result, selection.rect.center(), behaviorFromSettings(), true, true,
                         CaptureOperationKind::scrolling());
}

void CaptureFlow::failScrolling(const QUuid& id, const std::exception_ptr& error) {
    finishOperation(id, Phase::idle);
    showError(error);
}

// ---------------------------------------------------------------------------
// The preview session

PreviewEditorBehavior CaptureFlow::behaviorFromSettings() const {
    PreviewEditorBehavior behavior;
    behavior.saveDirectoryPath = preferences_.resolvedSaveDirectory();
    behavior.saveFormat = preferences_.saveFormat();
    behavior.afterCaptureShowPreview = preferences_.afterCaptureShowPreview();
    behavior.afterCaptureCopy = preferences_.afterCaptureCopy();
    behavior.afterCaptureSave = preferences_.afterCaptureSave();
    behavior.autoCloseAfterCopy = preferences_.autoCloseAfterCopy();
    behavior.enableSmartSelection = preferences_.enableSmartSelection();
    return behavior;
}

void CaptureFlow::presentEditorSession(const CaptureResult& result, std::optional<QPointF> anchor,
                                       const PreviewEditorBehavior& behavior,
                                       bool runAfterCaptureActions, bool initialAnnotationEnabled,
                                       const CaptureOperationKind& retakeKind) {
    // Without a window the session keeps the road busy until its copy or
    // save is done.
    setPhase(runAfterCaptureActions && !behavior.afterCaptureShowPreview ? Phase::capturing
                                                                         : Phase::previewing);
    std::shared_ptr<PreviewSession> session = previews_->makeSession(result, anchor, behavior);
    adoptSession(session, retakeKind);
    session->present(initialAnnotationEnabled, runAfterCaptureActions, result.fallbackReason);
}

void CaptureFlow::adoptSession(const std::shared_ptr<PreviewSession>& session,
                               const CaptureOperationKind& retakeKind) {
    // Connected to this flow: a session that ends after the flow has gone
    // calls nothing.
    PreviewSession* raw = session.get();
    connect(raw, &PreviewSession::retakeRequested, this,
            [this, retakeKind] { startCaptureOperation(retakeKind, false); });
    connect(raw, &PreviewSession::errorOccurred, this,
            [this](const QString& message) { banner_.show(message); });
    connect(raw, &PreviewSession::finished, this, [this, raw] { sessionFinished(raw); });
    connect(raw, &PreviewSession::windowShownAfterAll, this, [this, raw] {
        // A window is open now: the road is free, as with any preview.
        if (previewSession_.get() == raw && !activeOperation_ && phase_ == Phase::capturing) {
            setPhase(Phase::previewing);
        }
    });
    previewSession_ = session;
}

void CaptureFlow::closePreviewSession() {
    if (previewSession_) {
        const std::shared_ptr<PreviewSession> session = std::move(previewSession_);
        previewSession_.reset();
        loadingSession_ = nullptr;
        session->finishClosing(true);
    }
}

void CaptureFlow::sessionFinished(const PreviewSession* session) {
    if (loadingSession_ == session) {
        loadingSession_ = nullptr;
    }
    if (previewSession_ && previewSession_.get() == session) {
        // The session may be finishing from inside one of its own calls:
        // release it on the next turn, not now.
        std::shared_ptr<PreviewSession> finishing = std::move(previewSession_);
        previewSession_.reset();
        QMetaObject::invokeMethod(
            this, [finishing] {}, Qt::QueuedConnection);
    }
    if (!activeOperation_ && (phase_ == Phase::capturing || phase_ == Phase::previewing)) {
        setPhase(Phase::idle);
    }
}

// ---------------------------------------------------------------------------
// Saved screenshots

void CaptureFlow::openSavedScreenshot(const QString& path, bool enableAnnotation) {
    if (activeOperation_) {
        return;
    }
    cancelGalleryLoad();
    closePreviewSession();
    // While the file is read the road stays busy, as during a capture; the
    // window already shows that it is being opened.
    setPhase(Phase::capturing);
    // The preview goes where the pointer is now, not where it is after loading.
    const std::optional<QPointF> anchor =
        pointer_ ? std::optional<QPointF>(pointer_->current()) : std::nullopt;
    PreviewEditorBehavior behavior = behaviorFromSettings();
    behavior.afterCaptureShowPreview = true;
    behavior.afterCaptureCopy = false;
    behavior.afterCaptureSave = false;
    std::shared_ptr<PreviewSession> session =
        previews_->makeSavedScreenshotSession(path, anchor, behavior);
    PreviewSession* raw = session.get();
    connect(raw, &PreviewSession::imageLoaded, this, [this, raw] {
        if (loadingSession_ != raw) {
            return;
        }
        loadingSession_ = nullptr;
        if (!activeOperation_ && phase_ == Phase::capturing) {
            setPhase(Phase::previewing);
        }
    });
    adoptSession(session, CaptureOperationKind::region());
    loadingSession_ = raw;
    // A file that cannot be read is reported through the session's error
    // (the banner) and its finish (back to idle).
    session->present(enableAnnotation, false, std::nullopt);
}

}  // namespace klipta
