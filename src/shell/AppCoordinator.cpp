#include "shell/AppCoordinator.h"

#include <QtConcurrent>

#include "agent/AgentHosting.h"
#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/Scheduler.h"
#include "core/WelcomeState.h"
#include "core/WhileAlive.h"
#include "platform/Concurrency.h"
#include "shell/AppWindowLifecycle.h"

namespace klipta {

AppCoordinator::AppCoordinator(AppCoordinatorServices services, QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      preferences_(*services_.preferences),
      permissions_(*services_.permissions) {
    AppWindowsServices windows;
    windows.preferences = services_.preferences;
    windows.permissions = services_.permissions;
    windows.defaults = services_.defaults;
    windows.bundle = services_.bundle;
    windows.lifecycle = services_.lifecycle;
    windows.views = std::move(services_.views);
    windows.smartModelManager = &services_.smartSelection->modelManager();
    windows_ = std::make_unique<AppWindows>(std::move(windows));

    CaptureFlowServices flow;
    flow.preferences = services_.preferences;
    flow.permissions = services_.permissions;
    flow.bundle = services_.bundle;
    flow.scheduler = services_.scheduler;
    flow.banner = services_.banner;
    flow.selector = services_.makeSelector(
        services_.smartSelection->makeDefaultPipeline(services_.environment, services_.bundle),
        services_.smartSelection->currentConfiguration(services_.environment, services_.bundle));
    flow.scrollingCapture = std::move(services_.scrollingCapture);
    flow.captureEngine = std::move(services_.captureEngine);
    flow.previews = std::move(services_.previews);
    flow.pointerLocation = services_.pointerLocation;
    flow_ = std::make_unique<CaptureFlow>(std::move(flow));

    connect(flow_.get(), &CaptureFlow::stageClearRequested, this, &AppCoordinator::clearStage);
    connect(flow_.get(), &CaptureFlow::permissionGuideRequested, this,
            &AppCoordinator::showPermissionGuide);
    connect(windows_.get(), &AppWindows::captureRequested, this,
            [this](CaptureOperationKind kind) { startCaptureOperation(kind, false); });
    // A shortcut recorder that was still recording when the settings closed
    // leaves its pause behind.
    connect(windows_.get(), &AppWindows::settingsClosed, this, [this] {
        if (hotKeys_) {
            hotKeys_->dropPausesAndRegister();
        }
    });
}

AppCoordinator::~AppCoordinator() {
    if (agentServer_) {
        agentServer_->stop();
    }
}

// ---------------------------------------------------------------------------
// Start-up

void AppCoordinator::start() {
    // Theme, now and on every change (equal values in a row do nothing).
    connect(&preferences_, &CapturePreferences::themeChanged, this, &AppCoordinator::applyTheme);
    applyTheme();

    // A model installed or removed re-configures smart selection.
    services_.smartSelection->setOnModelAvailabilityChanged(whileAlive(this, [this] {
        flow_->selector().updateSmartSelectionConfiguration(
            services_.smartSelection->currentConfiguration(services_.environment,
                                                           services_.bundle));
    }));

    // The semantic model is warmed a little after start, off the main thread.
    if (preferences_.enableSmartSelection()) {
        services_.scheduler->callAfter(
            kPrewarmDelay, [smart = services_.smartSelection, environment = services_.environment,
                            bundle = services_.bundle] {
                (void)QtConcurrent::run(pools::io().threadPool(), [smart, environment, bundle] {
                    smart->prewarmIfAvailable(environment, bundle);
                });
            });
    }

    buildQuickBar();

    hotKeys_ = services_.makeHotKeys([this](HotKeyAction action) { dispatchHotKey(action); });

    if (services_.showStatusItem) {
        buildStatusBar();
    }
    installKeyEquivalents();

    permissions_.refresh();

    // The agent interface follows its switch; the current value counts.
    connect(&preferences_, &CapturePreferences::enableAgentCLIChanged, this,
            &AppCoordinator::followAgentSwitch);
    followAgentSwitch();

    // The welcome window only for an application run from its installed tree.
    if (services_.bundle.isBundle() && windows_->welcomeState().shouldPresentOnLaunch()) {
        showWelcome();
    }
}

void AppCoordinator::applyTheme() {
    const AppTheme theme = preferences_.theme();
    if (appliedTheme_ == theme) {
        return;
    }
    appliedTheme_ = theme;
    if (services_.applyTheme) {
        services_.applyTheme(theme);
    }
}

void AppCoordinator::buildQuickBar() {
    QuickBarController::Callbacks callbacks;
    callbacks.onCapture = whileAlive(this, [this](CaptureMode mode) {
        startCaptureOperation(CaptureOperationKind::fromMode(mode), false);
    });
    callbacks.onCaptureRepeatRegion = whileAlive(this, [this] { startRepeatRegionCapture(false); });
    callbacks.onCaptureScroll = whileAlive(
        this, [this] { startCaptureOperation(CaptureOperationKind::scrolling(), false); });
    callbacks.onOpenSavedScreenshot =
        whileAlive(this, [this](const QString& path, bool enableAnnotation) {
            openSavedScreenshot(path, enableAnnotation);
        });
    callbacks.onOpenSettings = whileAlive(this, [this] { showSettings(std::nullopt); });
    quickBar_ = services_.makeQuickBar(std::move(callbacks));
}

// ---------------------------------------------------------------------------
// Shortcuts and the tray menu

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

void AppCoordinator::dispatchMenuAction(StatusMenuAction action) {
    switch (action) {
        case StatusMenuAction::none:
            break;
        case StatusMenuAction::restoreWindow:
            services_.lifecycle->restoreWindow();
            break;
        case StatusMenuAction::openPermissions:
            showSettings(SettingsSection::permissions);
            break;
        case StatusMenuAction::toggleQuickBar:
            toggleQuickBar();
            break;
        case StatusMenuAction::toggleGallery:
            toggleGallery();
            break;
        case StatusMenuAction::captureWindow:
            startCaptureOperation(CaptureOperationKind::window(), true);
            break;
        case StatusMenuAction::captureRegion:
            startCaptureOperation(CaptureOperationKind::region(), true);
            break;
        case StatusMenuAction::captureSmart:
            startCaptureOperation(CaptureOperationKind::smart(), true);
            break;
        case StatusMenuAction::captureRepeatRegion:
            startRepeatRegionCapture(true);
            break;
        case StatusMenuAction::captureScroll:
            startCaptureOperation(CaptureOperationKind::scrolling(), true);
            break;
        case StatusMenuAction::openSettings:
            showSettings(std::nullopt);
            break;
        case StatusMenuAction::showWelcome:
            showWelcome();
            break;
        case StatusMenuAction::quit:
            if (services_.terminate) {
                services_.terminate();
            }
            break;
    }
}

void AppCoordinator::toggleQuickBar() {
    if (activeOperation() || !quickBar_) {
        return;
    }
    if (quickBar_->isPanelVisible()) {
        quickBar_->hide(true);
    } else {
        quickBar_->show(std::nullopt);
    }
}

void AppCoordinator::toggleGallery() {
    if (activeOperation() || !quickBar_) {
        return;
    }
    quickBar_->toggleGallery();
}

StatusMenuState AppCoordinator::statusMenuState() const {
    StatusMenuState state;
    state.hasOpenWindows = services_.lifecycle->hasOpenWindows();
    state.screenRecordingGranted = permissions_.screenRecordingGranted();
    state.accessibilityGranted = permissions_.accessibilityGranted();
    state.quickBarShortcut = menuKeySequence(preferences_.quickBarShortcut());
    state.galleryShortcut = menuKeySequence(preferences_.galleryShortcut());
    state.windowShortcut = menuKeySequence(preferences_.windowShortcut());
    state.regionShortcut = menuKeySequence(preferences_.regionShortcut());
    state.repeatRegionShortcut = menuKeySequence(preferences_.repeatRegionShortcut());
    state.scrollShortcut = menuKeySequence(preferences_.scrollShortcut());
    state.lastRegionSizeLabel = preferences_.lastRegionSizeLabel();
    state.smartSelectionEnabled = preferences_.enableSmartSelection();
    return state;
}

void AppCoordinator::buildStatusBar() {
    // The tray menu lives no longer than this object.
    statusBar_ = std::make_unique<TrayController>([this] { return statusMenuState(); },
                                                  services_.statusIconPath);
    connect(statusBar_.get(), &TrayController::aboutToOpen, &permissions_,
            &PermissionManager::refresh);
    connect(statusBar_.get(), &TrayController::actionTriggered, this,
            &AppCoordinator::dispatchMenuAction);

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
    // Without a tray, the menu's window is the only way in: show it now,
    // leaving the focus where it is.
    statusBar_->presentWindow(/*activate=*/false);
}

// The settings and quit rows' keys, in every window of the application.
void AppCoordinator::installKeyEquivalents() {
    keyEquivalents_ = std::make_unique<KeyEquivalents>();
    keyEquivalents_->add(kSettingsKey, whileAlive(this, [this] { showSettings(std::nullopt); }));
    keyEquivalents_->add(kQuitKey, whileAlive(this, [this] {
                             if (services_.terminate) {
                                 services_.terminate();
                             }
                         }));
}

void AppCoordinator::rebuildStatusMenu() {
    if (statusBar_) {
        statusBar_->rebuildMenu();
    }
}

// ---------------------------------------------------------------------------
// Captures

void AppCoordinator::startCaptureOperation(CaptureOperationKind kind, bool fromMenu) {
    flow_->startCaptureOperation(kind, fromMenu);
}

void AppCoordinator::startRepeatRegionCapture(bool fromMenu) {
    flow_->startRepeatRegionCapture(fromMenu);
}

void AppCoordinator::cancelActiveCaptureOperation() {
    flow_->cancelActiveCaptureOperation();
}

void AppCoordinator::openSavedScreenshot(const QString& path, bool enableAnnotation) {
    flow_->openSavedScreenshot(path, enableAnnotation);
}

// Everything else steps aside before the screens freeze: the quick bar, the
// application that would get the focus back, the preview and our windows.
void AppCoordinator::clearStage() {
    if (quickBar_) {
        quickBar_->hide(false);
    }
    services_.lifecycle->clearReturnApplication();
    flow_->closePreviewSession();
    windows_->closeAll();
}

// ---------------------------------------------------------------------------
// Windows

void AppCoordinator::showSettings(std::optional<SettingsSection> section) {
    if (!hotKeys_) {
        return;  // start-up has not finished
    }
    cancelActiveCaptureOperation();
    if (quickBar_) {
        quickBar_->hide(false);
    }
    windows_->showSettings(section, hotKeys_->globalHotKeys());
}

void AppCoordinator::showWelcome() {
    cancelActiveCaptureOperation();
    if (quickBar_) {
        quickBar_->hide(false);
    }
    windows_->showWelcome();
}

void AppCoordinator::showPermissionGuide(PermissionGuideReason reason,
                                         std::optional<CaptureOperationKind> pendingKind) {
    if (quickBar_) {
        quickBar_->hide(true);
    }
    windows_->showPermissionGuide(reason, pendingKind);
}

// ---------------------------------------------------------------------------
// Agent interface and termination

void AppCoordinator::followAgentSwitch() {
    const bool enabled = preferences_.enableAgentCLI();
    if (agentSwitch_ == enabled) {
        return;  // repeated equal values of the switch do nothing
    }
    agentSwitch_ = enabled;
    syncAgentIPCServer(enabled);
}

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
    // Not when switched off for this process.
    AgentSocketConfig::Environment env;
    for (const QString& key : services_.environment.keys()) {
        env[key.toStdString()] = services_.environment.value(key).toStdString();
    }
    if (agenthosting::isSuppressedByEnvironment(env)) {
        return;
    }
    AgentServerHost::Inputs inputs;
    inputs.socketPath = QString::fromStdString(agenthosting::socketPathFor(env));
    inputs.isInteractiveCaptureBusy = [flow = QPointer<CaptureFlow>(flow_.get())] {
        return flow && flow->isInteractiveCaptureBusy();
    };
    inputs.onDidCapture = whileAlive(this, [this](const QString& path) {
        if (quickBar_) {
            quickBar_->notifyAgentCapture(path);
        }
    });
    std::unique_ptr<AgentServerHost> server = services_.makeAgentServer(std::move(inputs));
    if (server && server->start()) {
        agentServer_ = std::move(server);
    }
}

void AppCoordinator::prepareForTermination() {
    windows_->prepareForTermination();
    if (agentServer_) {
        agentServer_->stop();
        agentServer_.reset();
    }
    flow_->prepareForTermination();
}

}  // namespace klipta
