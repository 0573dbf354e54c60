#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QProcessEnvironment>
#include <QUuid>
#include <QWidget>

#include "core/BundleInfo.h"
#include "core/CapturePermissionPolicy.h"
#include "core/CaptureTypes.h"
#include "core/HotKeyShortcut.h"
#include "preview/PreviewSessionServices.h"
#include "quickbar/QuickBarServices.h"
#include "selection/SelectionServices.h"
#include "settings/SettingsServices.h"
#include "shell/AppWindows.h"
#include "shell/CaptureFlow.h"
#include "shell/CaptureOperation.h"
#include "shell/CaptureService.h"
#include "shell/KeyEquivalents.h"
#include "shell/TrayController.h"
#include "smartselection/model/ModelServices.h"

namespace klipta {

class AppWindowLifecycle;
class CapturePreferences;
class GlobalHotKeys;
class PermissionManager;
class QuietErrorBannerController;
class Scheduler;
class SettingsStore;
class WelcomeState;

// The six global shortcuts as the coordinator holds them.
class HotKeysService : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // The object the settings view edits; null while none exists.
    virtual GlobalHotKeys* globalHotKeys() = 0;
    // A shortcut recorder that was still recording when the settings closed
    // leaves pause tokens behind: drop them and register every shortcut again.
    virtual void dropPausesAndRegister() = 0;

Q_SIGNALS:
    // One of the shortcuts was pressed.
    void actionTriggered(klipta::HotKeyAction action);
};

// The agent socket server with its request handler. It listens between
// start() and stop(); which socket, and whether this process may listen at
// all, it knows itself.
class AgentServerHost : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Binds and listens; false when that failed (the reason is logged) or
    // the environment keeps the server off.
    virtual bool start() = 0;
    virtual void stop() = 0;

Q_SIGNALS:
    // An agent capture wrote this file.
    void captured(const QString& path);
    // An agent capture request ended, written, refused or failed: its
    // pictures and encoding buffers are free by then.
    void captureEnded();
};

// What the coordinator builds as it starts, once it can take what they
// report: each begins its work when it is made (the shortcuts grab their
// keys, the tray icon shows).
class ShellPartsFactory {
public:
    virtual ~ShellPartsFactory() = default;
    // The coordinator connects to what the quick bar asks for.
    virtual std::unique_ptr<QuickBarController> makeQuickBar() = 0;
    virtual std::unique_ptr<HotKeysService> makeHotKeys() = 0;
    // The tray icon with its menu, which reads `state` each time it is
    // built; null where none is shown.
    virtual std::unique_ptr<TrayController> makeTray(std::function<StatusMenuState()> state) = 0;
};

// The application's one owner of long-lived state. It holds the capture
// road, the application's windows and the agent server it is given, builds
// the quick bar, the global shortcuts and the tray menu as it starts, wires
// what each asks of the others, follows the theme and agent settings, and
// runs the start-up sequence.
class AppCoordinator : public QObject {
    Q_OBJECT

public:
    using Phase = CaptureFlow::Phase;

    static constexpr std::chrono::milliseconds kMenuDelay = CaptureFlow::kMenuDelay;
    static constexpr std::chrono::milliseconds kCoverRecoveryTimeout =
        CaptureFlow::kCoverRecoveryTimeout;
    static constexpr std::chrono::milliseconds kPrewarmDelay{1500};

    // `smartSelection` re-configures the overlay when a model comes or goes
    // and pre-warms it, reading the configuration from `environment` and
    // `bundle`; the welcome window shows only for an application run from
    // its installed tree. `agentServer` may be null (no screen to serve).
    AppCoordinator(CapturePreferences& preferences, PermissionManager& permissions,
                   Scheduler& scheduler, AppWindowLifecycle& lifecycle,
                   std::unique_ptr<CaptureFlow> flow, std::unique_ptr<AppWindows> windows,
                   std::unique_ptr<AgentServerHost> agentServer,
                   std::shared_ptr<smartselection::ModelServices> smartSelection,
                   ShellPartsFactory& parts, QProcessEnvironment environment, BundleInfo bundle,
                   QObject* parent = nullptr);
    ~AppCoordinator() override;

    void start();

    void startCaptureOperation(CaptureOperationKind kind, bool fromMenu);
    void startRepeatRegionCapture(bool fromMenu);
    void cancelActiveCaptureOperation();

    void showSettings(std::optional<SettingsSection> section);
    void showWelcome();
    void showPermissionGuide(PermissionGuideReason reason,
                             std::optional<CaptureOperationKind> pendingKind);

    void openSavedScreenshot(const QString& path, bool enableAnnotation);

    void syncAgentIPCServer(bool enabled);
    void prepareForTermination();

    // The status menu's and the shortcuts' quick-bar actions.
    void toggleQuickBar();
    void toggleGallery();

    Phase phase() const { return flow_->phase(); }
    const std::shared_ptr<CaptureOperation>& activeOperation() const {
        return flow_->activeOperation();
    }
    bool hasPreviewSession() const { return flow_->hasPreviewSession(); }
    bool isLoadingSavedScreenshot() const { return flow_->isLoadingSavedScreenshot(); }
    bool isTerminating() const { return flow_->isTerminating(); }
    bool isAgentServerRunning() const { return agentServerRunning_; }
    SettingsNavigation& settingsNavigation() { return windows_->settingsNavigation(); }
    WelcomeState& welcomeState() { return windows_->welcomeState(); }
    QWidget* settingsWindow() const { return windows_->settingsWindow(); }
    // The global shortcuts, as the settings view's recorder reaches them.
    GlobalHotKeys* globalHotKeys() const { return hotKeys_ ? hotKeys_->globalHotKeys() : nullptr; }
    QWidget* welcomeWindow() const { return windows_->welcomeWindow(); }
    QWidget* permissionWindow() const { return windows_->permissionWindow(); }
    TrayController* statusBar() const { return statusBar_.get(); }

Q_SIGNALS:
    // The menu's quit row or the quit key: the application should end.
    void quitRequested();
    // The look to use, at start and on every real change of the setting.
    void themeChosen(klipta::AppTheme theme);

private:
    void clearStage();
    void followTheme();
    void followAgentSwitch();
    void startAgentIPCServerIfNeeded();
    void dispatchHotKey(HotKeyAction action);
    void dispatchMenuAction(StatusMenuAction action);
    void buildQuickBar();
    void buildStatusBar();
    void installKeyEquivalents();
    StatusMenuState statusMenuState() const;
    void rebuildStatusMenu();

    CapturePreferences& preferences_;
    PermissionManager& permissions_;
    Scheduler& scheduler_;
    AppWindowLifecycle& lifecycle_;
    ShellPartsFactory& parts_;
    const QProcessEnvironment environment_;
    const BundleInfo bundle_;
    std::shared_ptr<smartselection::ModelServices> smartSelection_;
    std::unique_ptr<CaptureFlow> flow_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<AgentServerHost> agentServer_;
    bool agentServerRunning_ = false;
    std::unique_ptr<HotKeysService> hotKeys_;
    std::unique_ptr<TrayController> statusBar_;
    std::unique_ptr<QuickBarController> quickBar_;
    std::unique_ptr<KeyEquivalents> keyEquivalents_;
    std::optional<AppTheme> appliedTheme_;
    std::optional<bool> agentSwitch_;
};

}  // namespace klipta
