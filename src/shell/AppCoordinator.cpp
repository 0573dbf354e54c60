#include "shell/AppCoordinator.h"

#include <QCloseEvent>
#include <QDir>
#include <QFutureWatcher>
#include <QKeySequence>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>
#include <QtConcurrent>

#include "agent/AgentHosting.h"
#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "core/Logging.h"
#include "core/PermissionManager.h"
#include "core/Scheduler.h"
#include "core/WelcomeState.h"
#include "shell/AppWindowLifecycle.h"
#include "shell/QuietErrorBannerController.h"
#include "shell/StatusBarController.h"

namespace klipta {

namespace {

using Phase = AppCoordinator::Phase;

// Short enough for the banner's two lines: the part that says what to do
// must not be cut off.
const QString kBundleRequiredMessage = QStringLiteral(
    "Klipta 以裸可执行文件运行，而非完整的应用，无法申请截图权限。请构建后从应用目录启动 "
    "bin/klipta-app。");
const QString kRecoveryTimeoutMessage =
    QStringLiteral("截图处理超时，已取消本次截图并恢复桌面。请重试。");

// What a finished future holds: its value, its error, or its cancellation.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::exception_ptr error;
    bool cancelled = false;
};

template <typename T>
Outcome<T> outcomeOf(QFuture<T> future) {
    Outcome<T> outcome;
    try {
        future.waitForFinished();  // rethrows a stored exception
    } catch (...) {
        outcome.error = std::current_exception();
        return outcome;
    }
    if (future.isCanceled() || future.resultCount() == 0) {
        outcome.cancelled = true;
        return outcome;
    }
    outcome.value = future.result();
    return outcome;
}

// Calls `fn` with the future on the context's thread once it has finished,
// also when it was cancelled.
template <typename T, typename Fn>
void whenFinished(QFuture<T> future, QObject* context, Fn fn) {
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, fn = std::move(fn)]() mutable {
                         watcher->deleteLater();
                         fn(watcher->future());
                     });
    watcher->setFuture(future);
}

// A top-level window of the coordinator. Closing it (not hiding it) tells the
// coordinator, as a window delegate's will-close would.
class ShellWindow final : public QWidget {
public:
    explicit ShellWindow(std::function<void(QWidget*)> onClose) : onClose_(std::move(onClose)) {}

    void setContent(QWidget* content) {
        delete layout();
        for (QObject* child : children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                widget->deleteLater();
            }
        }
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (event->isAccepted() && onClose_) {
            onClose_(this);
        }
    }

private:
    std::function<void(QWidget*)> onClose_;
};

}  // namespace

struct AppCoordinator::StartContext {
    QUuid id;
    CaptureOperationKind kind;
    bool fromMenu = false;
    std::shared_ptr<OperationTask> task;
    CaptureService::Content content;
    QList<FrozenDisplaySnapshot> frozenDisplays;
    QFuture<BackgroundOptions> fallbackFuture;
    BackgroundOptions fallbackOptions;
};

std::optional<QKeySequence> menuKeySequence(const std::optional<HotKeyShortcut>& shortcut) {
    if (!shortcut) {
        return std::nullopt;
    }
    const QString character = shortcut->menuKeyEquivalent();
    if (character.isEmpty()) {
        return std::nullopt;
    }
    const QKeySequence key = character == QLatin1String(" ")
                                 ? QKeySequence(Qt::Key_Space)
                                 : QKeySequence::fromString(character.toUpper());
    if (key.isEmpty()) {
        return std::nullopt;
    }
    return QKeySequence(QKeyCombination(shortcut->menuModifiers(), key[0].key()));
}

AppCoordinator::AppCoordinator(AppCoordinatorServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      preferences_(*services_.preferences),
      permissions_(*services_.permissions) {
    welcomeState_ = std::make_unique<WelcomeState>(*services_.defaults);
    settingsNavigation_.setSelection(SettingsSection::general);
    selector_ = services_.makeSelector(
        services_.smartSelection->makeDefaultPipeline(services_.environment, services_.bundle),
        services_.smartSelection->currentConfiguration(services_.environment, services_.bundle));
}

AppCoordinator::~AppCoordinator() {
    if (agentServer_) {
        agentServer_->stop();
    }
    delete settingsWindow_.data();
    delete welcomeWindow_.data();
    delete permissionWindow_.data();
}

// ---------------------------------------------------------------------------
// Start-up

void AppCoordinator::start() {
    QPointer<AppCoordinator> self(this);

    // 1. Theme, now and on every change (equal values in a row do nothing).
    auto applyTheme = [self] {
        if (!self) {
            return;
        }
        const AppTheme theme = self->preferences_.theme();
        if (self->appliedTheme_ == theme) {
            return;
        }
        self->appliedTheme_ = theme;
        if (self->services_.applyTheme) {
            self->services_.applyTheme(theme);
        }
    };
    connect(&preferences_, &CapturePreferences::themeChanged, this, applyTheme);
    applyTheme();

    // 2. A model installed or removed re-configures smart selection.
    services_.smartSelection->setOnModelAvailabilityChanged([self] {
        if (!self) {
            return;
        }
        self->selector_->updateSmartSelectionConfiguration(
            self->services_.smartSelection->currentConfiguration(self->services_.environment,
                                                                 self->services_.bundle));
    });

    // 3. Pre-warm the semantic model a little after start, off the main thread.
    if (preferences_.enableSmartSelection()) {
        services_.scheduler->callAfter(
            kPrewarmDelay, [smart = services_.smartSelection, environment = services_.environment,
                            bundle = services_.bundle] {
                (void)QtConcurrent::run([smart, environment, bundle] {
                    smart->prewarmIfAvailable(environment, bundle);
                });
            });
    }

    // 4. Quick bar.
    QuickBarController::Callbacks quickBarCallbacks;
    quickBarCallbacks.onCapture = [self](CaptureMode mode) {
        if (self) {
            self->startCaptureOperation(CaptureOperationKind::fromMode(mode), false);
        }
    };
    quickBarCallbacks.onCaptureRepeatRegion = [self] {
        if (self) {
            self->startRepeatRegionCapture(false);
        }
    };
    quickBarCallbacks.onCaptureScroll = [self] {
        if (self) {
            self->startCaptureOperation(CaptureOperationKind::scrolling(), false);
        }
    };
    quickBarCallbacks.onOpenSavedScreenshot = [self](const QString& path, bool enableAnnotation) {
        if (self) {
            self->openSavedScreenshot(path, enableAnnotation);
        }
    };
    quickBarCallbacks.onOpenSettings = [self] {
        if (self) {
            self->showSettings(std::nullopt);
        }
    };
    quickBar_ = services_.makeQuickBar(std::move(quickBarCallbacks));

    // 5. Global shortcuts.
    hotKeys_ = services_.makeHotKeys([self](HotKeyAction action) {
        if (self) {
            self->dispatchHotKey(action);
        }
    });

    // 6. Status item.
    if (services_.showStatusItem) {
        buildStatusBar();
    }

    // 7. Permissions.
    permissions_.refresh();

    // 8. The agent interface follows its switch; the current value counts.
    // Repeated equal values of the switch do nothing.
    auto followSwitch = [self] {
        if (!self) {
            return;
        }
        const bool enabled = self->preferences_.enableAgentCLI();
        if (self->agentSwitch_ == enabled) {
            return;
        }
        self->agentSwitch_ = enabled;
        self->syncAgentIPCServer(enabled);
    };
    connect(&preferences_, &CapturePreferences::enableAgentCLIChanged, this, followSwitch);
    followSwitch();

    // 9. Welcome, only for an application run from its installed tree.
    if (services_.bundle.isBundle() && welcomeState_->shouldPresentOnLaunch()) {
        showWelcome();
    }
}

void AppCoordinator::dispatchHotKey(HotKeyAction action) {
    switch (action) {
        case HotKeyAction::captureWindow:
            startCaptureOperation(CaptureOperationKind::window(), false);
            break;
        case HotKeyAction::captureRegion:
            startCaptureOperation(CaptureOperationKind::region(), false);
            break;
        case HotKeyAction::captureRepeatRegion:
            startRepeatRegionCapture(false);
            break;
        case HotKeyAction::captureScroll:
            startCaptureOperation(CaptureOperationKind::scrolling(), false);
            break;
        case HotKeyAction::toggleQuickBar:
            toggleQuickBar();
            break;
        case HotKeyAction::toggleGallery:
            toggleGallery();
            break;
    }
}

void AppCoordinator::toggleQuickBar() {
    if (activeOperation_ || !quickBar_) {
        return;
    }
    if (quickBar_->isPanelVisible()) {
        quickBar_->hide(true);
    } else {
        quickBar_->show(std::nullopt);
    }
}

void AppCoordinator::toggleGallery() {
    if (activeOperation_ || !quickBar_) {
        return;
    }
    quickBar_->toggleGallery();
}

void AppCoordinator::buildStatusBar() {
    QPointer<AppCoordinator> self(this);
    StatusBarController::Callbacks callbacks;
    callbacks.onToggleQuickBar = [self] {
        if (self) {
            self->toggleQuickBar();
        }
    };
    callbacks.onToggleGallery = [self] {
        if (self) {
            self->toggleGallery();
        }
    };
    callbacks.onCapture = [self](CaptureMode mode) {
        if (self) {
            self->startCaptureOperation(CaptureOperationKind::fromMode(mode), true);
        }
    };
    callbacks.onCaptureRepeatRegion = [self] {
        if (self) {
            self->startRepeatRegionCapture(true);
        }
    };
    callbacks.onCaptureScroll = [self] {
        if (self) {
            self->startCaptureOperation(CaptureOperationKind::scrolling(), true);
        }
    };
    callbacks.onOpenPermissions = [self] {
        if (self) {
            self->showSettings(SettingsSection::permissions);
        }
    };
    callbacks.onOpenSettings = [self] {
        if (self) {
            self->showSettings(std::nullopt);
        }
    };
    AppWindowLifecycle* lifecycle = services_.lifecycle;
    callbacks.onRestoreWindow = [lifecycle] { lifecycle->restoreWindow(); };
    callbacks.onQuit = services_.terminate;

    auto state = [self]() -> StatusMenuState {
        StatusMenuState state;
        if (!self) {
            return state;
        }
        const CapturePreferences& prefs = self->preferences_;
        state.hasOpenWindows = self->services_.lifecycle->hasOpenWindows();
        state.screenRecordingGranted = self->permissions_.screenRecordingGranted();
        state.accessibilityGranted = self->permissions_.accessibilityGranted();
        state.quickBarShortcut = menuKeySequence(prefs.quickBarShortcut());
        state.galleryShortcut = menuKeySequence(prefs.galleryShortcut());
        state.windowShortcut = menuKeySequence(prefs.windowShortcut());
        state.regionShortcut = menuKeySequence(prefs.regionShortcut());
        state.repeatRegionShortcut = menuKeySequence(prefs.repeatRegionShortcut());
        state.scrollShortcut = menuKeySequence(prefs.scrollShortcut());
        state.lastRegionSizeLabel = prefs.lastRegionSizeLabel();
        state.smartSelectionEnabled = prefs.enableSmartSelection();
        return state;
    };
    PermissionManager* permissions = &permissions_;
    statusBar_ = std::make_unique<StatusBarController>(
        state, [permissions] { permissions->refresh(); }, std::move(callbacks),
        services_.statusIconPath);

    // Some tray hosts read the menu ahead of opening it: keep it current.
    for (auto signal :
         {&CapturePreferences::quickBarShortcutChanged, &CapturePreferences::galleryShortcutChanged,
          &CapturePreferences::windowShortcutChanged, &CapturePreferences::regionShortcutChanged,
          &CapturePreferences::repeatRegionShortcutChanged,
          &CapturePreferences::scrollShortcutChanged, &CapturePreferences::lastRegionRectChanged,
          &CapturePreferences::enableSmartSelectionChanged}) {
        connect(&preferences_, signal, this, &AppCoordinator::rebuildStatusMenu);
    }
    connect(&permissions_, &PermissionManager::screenRecordingGrantedChanged, this,
            &AppCoordinator::rebuildStatusMenu);
    connect(&permissions_, &PermissionManager::accessibilityGrantedChanged, this,
            &AppCoordinator::rebuildStatusMenu);
    connect(services_.lifecycle, &AppWindowLifecycle::openWindowsChanged, this,
            &AppCoordinator::rebuildStatusMenu);
}

void AppCoordinator::rebuildStatusMenu() {
    if (statusBar_) {
        statusBar_->rebuildMenu();
    }
}

// ---------------------------------------------------------------------------
// Capture operations

void AppCoordinator::setPhase(Phase phase) {
    if (phase_ == phase) {
        return;
    }
    phase_ = phase;
    Q_EMIT phaseChanged(phase);
}

bool AppCoordinator::operationCheck(const QUuid& id) const {
    return activeOperation_ && activeOperation_->id() == id && !activeOperation_->isCancelled();
}

void AppCoordinator::finishOperation(const QUuid& id, Phase nextPhase) {
    if (!activeOperation_ || activeOperation_->id() != id) {
        return;
    }
    const std::shared_ptr<CaptureOperation> operation = activeOperation_;
    operation->finish();
    activeOperation_.reset();
    setPhase(nextPhase);
}

void AppCoordinator::cancelGalleryLoad() {
    if (!galleryLoadTask_) {
        return;
    }
    auto task = std::move(galleryLoadTask_);
    galleryLoadTask_.reset();
    task->cancel();
    if (!activeOperation_ && phase_ == Phase::capturing) {
        setPhase(Phase::idle);
    }
}

void AppCoordinator::cancelActiveCaptureOperation() {
    if (galleryLoadTask_) {
        auto task = std::move(galleryLoadTask_);
        galleryLoadTask_.reset();
        task->cancel();
        if (!activeOperation_ && phase_ == Phase::capturing) {
            setPhase(Phase::idle);
        }
    }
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

void AppCoordinator::selectionCleanup() {
    if (selector_->hasCompletion() || selector_->panelCount() > 0) {
        selector_->finish(std::nullopt);
    }
    services_.scrollingCapture->cancel(false);
}

void AppCoordinator::startRepeatRegionCapture(bool fromMenu) {
    const std::optional<QRectF> last = preferences_.lastRegionRect();
    const bool usable = last && last->width() >= 4 && last->height() >= 4;
    startCaptureOperation(CaptureOperationKind::region(false, usable), fromMenu);
}

void AppCoordinator::startCaptureOperation(CaptureOperationKind kind, bool fromMenu) {
    if (activeOperation_) {
        return;
    }
    if (phase_ != Phase::idle && phase_ != Phase::previewing) {
        return;
    }
    cancelGalleryLoad();
    setPhase(Phase::selecting);

    QPointer<AppCoordinator> self(this);
    auto operation = std::make_shared<CaptureOperation>(kind, [self] {
        if (self) {
            self->selectionCleanup();
        }
    });
    activeOperation_ = operation;
    auto task = std::make_shared<OperationTask>();
    operation->setTask(task);
    const QUuid id = operation->id();

    // The task runs on a later turn of the event loop; from the menu it waits
    // first, so the menu has closed before the screens are frozen.
    Scheduler* scheduler = services_.scheduler;
    const Scheduler::Token token = scheduler->callAfter(
        fromMenu ? kMenuDelay : std::chrono::milliseconds(0), [self, id, kind, task] {
            if (self && !task->isCancelled()) {
                self->runStartTask(id, kind, task);
            }
        });
    // A cancelled wait ends the task; the canceller has reset the state.
    task->onCancel([scheduler, token] { scheduler->cancel(token); });
}

void AppCoordinator::failStart(const QUuid& id, CaptureOperationKind kind,
                               const std::exception_ptr& error) {
    finishOperation(id, Phase::idle);
    if (!error || services_.captureEngine->isCancellation(error)) {
        return;
    }
    if (services_.captureEngine->isScreenRecordingRefusal(error)) {
        showPermissionGuide(PermissionGuideReason::screenRecordingRequired, kind);
    } else {
        showError(error);
    }
}

void AppCoordinator::runStartTask(const QUuid& id, CaptureOperationKind kind,
                                  std::shared_ptr<OperationTask> task) {
    if (!operationCheck(id)) {
        return;
    }
    if (!services_.bundle.isBundle()) {
        failStart(id, kind, std::make_exception_ptr(CaptureError(kBundleRequiredMessage)));
        return;
    }

    permissions_.refresh();
    const BackgroundStyle style =
        kind.noBackgroundFlag() ? BackgroundStyle::none : preferences_.style();
    const CaptureCapability capability = CapturePermissionPolicy::capability(
        style, preferences_.useRealBackdropFusion(), kind.isScrolling());
    if (const auto reason = CapturePermissionPolicy::missingGuideReason(
            capability, permissions_.screenRecordingGranted(),
            permissions_.accessibilityGranted())) {
        finishOperation(id, Phase::idle);
        showPermissionGuide(*reason, kind);
        return;
    }

    clearStage();

    auto context = std::make_shared<StartContext>();
    context->id = id;
    context->kind = kind;
    context->task = task;
    context->fallbackFuture = preferences_.prepareCaptureOptions(kind.noBackgroundFlag());
    // Ending early drops the fallback options with the task.
    task->onCancel([future = context->fallbackFuture]() mutable { future.cancel(); });

    QPointer<AppCoordinator> self(this);
    whenFinished(
        services_.captureEngine->availableWindowsWithContent(), this,
        [self, context](QFuture<CaptureService::Content> future) {
            if (!self || context->task->isCancelled()) {
                return;
            }
            auto outcome = outcomeOf(future);
            if (outcome.error || outcome.cancelled) {
                self->failStart(context->id, context->kind, outcome.error);
                return;
            }
            if (!self->operationCheck(context->id)) {
                return;
            }
            context->content = std::move(*outcome.value);
            whenFinished(
                self->services_.captureEngine->captureFrozenDisplays(context->content.content),
                self.data(), [self, context](QFuture<QList<FrozenDisplaySnapshot>> frozen) {
                    if (!self || context->task->isCancelled()) {
                        return;
                    }
                    // Freezing does not fail; a display it could not read is
                    // simply missing from the list.
                    try {
                        if (!frozen.isCanceled() && frozen.resultCount() > 0) {
                            context->frozenDisplays = frozen.result();
                        }
                    } catch (...) {
                    }
                    whenFinished(context->fallbackFuture, self.data(),
                                 [self, context](QFuture<BackgroundOptions> options) {
                                     if (!self || context->task->isCancelled()) {
                                         return;
                                     }
                                     if (auto value = outcomeOf(options).value) {
                                         context->fallbackOptions = std::move(*value);
                                     }
                                     if (!self->operationCheck(context->id)) {
                                         return;
                                     }
                                     self->beginOverlay(context);
                                 });
                });
        });
}

void AppCoordinator::clearStage() {
    if (quickBar_) {
        quickBar_->hide(false);
    }
    services_.lifecycle->clearReturnApplication();
    if (previewSession_) {
        const std::shared_ptr<PreviewEditorSession> session = previewSession_;
        session->finishClosing(true);
        previewSession_.reset();
    }
    if (settingsWindow_) {
        settingsWindow_->hide();
        cleanupSettingsLifecycle();
    }
    if (welcomeMonitorToken_) {
        if (welcomeWindow_) {
            welcomeWindow_->hide();
        }
        cleanupWelcomeLifecycle();
    }
    if (permissionWindow_) {
        permissionWindow_->hide();
        cleanupPermissionLifecycle();
    }
}

void AppCoordinator::beginOverlay(std::shared_ptr<StartContext> context) {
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

    QPointer<AppCoordinator> self(this);
    selector_->begin(request, [self, context](std::optional<CaptureSelection> selection,
                                              std::shared_ptr<FrozenScreenCover> cover) {
        if (!self) {
            if (cover) {
                cover->close();
            }
            return;
        }
        self->overlayCompleted(context, std::move(selection), std::move(cover));
    });
}

void AppCoordinator::overlayCompleted(std::shared_ptr<StartContext> context,
                                      std::optional<CaptureSelection> selection,
                                      std::shared_ptr<FrozenScreenCover> cover) {
    if (!operationCheck(context->id)) {
        if (cover) {
            cover->close();
        }
        return;
    }
    if (!selection) {
        if (cover) {
            cover->close();
        }
        finishOperation(context->id, Phase::idle);
        return;
    }
    if (context->kind.isScrolling()) {
        if (cover) {
            cover->close();
        }
        setPhase(Phase::capturing);
        QPointer<AppCoordinator> self(this);
        const QUuid id = context->id;
        const CaptureSelection chosen = *selection;
        services_.scrollingCapture->begin(
            selection->rect, selection->window, context->content.content,
            preferences_.scrollingSpeed(), [self, id, chosen](ScrollingCaptureOutcome outcome) {
                if (self) {
                    self->scrollingCompleted(id, chosen, std::move(outcome));
                }
            });
        return;
    }
    executeStandardCapture(context, std::move(*selection), std::move(cover));
}

void AppCoordinator::executeStandardCapture(std::shared_ptr<StartContext> context,
                                            CaptureSelection selection,
                                            std::shared_ptr<FrozenScreenCover> cover) {
    if (selection.mode == CaptureMode::region) {
        preferences_.recordLastRegionRect(selection.rect);
    }
    if (!activeOperation_ || activeOperation_->id() != context->id) {
        if (cover) {
            cover->close();
        }
        return;
    }
    const std::shared_ptr<CaptureOperation> operation = activeOperation_;
    operation->addFinishCleanup([cover] {
        if (cover) {
            cover->close();
        }
    });
    if (cover) {
        QPointer<AppCoordinator> self(this);
        const QUuid id = context->id;
        cover->armRecovery(kCoverRecoveryTimeout, true,
                           [self, id](FrozenScreenCover::AbortReason reason) {
                               if (self) {
                                   self->abortCapture(id, reason);
                               }
                           });
    }
    setPhase(Phase::capturing);

    const bool includeWindowShadow = preferences_.includeWindowShadow();
    const bool repeat = context->kind.kind == CaptureOperationKind::Case::region &&
                        context->kind.startWithFixedFrame && selection.mode == CaptureMode::region;
    auto task = std::make_shared<OperationTask>();
    operation->setTask(task);
    runCapture(context, std::move(selection), std::move(cover), includeWindowShadow, repeat, task);
}

void AppCoordinator::runCapture(std::shared_ptr<StartContext> context, CaptureSelection selection,
                                std::shared_ptr<FrozenScreenCover> cover, bool includeWindowShadow,
                                bool repeat, std::shared_ptr<OperationTask> task) {
    QPointer<AppCoordinator> self(this);
    const QUuid id = context->id;
    auto closeCover = [cover] {
        if (cover) {
            cover->close();
        }
    };
    // The failure rule: cancellations show nothing; other errors are shown
    // only while the operation is still the active one.
    auto fail = [self, context, closeCover](const std::exception_ptr& error, bool cancelled) {
        closeCover();
        if (!self) {
            return;
        }
        if (cancelled || self->services_.captureEngine->isCancellation(error)) {
            self->finishOperation(context->id, Phase::idle);
        } else if (self->operationCheck(context->id)) {
            self->finishOperation(context->id, Phase::idle);
            if (self->services_.captureEngine->isScreenRecordingRefusal(error)) {
                self->showPermissionGuide(PermissionGuideReason::screenRecordingRequired,
                                          context->kind);
            } else {
                self->showError(error);
            }
        }
        closeCover();
    };

    whenFinished(
        preferences_.prepareCaptureOptions(context->kind.noBackgroundFlag()), this,
        [self, context, selection, cover, includeWindowShadow, repeat, task, id, closeCover,
         fail](QFuture<BackgroundOptions> fresh) {
            if (!self) {
                closeCover();
                return;
            }
            if (task->isCancelled()) {
                fail(nullptr, true);
                return;
            }
            if (!self->operationCheck(id)) {
                closeCover();
                return;
            }
            auto freshOutcome = outcomeOf(fresh);
            BackgroundOptions options = freshOutcome.value.value_or(context->fallbackOptions);
            // A background picture that is not decoded yet: use what was
            // prepared when the operation started.
            if (options.style == BackgroundStyle::image && !options.cgImage) {
                options = context->fallbackOptions;
            }
            std::set<std::uint32_t> excluded;
            if (cover) {
                for (quint32 windowID : cover->windowIDs()) {
                    excluded.insert(windowID);
                }
            }
            auto stop = std::make_shared<std::stop_source>();
            task->onCancel([stop] { stop->request_stop(); });

            // The backdrop a real-desktop capture puts behind its window goes
            // away with the operation, or at once when that has ended.
            std::weak_ptr<CaptureOperation> weakOperation = self->activeOperation_;
            auto onBackdrop = [weakOperation](QWidget* backdrop) {
                const auto operation = weakOperation.lock();
                if (!operation || backdrop == nullptr) {
                    return;
                }
                QPointer<QWidget> weakBackdrop(backdrop);
                auto orderOut = [weakBackdrop] {
                    if (weakBackdrop) {
                        weakBackdrop->hide();
                    }
                };
                operation->addFinishCleanup(orderOut);
            };

            whenFinished(
                self->services_.captureEngine->capture(selection, options, includeWindowShadow,
                                                       context->content, context->frozenDisplays,
                                                       excluded, onBackdrop, stop->get_token()),
                self.data(),
                [self, context, selection, repeat, task, id, closeCover,
                 fail](QFuture<CaptureResult> future) {
                    auto outcome = outcomeOf(future);
                    if (outcome.error || outcome.cancelled) {
                        fail(outcome.error, outcome.cancelled);
                        return;
                    }
                    closeCover();
                    if (!self) {
                        return;
                    }
                    if (task->isCancelled()) {
                        fail(nullptr, true);
                        return;
                    }
                    if (!self->operationCheck(id)) {
                        closeCover();
                        return;
                    }
                    self->finishOperation(id, Phase::previewing);

                    const CaptureOperationKind oldKind = context->kind;
                    const CaptureMode mode = selection.mode;
                    QPointer<AppCoordinator> weak = self;
                    auto retake = [weak, oldKind, mode, repeat] {
                        if (!weak) {
                            return;
                        }
                        const bool noBackground = oldKind.noBackgroundFlag();
                        CaptureOperationKind kind = CaptureOperationKind::smart(noBackground);
                        if (oldKind.kind != CaptureOperationKind::Case::smart) {
                            switch (mode) {
                                case CaptureMode::window:
                                    kind = CaptureOperationKind::window(noBackground);
                                    break;
                                case CaptureMode::region:
                                    kind = CaptureOperationKind::region(noBackground, repeat);
                                    break;
                                case CaptureMode::smart:
                                    kind = CaptureOperationKind::smart(noBackground);
                                    break;
                            }
                        }
                        weak->startCaptureOperation(kind, false);
                    };
                    self->presentEditorSession(*outcome.value, selection.rect.center(), true, true,
                                               retake);
                });
        });
}

void AppCoordinator::abortCapture(const QUuid& id, FrozenScreenCover::AbortReason reason) {
    if (!operationCheck(id)) {
        return;
    }
    cancelActiveCaptureOperation();
    if (reason != FrozenScreenCover::AbortReason::timeout) {
        return;
    }
    QPointer<AppCoordinator> self(this);
    services_.scheduler->callAfter(std::chrono::milliseconds(0), [self] {
        if (self && !self->isTerminating_ && !self->activeOperation_) {
            self->services_.banner->show(kRecoveryTimeoutMessage);
        }
    });
}

void AppCoordinator::scrollingCompleted(const QUuid& id, const CaptureSelection& selection,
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

void AppCoordinator::completeScrollingCapture(const QUuid& id, CaptureResult stitched,
                                              CaptureSelection selection) {
    if (!activeOperation_) {
        return;
    }
    auto task = std::make_shared<OperationTask>();
    activeOperation_->setTask(task);
    QPointer<AppCoordinator> self(this);

    auto present = [self, id, selection](const CaptureResult& result) {
        self->finishOperation(id, Phase::previewing);
        QPointer<AppCoordinator> weak = self;
        self->presentEditorSession(result, selection.rect.center(), true, true, [weak] {
            if (weak) {
                weak->startCaptureOperation(CaptureOperationKind::scrolling(), false);
            }
        });
    };
    auto fail = [self, id](const std::exception_ptr& error) {
        self->finishOperation(id, Phase::idle);
        if (error) {
            self->showError(error);
        }
    };

    whenFinished(
        preferences_.prepareCaptureOptions(false), this,
        [self, id, stitched, task, present, fail](QFuture<BackgroundOptions> future) {
            if (!self) {
                return;
            }
            if (task->isCancelled()) {
                fail(nullptr);
                return;
            }
            if (!self->operationCheck(id)) {
                return;
            }
            const BackgroundOptions options = outcomeOf(future).value.value_or(BackgroundOptions{});
            if (options.style == BackgroundStyle::none) {
                present(stitched);
                return;
            }
            whenFinished(self->services_.captureEngine->composeScrolling(stitched, options),
                         self.data(),
                         [self, id, task, present, fail](QFuture<CaptureResult> composed) {
                             if (!self) {
                                 return;
                             }
                             auto outcome = outcomeOf(composed);
                             if (task->isCancelled() || outcome.cancelled) {
                                 fail(nullptr);
                                 return;
                             }
                             if (outcome.error) {
                                 fail(outcome.error);
                                 return;
                             }
                             if (!self->operationCheck(id)) {
                                 return;
                             }
                             present(*outcome.value);
                         });
        });
}

PreviewEditorBehavior AppCoordinator::behaviorFromSettings() const {
    PreviewEditorBehavior behavior;
    behavior.saveDirectoryPath = preferences_.saveDirectoryURL();
    behavior.saveFormat = preferences_.saveFormat();
    behavior.afterCaptureShowPreview = preferences_.afterCaptureShowPreview();
    behavior.afterCaptureCopy = preferences_.afterCaptureCopy();
    behavior.afterCaptureSave = preferences_.afterCaptureSave();
    behavior.autoCloseAfterCopy = preferences_.autoCloseAfterCopy();
    behavior.enableSmartSelection = preferences_.enableSmartSelection();
    return behavior;
}

void AppCoordinator::presentEditorSession(const CaptureResult& result,
                                          std::optional<QPointF> anchor,
                                          bool runAfterCaptureActions,
                                          bool initialAnnotationEnabled,
                                          std::function<void()> onRetake) {
    const PreviewEditorBehavior behavior = behaviorFromSettings();
    // Without a window the session keeps the road busy until its copy or
    // save is done.
    setPhase(runAfterCaptureActions && !behavior.afterCaptureShowPreview ? Phase::capturing
                                                                         : Phase::previewing);
    QPointer<AppCoordinator> self(this);
    auto holder = std::make_shared<const PreviewEditorSession*>(nullptr);
    PreviewEditorSession::Callbacks callbacks;
    callbacks.onRetake = std::move(onRetake);
    callbacks.onError = [self](const QString& message) {
        if (self) {
            self->services_.banner->show(message);
        }
    };
    callbacks.onFinish = [self, holder] {
        if (self) {
            self->sessionFinished(*holder);
        }
    };
    std::shared_ptr<PreviewEditorSession> session =
        services_.previews->makeSession(result, anchor, behavior, std::move(callbacks));
    *holder = session.get();
    installSession(session);
    session->present(initialAnnotationEnabled, runAfterCaptureActions, result.fallbackReason);
}

void AppCoordinator::installSession(std::shared_ptr<PreviewEditorSession> session) {
    previewSession_ = std::move(session);
}

void AppCoordinator::sessionFinished(const PreviewEditorSession* session) {
    if (previewSession_ && previewSession_.get() == session) {
        // The session may be finishing from inside one of its own calls:
        // release it on the next turn, not now.
        std::shared_ptr<PreviewEditorSession> finishing = std::move(previewSession_);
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

void AppCoordinator::openSavedScreenshot(const QString& path, bool enableAnnotation) {
    if (activeOperation_) {
        return;
    }
    cancelGalleryLoad();
    if (previewSession_) {
        const std::shared_ptr<PreviewEditorSession> session = previewSession_;
        session->finishClosing(true);
        previewSession_.reset();
    }
    setPhase(Phase::capturing);
    // The preview goes where the pointer is now, not where it is after loading.
    const std::optional<QPointF> anchor = services_.pointerLocation
                                              ? std::optional<QPointF>(services_.pointerLocation())
                                              : std::nullopt;
    auto task = std::make_shared<OperationTask>();
    galleryLoadTask_ = task;

    QPointer<AppCoordinator> self(this);
    whenFinished(services_.previews->loadExistingImage(path), this,
                 [self, task, anchor, enableAnnotation](QFuture<CaptureResult> future) {
                     if (!self || task->isCancelled()) {
                         return;  // whoever cancelled has reset the state
                     }
                     auto outcome = outcomeOf(future);
                     if (!outcome.value) {
                         self->galleryLoadTask_.reset();
                         if (self->phase_ == Phase::capturing) {
                             self->setPhase(Phase::idle);
                         }
                         if (outcome.error) {
                             self->showError(outcome.error);
                         } else {
                             self->services_.banner->show(QStringLiteral("无法打开截图文件。"));
                         }
                         return;
                     }
                     self->galleryLoadTask_.reset();
                     PreviewEditorBehavior behavior = self->behaviorFromSettings();
                     behavior.afterCaptureShowPreview = true;
                     behavior.afterCaptureCopy = false;
                     behavior.afterCaptureSave = false;
                     self->setPhase(Phase::previewing);

                     QPointer<AppCoordinator> weak = self;
                     auto holder = std::make_shared<const PreviewEditorSession*>(nullptr);
                     PreviewEditorSession::Callbacks callbacks;
                     callbacks.onRetake = [weak] {
                         if (weak) {
                             weak->startCaptureOperation(CaptureOperationKind::region(), false);
                         }
                     };
                     callbacks.onError = [weak](const QString& message) {
                         if (weak) {
                             weak->services_.banner->show(message);
                         }
                     };
                     callbacks.onFinish = [weak, holder] {
                         if (weak) {
                             weak->sessionFinished(*holder);
                         }
                     };
                     std::shared_ptr<PreviewEditorSession> session =
                         self->services_.previews->makeSession(*outcome.value, anchor, behavior,
                                                               std::move(callbacks));
                     *holder = session.get();
                     self->installSession(session);
                     session->present(enableAnnotation, false, outcome.value->fallbackReason);
                 });
}

// ---------------------------------------------------------------------------
// Errors

QString AppCoordinator::messageOf(const std::exception_ptr& error) const {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError& captureError) {
        return captureError.message();
    } catch (const std::exception& other) {
        return QString::fromUtf8(other.what());
    } catch (...) {
        return QStringLiteral("截图失败，请重试。");
    }
}

void AppCoordinator::showError(const std::exception_ptr& error) {
    if (error) {
        services_.banner->show(messageOf(error));
    }
}

// ---------------------------------------------------------------------------
// Settings, welcome and permission guide

QWidget* AppCoordinator::makeShellWindow(const QString& title, QSize size,
                                         std::optional<QSize> minimumSize, QWidget* content) {
    QPointer<AppCoordinator> self(this);
    auto* window = new ShellWindow([self](QWidget* closing) {
        if (self) {
            self->windowWillClose(closing);
        }
    });
    window->setWindowTitle(title);
    window->setContent(content);
    if (minimumSize) {
        window->setMinimumSize(*minimumSize);
    }
    window->resize(size);
    QScreen* screen = activeScreen();
    window->move(screen != nullptr ? centeredOrigin(screen->availableGeometry(), size)
                                   : QPoint(0, 0));
    return window;
}

void AppCoordinator::presentWithFade(QWidget* window, bool center) {
    const bool wasVisible = window->isVisible();
    const bool fade = !wasVisible && animations::enabled();
    if (fade) {
        window->setWindowOpacity(0.0);
    }
    services_.lifecycle->present(window, std::nullopt, center);
    if (fade) {
        auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
        animation->setDuration(140);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(1.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

void AppCoordinator::showSettings(std::optional<SettingsSection> section) {
    if (!hotKeys_) {
        return;  // start-up has not finished
    }
    cancelActiveCaptureOperation();
    if (section) {
        settingsNavigation_.setSelection(section);
    }
    if (quickBar_) {
        quickBar_->hide(false);
    }
    if (!settingsWindow_) {
        QPointer<AppCoordinator> self(this);
        SettingsViewContext context;
        context.preferences = &preferences_;
        context.permissions = &permissions_;
        context.hotKeys = hotKeys_->globalHotKeys();
        context.navigation = &settingsNavigation_;
        context.parentWindowProvider = [self]() -> QWidget* {
            return self ? self->settingsWindow_.data() : nullptr;
        };
        context.onStartSmartSelection = [self] {
            if (self) {
                self->startCaptureOperation(CaptureOperationKind::smart(false), false);
            }
        };
        context.bundledCLIPath = services_.bundle.helperToolPath();
        context.bundledSkillPath = services_.bundle.skillDocumentPath();
        context.cliDestinationPath = QDir::homePath() + QStringLiteral("/.local/bin/klipta");
        context.skillDestinationPath =
            QDir::homePath() + QStringLiteral("/.agents/skills/klipta/SKILL.md");
        settingsWindow_ = makeShellWindow(QStringLiteral("设置"), QSize(760, 580), QSize(700, 520),
                                          services_.views->makeSettingsView(context));
    }
    if (!settingsMonitorToken_) {
        settingsMonitorToken_ = permissions_.beginMonitoring();
    }
    const bool center = !hasShownSettingsOnce_ || !isWindowOnAnyVisibleScreen(settingsWindow_);
    hasShownSettingsOnce_ = true;
    presentWithFade(settingsWindow_, center);
}

void AppCoordinator::showWelcome() {
    cancelActiveCaptureOperation();
    if (quickBar_) {
        quickBar_->hide(false);
    }
    if (permissionWindow_) {
        permissionWindow_->hide();
    }
    cleanupPermissionLifecycle();
    restartingWelcome_ = false;
    welcomeState_->begin();

    if (!welcomeWindow_) {
        QPointer<AppCoordinator> self(this);
        WelcomeViewCallbacks callbacks;
        callbacks.onStart = [self] {
            if (!self) {
                return;
            }
            self->permissions_.refresh();
            if (!self->permissions_.screenRecordingGranted()) {
                return;
            }
            self->welcomeState_->setProgress(WelcomeState::Progress::completed);
            self->services_.lifecycle->clearReturnApplication();
            if (self->welcomeMonitorToken_) {
                self->welcomeWindow_->hide();
                self->cleanupWelcomeLifecycle();
            }
            self->startCaptureOperation(CaptureOperationKind::region(), false);
        };
        callbacks.onSkip = [self] {
            if (self && self->welcomeMonitorToken_) {
                self->welcomeWindow_->hide();
                self->cleanupWelcomeLifecycle();
            }
        };
        callbacks.onRestart = [self] {
            if (!self || !self->services_.bundle.isBundle()) {
                return;
            }
            self->restartingWelcome_ = true;
            self->welcomeState_->setProgress(WelcomeState::Progress::inProgress);
            self->permissions_.relaunchApp();
        };
        welcomeWindow_ = makeShellWindow(
            QStringLiteral("欢迎使用 Klipta"), QSize(600, 660), std::nullopt,
            services_.views->makeWelcomeView(&permissions_, &preferences_, std::move(callbacks)));
    }
    if (!welcomeMonitorToken_) {
        welcomeMonitorToken_ = permissions_.beginMonitoring();
    }
    services_.lifecycle->present(welcomeWindow_, std::nullopt, true);
}

void AppCoordinator::closePermissionGuide() {
    if (permissionWindow_) {
        permissionWindow_->hide();
    }
    cleanupPermissionLifecycle();
}

void AppCoordinator::showPermissionGuide(PermissionGuideReason reason,
                                         std::optional<CaptureOperationKind> pendingKind) {
    if (quickBar_) {
        quickBar_->hide(true);
    }
    if (welcomeMonitorToken_) {
        if (welcomeWindow_) {
            welcomeWindow_->hide();
        }
        cleanupWelcomeLifecycle();
    }

    QPointer<AppCoordinator> self(this);
    PermissionGuideCallbacks callbacks;
    if (pendingKind && !pendingKind->isScrolling()) {
        CaptureOperationKind fallback = *pendingKind;
        fallback.forceNoBackground = true;
        callbacks.onFallbackNoBackground = [self, fallback] {
            if (!self) {
                return;
            }
            self->services_.lifecycle->clearReturnApplication();
            self->closePermissionGuide();
            self->startCaptureOperation(fallback, false);
        };
    }
    callbacks.onContinue = [self, pendingKind] {
        if (!self) {
            return;
        }
        if (pendingKind) {
            self->services_.lifecycle->clearReturnApplication();
        }
        self->closePermissionGuide();
        if (pendingKind) {
            self->startCaptureOperation(*pendingKind, false);
        }
    };
    callbacks.onDismiss = [self] {
        if (self) {
            self->closePermissionGuide();
        }
    };

    QWidget* content =
        services_.views->makePermissionGuideView(&permissions_, reason, std::move(callbacks));
    if (!permissionWindow_) {
        permissionWindow_ = makeShellWindow(QStringLiteral("Klipta 权限引导"), QSize(520, 370),
                                            std::nullopt, content);
    } else {
        // An open guide shows the newest reason and pending capture.
        static_cast<ShellWindow*>(permissionWindow_.data())->setContent(content);
        permissionWindow_->resize(520, 370);
    }
    if (!permissionMonitorToken_) {
        permissionMonitorToken_ = permissions_.beginMonitoring();
    }
    presentWithFade(permissionWindow_, true);
}

void AppCoordinator::cleanupSettingsLifecycle() {
    if (settingsWindow_) {
        services_.lifecycle->dismiss(settingsWindow_);
    }
    if (settingsMonitorToken_) {
        permissions_.endMonitoring(*settingsMonitorToken_);
        settingsMonitorToken_.reset();
    }
    if (hotKeys_) {
        hotKeys_->dropPausesAndRegister();
    }
}

void AppCoordinator::cleanupWelcomeLifecycle() {
    if (!restartingWelcome_ && !isTerminating_) {
        welcomeState_->dismiss();
    }
    if (welcomeWindow_) {
        services_.lifecycle->dismiss(welcomeWindow_);
    }
    if (welcomeMonitorToken_) {
        permissions_.endMonitoring(*welcomeMonitorToken_);
        welcomeMonitorToken_.reset();
    }
}

void AppCoordinator::cleanupPermissionLifecycle() {
    if (permissionWindow_) {
        services_.lifecycle->dismiss(permissionWindow_);
    }
    if (permissionMonitorToken_) {
        permissions_.endMonitoring(*permissionMonitorToken_);
        permissionMonitorToken_.reset();
    }
}

void AppCoordinator::windowWillClose(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    if (window == settingsWindow_) {
        cleanupSettingsLifecycle();
    } else if (window == permissionWindow_) {
        cleanupPermissionLifecycle();
    } else if (window == welcomeWindow_) {
        cleanupWelcomeLifecycle();
    }
}

// ---------------------------------------------------------------------------
// Agent interface and termination

void AppCoordinator::syncAgentIPCServer(bool enabled) {
    if (enabled) {
        startAgentIPCServerIfNeeded();
        return;
    }
    if (agentServer_) {
        agentServer_->stop();
        agentServer_.reset();
    }
}

void AppCoordinator::startAgentIPCServerIfNeeded() {
    if (agentServer_ || !services_.makeAgentServer) {
        return;
    }
    // Not under a test host, and not when switched off for this process.
    AgentSocketConfig::Environment env;
    for (const QString& key : services_.environment.keys()) {
        env[key.toStdString()] = services_.environment.value(key).toStdString();
    }
    if (agenthosting::isSuppressedByEnvironment(env)) {
        return;
    }
    AgentServerHost::Inputs inputs;
    inputs.socketPath = QString::fromStdString(agenthosting::socketPathFor(env));
    QPointer<AppCoordinator> self(this);
    inputs.isInteractiveCaptureBusy = [self] {
        return self && (self->phase_ == Phase::selecting || self->phase_ == Phase::capturing);
    };
    inputs.onDidCapture = [self](const QString& path) {
        if (self && self->quickBar_) {
            self->quickBar_->notifyAgentCapture(path);
        }
    };
    std::unique_ptr<AgentServerHost> server = services_.makeAgentServer(std::move(inputs));
    if (!server) {
        return;
    }
    if (server->start()) {
        agentServer_ = std::move(server);
    }
}

void AppCoordinator::prepareForTermination() {
    isTerminating_ = true;
    if (agentServer_) {
        agentServer_->stop();
        agentServer_.reset();
    }
    cancelActiveCaptureOperation();
}

}  // namespace klipta
