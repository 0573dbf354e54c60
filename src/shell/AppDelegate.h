#pragma once

#include <chrono>
#include <memory>

#include <QObject>

#include "core/CaptureTypes.h"

namespace klipta {

class AppCoordinator;
class AppWindowLifecycle;
class CaptureEngine;
class DesktopChangeMonitor;
class DesktopFocus;
class HotKeyRegistry;
class ScreenService;
class ScreenshotExportService;

// The application's side of start-up and termination: builds the one
// coordinator once the event loop runs and keeps it until exit, passes
// reopen and activation on to the window lifecycle, and prepares the
// coordinator when the application quits.
class AppDelegate : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kExportGracePeriod{2000};
    // The selection overlay's windows are made this long after start, once
    // the application has settled, instead of by the first capture.
    static constexpr std::chrono::milliseconds kOverlayWarmUpDelay{1000};

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Builds the coordinator with the real subsystems and starts it.
    void applicationDidFinishLaunching();
    // The application is quitting: the coordinator stops its server and
    // cancels its capture; saves still being written get a short time to
    // finish, and whatever is unfinished then is removed, so no half-written
    // file is left behind.
    void applicationWillTerminate();
    // The application was opened again (a second launch).
    void applicationShouldHandleReopen();

    AppCoordinator* coordinator() const { return coordinator_.get(); }

private:
    std::unique_ptr<DesktopFocus> focus_;
    std::unique_ptr<AppWindowLifecycle> lifecycle_;
    std::shared_ptr<ScreenService> screen_;
    std::unique_ptr<ScreenshotExportService> exportService_;
    std::unique_ptr<HotKeyRegistry> hotKeyRegistry_;
    std::unique_ptr<DesktopChangeMonitor> desktopChanges_;
    std::unique_ptr<AppCoordinator> coordinator_;
    bool terminated_ = false;
};

// Lets the exports still running finish, up to `timeout`, running the event
// loop meanwhile (their results come back through it). True when none is left;
// otherwise the files those exports are still writing are removed and their
// writes fail, so a save either ends whole or leaves nothing.
bool finishInFlightExports(ScreenshotExportService& service, std::chrono::milliseconds timeout);

// Sets the application's look: the desktop's own for `automatic`, a light or
// dark Fusion palette otherwise.
void applyAppTheme(AppTheme theme);

}  // namespace klipta
