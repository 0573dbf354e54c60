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
#include "model/SmartSelectionModelServices.h"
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
class HotKeysService {
public:
    virtual ~HotKeysService() = default;
    // The object the settings view edits; null while none exists.
    virtual GlobalHotKeys* globalHotKeys() = 0;
    // A shortcut recorder that was still recording when the settings closed
    // leaves pause tokens behind: drop them and register every shortcut again.
    virtual void dropPausesAndRegister() = 0;
};

// The agent socket server with its request handler, while it runs.
class AgentServerHost {
public:
    struct Inputs {
        QString socketPath;
        // True while an interactive capture is selecting or capturing.
        std::function<bool()> isInteractiveCaptureBusy;
        // An agent capture wrote this file.
        std::function<void(const QString&)> onDidCapture;
    };
    virtual ~AgentServerHost() = default;
    // Binds and listens; false when that failed (the reason is logged).
    virtual bool start() = 0;
    virtual void stop() = 0;
};

// Everything the coordinator is built from. The application passes the real
// subsystems; tests pass fakes.
struct AppCoordinatorServices {
    CapturePreferences* preferences = nullptr;
    PermissionManager* permissions = nullptr;
    // The store the onboarding progress lives in.
    SettingsStore* defaults = nullptr;
    BundleInfo bundle = BundleInfo::forRoot(QString());
    QProcessEnvironment environment;
    Scheduler* scheduler = nullptr;
    AppWindowLifecycle* lifecycle = nullptr;
    QuietErrorBannerController* banner = nullptr;

    std::function<std::unique_ptr<SelectionController>(
        std::shared_ptr<SmartSelectionPipeline>,
        std::shared_ptr<const SmartSelectionConfiguration>)>
        makeSelector;
    std::unique_ptr<ScrollingCapture> scrollingCapture;
    std::unique_ptr<CaptureService> captureEngine;
    std::unique_ptr<PreviewSessionFactory> previews;
    std::unique_ptr<SettingsViewFactory> views;
    std::shared_ptr<SmartSelectionModelServices> smartSelection;
    std::function<std::unique_ptr<QuickBarController>(QuickBarController::Callbacks)> makeQuickBar;
    std::function<std::unique_ptr<HotKeysService>(std::function<void(HotKeyAction)>)> makeHotKeys;
    std::function<std::unique_ptr<AgentServerHost>(AgentServerHost::Inputs)> makeAgentServer;
    // Builds the tray icon; none in tests that do not look at it.
    bool showStatusItem = true;
    QString statusIconPath;
    std::function<void(AppTheme)> applyTheme;
    // Asks the application to quit.
    std::function<void()> terminate;
    // The mouse pointer in global coordinates.
    std::function<QPointF()> pointerLocation;
};

// The application's one owner of long-lived state. It builds the capture
// road, the application's windows, the quick bar, the global shortcuts, the
// tray menu and the agent server from its services, wires what each asks of
// the others, follows the theme and agent settings, and runs the start-up
// sequence.
class AppCoordinator : public QObject {
    Q_OBJECT

public:
    using Phase = CaptureFlow::Phase;

    static constexpr std::chrono::milliseconds kMenuDelay = CaptureFlow::kMenuDelay;
    static constexpr std::chrono::milliseconds kCoverRecoveryTimeout =
        CaptureFlow::kCoverRecoveryTimeout;
    static constexpr std::chrono::milliseconds kPrewarmDelay{1500};

    explicit AppCoordinator(AppCoordinatorServices services, QObject* parent = nullptr);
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
    bool isAgentServerRunning() const { return agentServer_ != nullptr; }
    SettingsNavigation& settingsNavigation() { return windows_->settingsNavigation(); }
    WelcomeState& welcomeState() { return windows_->welcomeState(); }
    QWidget* settingsWindow() const { return windows_->settingsWindow(); }
    // The global shortcuts, as the settings view's recorder reaches them.
    GlobalHotKeys* globalHotKeys() const { return hotKeys_ ? hotKeys_->globalHotKeys() : nullptr; }
    QWidget* welcomeWindow() const { return windows_->welcomeWindow(); }
    QWidget* permissionWindow() const { return windows_->permissionWindow(); }
    TrayController* statusBar() const { return statusBar_.get(); }

private:
    void clearStage();
    void applyTheme();
    void followAgentSwitch();
    void startAgentIPCServerIfNeeded();
    void dispatchHotKey(HotKeyAction action);
    void dispatchMenuAction(StatusMenuAction action);
    void buildQuickBar();
    void buildStatusBar();
    void installKeyEquivalents();
    StatusMenuState statusMenuState() const;
    void rebuildStatusMenu();

    AppCoordinatorServices services_;
    CapturePreferences& preferences_;
    PermissionManager& permissions_;
    std::unique_ptr<CaptureFlow> flow_;
    std::unique_ptr<AppWindows> windows_;
    std::unique_ptr<AgentServerHost> agentServer_;
    std::unique_ptr<HotKeysService> hotKeys_;
    std::unique_ptr<TrayController> statusBar_;
    std::unique_ptr<QuickBarController> quickBar_;
    std::unique_ptr<KeyEquivalents> keyEquivalents_;
    std::optional<AppTheme> appliedTheme_;
    std::optional<bool> agentSwitch_;
};

}  // namespace klipta
