#pragma once

#include <memory>
#include <optional>

namespace klipta {

class AccessibilityTree;
class DesktopChangeMonitor;
class DesktopFocus;
class DesktopLauncher;
class DesktopMotion;
class FolderWatcher;
class FrontmostApplicationWatch;
class GlobalInputMonitor;
class KeyGrabber;
class PermissionProbes;
class ScreenService;
class SyntheticPointer;

// The desktop backends the application is built on. The composition root
// asks this once for each (the probes twice) and owns what it gets; nothing else picks a
// backend. The product runs on `X11PlatformFactory`; tests hand the root
// fakes.
class PlatformFactory {
public:
    virtual ~PlatformFactory() = default;

    // Displays, windows and pixels; null when no X server can be reached
    // (captures then report that they cannot work in this session).
    virtual std::shared_ptr<ScreenService> makeScreenService() = 0;
    // System-wide key grabs for the one hot-key registry; a grabber that is
    // unavailable outside an X11 session.
    virtual std::unique_ptr<KeyGrabber> makeKeyGrabber() = 0;
    // The session facts behind the two grants; asked once for the
    // permission record and once for the agent's worker, which reads them on
    // its own thread.
    virtual std::unique_ptr<PermissionProbes> makePermissionProbes() = 0;
    // Programs, settings panels and the file manager.
    virtual std::unique_ptr<DesktopLauncher> makeDesktopLauncher() = 0;
    // Which application is in front, and activation of our windows.
    virtual std::unique_ptr<DesktopFocus> makeDesktopFocus() = 0;
    // Whether the desktop wants interface animations, followed as it
    // changes; null where the desktop does not say.
    virtual std::unique_ptr<DesktopMotion> makeDesktopMotion();
    // Presses anywhere on the desktop (for panels that close on a click
    // elsewhere); null where the desktop offers none.
    virtual std::unique_ptr<GlobalInputMonitor> makeGlobalInputMonitor() = 0;
    // A watcher of one folder's entries.
    virtual std::unique_ptr<FolderWatcher> makeFolderWatcher() = 0;
    // Display, virtual desktop, wake and session changes (the frozen-screen
    // cover ends on them); null when they cannot be followed.
    virtual std::unique_ptr<DesktopChangeMonitor> makeDesktopChangeMonitor();
    // The pointer as the scrolling capture drives it (warps and wheel
    // notches); null where programs cannot send input.
    virtual std::unique_ptr<SyntheticPointer> makeSyntheticPointer();
    // The active window and its owner as the scrolling capture watches them;
    // null where they cannot be followed.
    virtual std::unique_ptr<FrontmostApplicationWatch> makeFrontmostApplicationWatch();
    // The other applications' accessibility trees; asked once (one per
    // process). Null where they cannot be read.
    virtual std::shared_ptr<AccessibilityTree> makeAccessibilityTree();
};

// The backends of an X11 session (each answers "unavailable" where the
// session has no X server, or is a Wayland session seen through XWayland).
class X11PlatformFactory final : public PlatformFactory {
public:
    std::shared_ptr<ScreenService> makeScreenService() override;
    std::unique_ptr<KeyGrabber> makeKeyGrabber() override;
    std::unique_ptr<PermissionProbes> makePermissionProbes() override;
    std::unique_ptr<DesktopLauncher> makeDesktopLauncher() override;
    std::unique_ptr<DesktopFocus> makeDesktopFocus() override;
    std::unique_ptr<DesktopMotion> makeDesktopMotion() override;
    std::unique_ptr<GlobalInputMonitor> makeGlobalInputMonitor() override;
    std::unique_ptr<FolderWatcher> makeFolderWatcher() override;
    std::unique_ptr<DesktopChangeMonitor> makeDesktopChangeMonitor() override;
    std::unique_ptr<SyntheticPointer> makeSyntheticPointer() override;
    std::unique_ptr<FrontmostApplicationWatch> makeFrontmostApplicationWatch() override;
    std::shared_ptr<AccessibilityTree> makeAccessibilityTree() override;
};

}  // namespace klipta
