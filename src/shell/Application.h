#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointF>
#include <QRectF>

#include "core/CaptureTypes.h"
#include "quickbar/QuickBarServices.h"
#include "shell/AppCoordinator.h"
#include "shell/PlatformFactory.h"

namespace klipta {

class AgentServiceState;
class AppCoordinator;
class AppWindowLifecycle;
class LifecyclePreviewPresenter;
class CaptureEngine;
class CapturePreferences;
class DesktopChangeMonitor;
class DesktopFocus;
class DesktopMotion;
class FrontmostApplicationWatch;
class HotKeyRegistry;
class IdleMemoryRelease;
class JsonSettingsFile;
class PermissionManager;
class PreviewWindowShelf;
class QtScheduler;
class QuietErrorBannerController;
class ScreenService;
class ScreenshotClipboard;
class ScreenshotExportService;
class SyntheticPointer;
namespace files {
class WriteJobs;
}  // namespace files

// The application's composition root. It picks the desktop backends through
// one platform factory, owns every long-lived service (the settings store
// and preferences, the permission record, the scheduler, the error banner,
// the window lifecycle, the screen and capture engine, the one hot-key
// registry, the clipboard and the export service) and injects them. When
// launching has finished it builds the capture road, the application's
// windows, the smart-selection services and the agent server, hands them to
// the one coordinator and keeps that until exit; the coordinator asks it for
// the quick bar, the shortcuts and the tray as it starts. It passes reopen
// and activation on to the window lifecycle and prepares the coordinator
// when the application quits.
class Application : public QObject, private ShellPartsFactory {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kExportGracePeriod{2000};
    // The selection overlay's windows are made this long after start, once
    // the application has settled, instead of by the first capture.
    static constexpr std::chrono::milliseconds kOverlayWarmUpDelay{1000};

    // Builds the services over the backends of `platform` (the X11 ones when
    // none is given) and installs the shared views.
    explicit Application(std::unique_ptr<PlatformFactory> platform = nullptr,
                         QObject* parent = nullptr);
    ~Application() override;

    // Builds the coordinator with the real subsystems and starts it, and
    // removes what killed runs left in the screenshot folders.
    void start();
    // Every request to quit (the menu's "退出 Klipta", Ctrl+Q, SIGTERM, a
    // relaunch) comes here: the coordinator learns of the termination first,
    // then the event loop is asked to end. Qt closes every window before the
    // loop ends, and those closings must not count as the user's.
    void terminate();
    // The coordinator marks itself terminating, stops its server and cancels
    // its capture. Termination always goes ahead.
    bool prepareToQuit();
    // The application is quitting: a model probe still running is ended,
    // the coordinator stops its server and cancels its capture; saves and
    // agent captures still being written get a short time to finish, and
    // whatever is unfinished then is removed, so no half-written file is
    // left behind.
    void shutDown();
    // The application was opened again (a second launch).
    void reopen();

    AppCoordinator* coordinator() const { return coordinator_.get(); }

    // The one registry of system-wide hot keys. The global shortcuts, the
    // selection overlay, the frozen-screen cover and the scrolling capture
    // all register through it, so that one owner's ungrab never removes
    // another's grab of the same keys.
    HotKeyRegistry& hotKeyRegistry() const { return *hotKeyRegistry_; }
    CapturePreferences& preferences() const { return *preferences_; }
    PermissionManager& permissions() const { return *permissions_; }
    QuietErrorBannerController& banner() const { return *banner_; }
    AppWindowLifecycle& lifecycle() const { return *lifecycle_; }
    // Null when no X server can be reached.
    const std::shared_ptr<ScreenService>& screen() const { return screen_; }
    const std::shared_ptr<CaptureEngine>& captureEngine() const { return captureEngine_; }
    // The one clipboard writer: every copy of a screenshot goes through it,
    // so that a late copy never overwrites a newer one.
    const std::shared_ptr<ScreenshotClipboard>& clipboard() const { return clipboard_; }
    ScreenshotExportService& exportService() const { return *exportService_; }

private:
    // What the coordinator builds as it starts: the floating quick bar with
    // its gallery, the global shortcuts and the tray, over the root's
    // services.
    std::unique_ptr<QuickBarController> makeQuickBar() override;
    std::unique_ptr<HotKeysService> makeHotKeys() override;
    std::unique_ptr<TrayController> makeTray(std::function<StatusMenuState()> state) override;

    // Declared in the order they are built: each may use those before it,
    // and they are destroyed the other way round.
    std::unique_ptr<PlatformFactory> platform_;
    std::unique_ptr<QtScheduler> scheduler_;
    // Gives back what closed windows left free, a moment after they close.
    std::unique_ptr<IdleMemoryRelease> memoryRelease_;
    std::unique_ptr<JsonSettingsFile> defaults_;
    std::unique_ptr<PermissionManager> permissions_;
    std::unique_ptr<CapturePreferences> preferences_;
    std::unique_ptr<QuietErrorBannerController> banner_;
    std::unique_ptr<DesktopFocus> focus_;
    std::unique_ptr<AppWindowLifecycle> lifecycle_;
    std::shared_ptr<ScreenService> screen_;
    std::shared_ptr<CaptureEngine> captureEngine_;
    std::unique_ptr<HotKeyRegistry> hotKeyRegistry_;
    std::shared_ptr<ScreenshotClipboard> clipboard_;
    std::unique_ptr<ScreenshotExportService> exportService_;
    // The agent captures still being written, waited for at quit as the
    // exports are.
    std::shared_ptr<files::WriteJobs> agentWrites_;
    // Whether the agent server listens, for the settings; outlives both.
    std::unique_ptr<AgentServiceState> agentState_;
    std::unique_ptr<DesktopChangeMonitor> desktopChanges_;
    std::unique_ptr<DesktopMotion> motion_;
    std::unique_ptr<SyntheticPointer> pointer_;
    std::unique_ptr<FrontmostApplicationWatch> frontmostWatch_;
    std::unique_ptr<LifecyclePreviewPresenter> previewPresenter_;
    std::unique_ptr<PreviewWindowShelf> previewWindows_;
    std::unique_ptr<AppCoordinator> coordinator_;
    bool terminated_ = false;
};

// Lets the exports still running finish, up to `timeout`, running the event
// loop meanwhile (their results come back through it). True when none is left;
// otherwise the files those exports are still writing are removed and their
// writes fail, so a save either ends whole or leaves nothing.
bool finishInFlightExports(ScreenshotExportService& service, std::chrono::milliseconds timeout);
// The same for other background writes: waits up to `timeout` for `jobs` to
// end, then removes the temporary files of those still running and makes
// their writes fail.
bool finishInFlightWrites(files::WriteJobs& jobs, std::chrono::milliseconds timeout);

// The usable frame (without dock panels) of the screen under `near`, or
// under the pointer when none, else of the primary screen; none without
// screens.
std::optional<QRectF> visibleFrameNear(ScreenService* screen, std::optional<QPointF> near);

// Sets the application's look: the desktop's own for `automatic`, a light or
// dark Fusion palette otherwise.
void applyAppTheme(AppTheme theme);

}  // namespace klipta
