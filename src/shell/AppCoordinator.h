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
#include "detectors/SmartSelectionModelServices.h"
#include "preview/PreviewSessionServices.h"
#include "quickbar/QuickBarServices.h"
#include "selection/SelectionServices.h"
#include "settings/SettingsServices.h"
#include "shell/CaptureOperation.h"
#include "shell/CaptureService.h"

namespace klipta {

class AppWindowLifecycle;
class CapturePreferences;
class GlobalHotKeys;
class PermissionManager;
class QuietErrorBannerController;
class Scheduler;
class StatusBarController;
class UserDefaults;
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
    UserDefaults* defaults = nullptr;
    BundleInfo bundle = BundleInfo::forRoot(QString());
    QProcessEnvironment environment;
    Scheduler* scheduler = nullptr;
    AppWindowLifecycle* lifecycle = nullptr;
    QuietErrorBannerController* banner = nullptr;

    std::function<std::unique_ptr<SelectionController>(
        std::shared_ptr<SmartSelectionPipeline>,
        std::shared_ptr<const SmartSelectionConfiguration>)>
        makeSelector;
    std::unique_ptr<ScrollingCaptureController> scrollingCapture;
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

// The application's one owner of long-lived state: the capture road with one
// operation at a time and its phase, the windows of settings, welcome and the
// permission guide, the tray menu, the shortcuts and the agent server. Every
// callback it hands out holds it weakly and does nothing once it is gone.
class AppCoordinator : public QObject {
    Q_OBJECT

public:
    enum class Phase { idle, selecting, capturing, previewing };

    static constexpr std::chrono::milliseconds kMenuDelay{150};
    static constexpr std::chrono::milliseconds kCoverRecoveryTimeout{5000};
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

    Phase phase() const { return phase_; }
    const std::shared_ptr<CaptureOperation>& activeOperation() const { return activeOperation_; }
    bool hasPreviewSession() const { return previewSession_ != nullptr; }
    bool isLoadingSavedScreenshot() const { return galleryLoadTask_ != nullptr; }
    bool isTerminating() const { return isTerminating_; }
    bool isAgentServerRunning() const { return agentServer_ != nullptr; }
    SettingsNavigation& settingsNavigation() { return settingsNavigation_; }
    WelcomeState& welcomeState() { return *welcomeState_; }
    QWidget* settingsWindow() const { return settingsWindow_.data(); }
    // The global shortcuts, as the settings view's recorder reaches them.
    GlobalHotKeys* globalHotKeys() const { return hotKeys_ ? hotKeys_->globalHotKeys() : nullptr; }
    QWidget* welcomeWindow() const { return welcomeWindow_.data(); }
    QWidget* permissionWindow() const { return permissionWindow_.data(); }
    StatusBarController* statusBar() const { return statusBar_.get(); }

Q_SIGNALS:
    void phaseChanged(klipta::AppCoordinator::Phase phase);

private:
    struct StartContext;

    void setPhase(Phase phase);
    bool operationCheck(const QUuid& id) const;
    void finishOperation(const QUuid& id, Phase nextPhase);
    void cancelGalleryLoad();
    void selectionCleanup();
    void runStartTask(const QUuid& id, CaptureOperationKind kind,
                      std::shared_ptr<OperationTask> task);
    void failStart(const QUuid& id, CaptureOperationKind kind, const std::exception_ptr& error);
    void clearStage();
    void beginOverlay(std::shared_ptr<StartContext> context);
    void overlayCompleted(std::shared_ptr<StartContext> context,
                          std::optional<CaptureSelection> selection,
                          std::shared_ptr<FrozenScreenCover> cover);
    void executeStandardCapture(std::shared_ptr<StartContext> context, CaptureSelection selection,
                                std::shared_ptr<FrozenScreenCover> cover);
    void runCapture(std::shared_ptr<StartContext> context, CaptureSelection selection,
                    std::shared_ptr<FrozenScreenCover> cover, bool includeWindowShadow, bool repeat,
                    std::shared_ptr<OperationTask> task);
    void abortCapture(const QUuid& id, FrozenScreenCover::AbortReason reason);
    void scrollingCompleted(const QUuid& id, const CaptureSelection& selection,
                            ScrollingCaptureOutcome outcome);
    void completeScrollingCapture(const QUuid& id, CaptureResult stitched,
                                  CaptureSelection selection);
    void presentEditorSession(const CaptureResult& result, std::optional<QPointF> anchor,
                              bool runAfterCaptureActions, bool initialAnnotationEnabled,
                              std::function<void()> onRetake);
    PreviewEditorBehavior behaviorFromSettings() const;
    void installSession(std::shared_ptr<PreviewEditorSession> session);
    void sessionFinished(const PreviewEditorSession* session);
    void showError(const std::exception_ptr& error);
    QString messageOf(const std::exception_ptr& error) const;

    QWidget* makeShellWindow(const QString& title, QSize size, std::optional<QSize> minimumSize,
                             QWidget* content);
    void presentWithFade(QWidget* window, bool center);
    void cleanupSettingsLifecycle();
    void cleanupWelcomeLifecycle();
    void cleanupPermissionLifecycle();
    void closePermissionGuide();
    void windowWillClose(QWidget* window);

    void startAgentIPCServerIfNeeded();
    void dispatchHotKey(HotKeyAction action);
    void buildStatusBar();
    void rebuildStatusMenu();

    AppCoordinatorServices services_;
    CapturePreferences& preferences_;
    PermissionManager& permissions_;
    std::unique_ptr<WelcomeState> welcomeState_;
    SettingsNavigation settingsNavigation_;
    std::unique_ptr<SelectionController> selector_;
    std::unique_ptr<AgentServerHost> agentServer_;
    std::unique_ptr<HotKeysService> hotKeys_;
    std::unique_ptr<StatusBarController> statusBar_;
    std::unique_ptr<QuickBarController> quickBar_;
    std::shared_ptr<PreviewEditorSession> previewSession_;
    std::shared_ptr<CaptureOperation> activeOperation_;
    std::shared_ptr<OperationTask> galleryLoadTask_;
    QPointer<QWidget> settingsWindow_;
    QPointer<QWidget> permissionWindow_;
    QPointer<QWidget> welcomeWindow_;
    std::optional<QUuid> welcomeMonitorToken_;
    std::optional<QUuid> settingsMonitorToken_;
    std::optional<QUuid> permissionMonitorToken_;
    std::optional<AppTheme> appliedTheme_;
    std::optional<bool> agentSwitch_;
    bool restartingWelcome_ = false;
    bool isTerminating_ = false;
    bool hasShownSettingsOnce_ = false;
    Phase phase_ = Phase::idle;
};

// The key sequence a menu shows for a global shortcut: nothing when the key
// has no menu character.
std::optional<QKeySequence> menuKeySequence(const std::optional<HotKeyShortcut>& shortcut);

}  // namespace klipta
