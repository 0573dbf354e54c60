/*
 * Connects the capture flow, the windows, the quick bar, the tray, the shortcuts and the agent
 * server, and routes what the user triggers in one to the others. Shortcuts, menu rows and quick
 * bar requests all end in the same small set of start, toggle and show methods, and the flow
 * carries out the captures. The constructor only connects the parts it is handed; start() must
 * follow to build the quick bar, shortcuts and tray through the parts factory. Those three and the
 * agent server may be null, so their users check first. prepareForTermination() winds things down
 * before the object goes.
 */
#include "shell/AppCoordinator.h"

#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"
#include "core/Scheduler.h"
#include "core/WelcomeState.h"
#include "platform/Concurrency.h"
#include "shell/AppWindowLifecycle.h"

namespace klipta {

AppCoordinator::AppCoordinator(CapturePreferences& preferences, PermissionManager& permissions,
                               Scheduler& scheduler, AppWindowLifecycle& lifecycle,
                               std::unique_ptr<CaptureFlow> flow,
                               std::unique_ptr<AppWindows> windows,
                               std::unique_ptr<AgentServerHost> agentServer,
                               std::shared_ptr<smartselection::ModelServices> smartSelection,
                               ShellPartsFactory& parts, QProcessEnvironment environment,
                               BundleInfo bundle, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      permissions_(permissions),
      scheduler_(scheduler),
      lifecycle_(lifecycle),
      parts_(parts),
      environment_(std::move(environment)),
      bundle_(std::move(bundle)),
      smartSelection_(std::move(smartSelection)),
      flow_(std::move(flow)),
      windows_(std::move(windows)),
      agentServer_(std::move(agentServer)) {
    connect(flow_.get(), &CaptureFlow::stageClearRequested, this, &AppCoordinator::clearStage);
    connect(flow_.get(), &CaptureFlow::permissionGuideRequested, this,
            &AppCoordinator::showPermissionGuide);
    // The second argument is fromMenu: a capture asked for in a window counts as not coming from
    // the menu, like one from a shortcut or the quick bar.
    connect(windows_.get(), &AppWindows::captureRequested, this,
            [this](CaptureOperationKind kind) { startCaptureOperation(kind, false); });
    // A shortcut recorder that was still recording when the settings closed
    // leaves its pause behind.
    connect(windows_.get(), &AppWindows::settingsClosed, this, [this] {
        if (hotKeys_) {
            hotKeys_->dropPausesAndRegister();
        }
    });
    if (agentServer_) {
        connect(agentServer_.get(), &AgentServerHost::captured, this, [this](const QString& path) {
            // Looked up when the capture arrives, not when connecting: the quick bar is built
            // later, in start(), and may not exist at all.
            if (quickBar_) {
                quickBar_->notifyAgentCapture(path);
            }
        });
    }
}

AppCoordinator::~AppCoordinator() {
    // Runs before any member is destroyed, so the server stops while the objects around it still
    // exist. After prepareForTermination() this does nothing.
    syncAgentIPCServer(false);
}

// ---------------------------------------------------------------------------
// Start-up

void AppCoordinator::start() {
    // Theme, now and on every change (equal values in a row do nothing).
    connect(&preferences_, &CapturePreferences::themeChanged, this, &AppCoordinator::followTheme);
    // The tray does not exist yet at this point, so this first call can only emit themeChosen;
    // whoever needs the starting theme must be connected before start().
    followTheme();

    // A model installed or removed re-configures smart selection.
    connect(&smartSelection_->modelManager(),
            &smartselection::ModelManaging::modelAvailabilityChanged, this, [this] {
                flow_->selector().updateSmartSelectionConfiguration(
                    smartSelection_->currentConfiguration(environment_, bundle_));
            });

    // The semantic model is warmed a little after start, off the main thread.
    if (preferences_.enableSmartSelection()) {
        // The task holds copies and a shared pointer instead of this object, so it stays valid if
        // the coordinator is destroyed during the delay. The switch is read once here: turning
        // smart selection on later does not bring this warm-up back.
        scheduler_.callAfter(
            kPrewarmDelay, [smart = smartSelection_, environment = environment_, bundle = bundle_] {
                (void)pools::io().run([smart, environment, bundle] {
                    smart->prewarmIfAvailable(environment, bundle);
                });
            });
    }

    buildQuickBar();

    // Made before the tray because showSettings() turns every request away while this is null, and
    // the tray's menu can ask for the settings.
    hotKeys_ = parts_.makeHotKeys();
    if (hotKeys_) {
        connect(hotKeys_.get(), &HotKeysService::actionTriggered, this,
                &AppCoordinator::dispatchHotKey);
    }

    buildStatusBar();
    installKeyEquivalents();

    // Comes after buildStatusBar(), so a grant found changed here already reaches
    // rebuildStatusMenu() through the connections made there.
    permissions_.refresh();

    // The agent interface follows its switch; the current value counts.
    connect(&preferences_, &CapturePreferences::enableAgentCLIChanged, this,
            &AppCoordinator::followAgentSwitch);
    followAgentSwitch();

    // The welcome window only for an application run from its installed tree.
    if (bundle_.isBundle() && windows_->welcomeState().shouldPresentOnLaunch()) {
        showWelcome();
    }
}

void AppCoordinator::followTheme() {
    const AppTheme theme = preferences_.theme();
    if (appliedTheme_ == theme) {
        return;
    }
    // Stored before the signal goes out: a slot that leads back here with the same theme finds it
    // applied and stops, instead of emitting again.
    appliedTheme_ = theme;
    Q_EMIT themeChosen(theme);
    if (statusBar_) {
        statusBar_->followAppearance();
    }
}

void AppCoordinator::buildQuickBar() {
    quickBar_ = parts_.makeQuickBar();
    if (!quickBar_) {
        return;
    }
    // A plain pointer for the connections below; quickBar_ remains the owner.
    QuickBarController* bar = quickBar_.get();
    connect(bar, &QuickBarController::captureRequested, this, [this](CaptureMode mode) {
        startCaptureOperation(CaptureOperationKind::fromMode(mode), false);
    });
    connect(bar, &QuickBarController::repeatRegionRequested, this,
            [this] { startRepeatRegionCapture(false); });
    connect(bar, &QuickBarController::scrollCaptureRequested, this,
            [this] { startCaptureOperation(CaptureOperationKind::scrolling(), false); });
    connect(bar, &QuickBarController::savedScreenshotOpenRequested, this,
            &AppCoordinator::openSavedScreenshot);
    connect(bar, &QuickBarController::settingsRequested, this,
            [this] { showSettings(std::nullopt); });
}

// ---------------------------------------------------------------------------
// Shortcuts and the tray menu

void AppCoordinator::dispatchHotKey(HotKeyAction action) {
    // No default case, so a compiler that checks enum switches can point at an action added
    // without a branch. The captures pass false for fromMenu.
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
    // The capture rows call the same methods as the shortcuts but pass true for fromMenu. Smart
    // capture has a row here and no shortcut action of its own.
    switch (action) {
        case StatusMenuAction::none:
            break;
        case StatusMenuAction::restoreWindow:
            lifecycle_.restoreWindow();
            break;
        case StatusMenuAction::openPermissions:
            showSettings(SettingsSection::permissions);
            // Names the section to open; the plain settings row passes nullopt and so asks for no
            // particular one.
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
            // Only a request: this object does not end the process, the receiver of the signal
            // does.
            Q_EMIT quitRequested();
            break;
    }
}

void AppCoordinator::toggleQuickBar() {
    // A toggle during a capture is dropped, not kept for later, so the panel cannot come up in the
    // middle of the operation.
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
    // The gallery is reached through the quick bar's controller, so without a quick bar there is
    // no gallery either.
    quickBar_->toggleGallery();
}

StatusMenuState AppCoordinator::statusMenuState() const {
    // Filled anew on each call and never cached. A preference added here also needs its change
    // signal in buildStatusBar(), or a menu read ahead of opening keeps the old value.
    StatusMenuState state;
    state.hasOpenWindows = lifecycle_.hasOpenWindows();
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
    statusBar_ = parts_.makeTray([this] { return statusMenuState(); });
    if (!statusBar_) {
        return;
    }
    // Grants can change outside the application, so they are read again as the menu opens; a
    // difference comes back as a changed signal and rebuilds the rows.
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
        // The braced list has a single element type, so a signal with other parameters needs its
        // own connect. lastRegionRectChanged is listed because the menu shows the size label of
        // the last region.
        connect(&preferences_, signal, this, &AppCoordinator::rebuildStatusMenu);
    }
    connect(&permissions_, &PermissionManager::screenRecordingGrantedChanged, this,
            &AppCoordinator::rebuildStatusMenu);
    connect(&permissions_, &PermissionManager::accessibilityGrantedChanged, this,
            &AppCoordinator::rebuildStatusMenu);
    // On the next turn: a window opening (the settings window's first
    // frame above all) does not also wait for the menu's rows.
    connect(&lifecycle_, &AppWindowLifecycle::openWindowsChanged, this,
            &AppCoordinator::rebuildStatusMenu, Qt::QueuedConnection);
    // Without a tray, the menu's window is the only way in: show it now,
    // leaving the focus where it is.
    statusBar_->presentWindow(/*activate=*/false);
}

// The settings and quit rows' keys, in every window of the application.
void AppCoordinator::installKeyEquivalents() {
    keyEquivalents_ = std::make_unique<KeyEquivalents>();
    keyEquivalents_->add(kSettingsKey);
    keyEquivalents_->add(kQuitKey);
    // The handler compares with the same two constants that were added above; a further key needs
    // both an add() and a branch here.
    connect(keyEquivalents_.get(), &KeyEquivalents::triggered, this, [this](QKeyCombination key) {
        if (key == kSettingsKey) {
            showSettings(std::nullopt);
        } else if (key == kQuitKey) {
            Q_EMIT quitRequested();
        }
    });
}

void AppCoordinator::rebuildStatusMenu() {
    // Null when the factory supplied no tray; the call then has no menu to update.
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
    // Connected in the default way, so with the flow on the same thread all of this is finished
    // when its signal returns, and the flow can go on with a clear stage.
    if (quickBar_) {
        quickBar_->hide(false);
    }
    // Cleared ahead of closeAll(), so no application to return to is left on record when the
    // windows close.
    lifecycle_.clearReturnApplication();
    flow_->closePreviewSession();
    windows_->closeAll();
}

// ---------------------------------------------------------------------------
// Windows

void AppCoordinator::showSettings(std::optional<SettingsSection> section) {
    if (!hotKeys_) {
        return;  // start-up has not finished
    }
    // A running capture ends before the window opens, so the two are not on screen together.
    cancelActiveCaptureOperation();
    if (quickBar_) {
        quickBar_->hide(false);
    }
    // The shortcuts object is handed to the settings window, which is why the guard above needs
    // hotKeys_ to be set.
    windows_->showSettings(section, hotKeys_->globalHotKeys());
}

void AppCoordinator::showWelcome() {
    // Follows the same steps as showSettings() but needs no shortcuts object, so it has no
    // start-up guard.
    cancelActiveCaptureOperation();
    if (quickBar_) {
        quickBar_->hide(false);
    }
    windows_->showWelcome();
}

void AppCoordinator::showPermissionGuide(PermissionGuideReason reason,
                                         std::optional<CaptureOperationKind> pendingKind) {
    // Unlike the two methods above, this cancels nothing: the flow itself asks for the guide and
    // sends along the kind of capture that was pending, if any.
    if (quickBar_) {
        quickBar_->hide(true);
    }
    windows_->showPermissionGuide(reason, pendingKind);
}

// ---------------------------------------------------------------------------
// Agent interface and termination

void AppCoordinator::followAgentSwitch() {
    const bool enabled = preferences_.enableAgentCLI();
    // agentSwitch_ holds the last switch value followed, agentServerRunning_ whether a start
    // succeeded. If start() fails with the switch on, they are true and false, and another "on"
    // returns here; the next attempt comes after the switch has gone off and on again.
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
    // The flag is set only from a successful start(), so when it is true agentServer_ is not null
    // and needs no check of its own.
    if (agentServerRunning_) {
        agentServer_->stop();
        agentServerRunning_ = false;
    }
}

void AppCoordinator::startAgentIPCServerIfNeeded() {
    if (agentServerRunning_ || !agentServer_) {
        return;
    }
    // Keeps the result, not the intent: after a failed start the flag stays false, and a later
    // stop request skips the server.
    agentServerRunning_ = agentServer_->start();
}

void AppCoordinator::prepareForTermination() {
    windows_->prepareForTermination();
    // Stops the server before the flow winds down, so no new agent request is admitted by then.
    // agentSwitch_ keeps its value, so a repeated equal switch signal does not start the server
    // again.
    syncAgentIPCServer(false);
    flow_->prepareForTermination();
}

}  // namespace klipta
