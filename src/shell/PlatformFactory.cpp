/*
 * Chooses the concrete desktop backends, building a new object on each call and keeping none.
 * Where a backend needs a real X11 session, the display server is asked first, because an X server
 * reached from a Wayland session would answer only in part. Most of those methods then return
 * null, while the key grabber is still built, only without a connection. The base class answers
 * null for the optional backends, so a factory that lacks them need not override anything.
 */
#include "shell/PlatformFactory.h"

#include "core/HotKeyShortcut.h"
#include "platform/DesktopLauncher.h"
#include "platform/DesktopMotion.h"
#include "platform/DisplayServer.h"
#include "platform/FolderWatcher.h"
#include "platform/GlobalInputMonitor.h"
#include "platform/PermissionProbes.h"
#include "platform/SyntheticPointer.h"
#include "platform/X11DesktopChangeMonitor.h"
#include "platform/X11DesktopFocus.h"
#include "platform/X11KeyGrabber.h"
#include "platform/X11ScreenService.h"
#include "scrolling/X11FrontmostApplicationWatch.h"
#include "smartselection/accessibility/DeferredAtspiAccessibilityTree.h"

namespace klipta {

namespace {

// The X keycode of a shortcut's virtual key code on an evdev keyboard.
std::optional<quint8> grabbableKeyCode(quint32 virtualKeyCode) {
    const std::optional<quint32> x = virtualkeys::toXKeycode(virtualKeyCode);
    // X keycodes fit in one byte: 255 passes, while 256 would wrap to 0 in the cast and name
    // another key, so it counts as not grabbable.
    if (!x || *x > 255) {
        return std::nullopt;
    }
    return static_cast<quint8>(*x);
}

}  // namespace

std::shared_ptr<ScreenService> X11PlatformFactory::makeScreenService() {
    return std::shared_ptr<ScreenService>(X11ScreenService::open());
}

std::unique_ptr<KeyGrabber> X11PlatformFactory::makeKeyGrabber() {
    // XWayland would deliver grabbed keys only while one of our own windows
    // has the focus: in a Wayland session the grabber has no server at all.
    std::unique_ptr<XcbConnection> connection;
    // Outside X11 the connection stays null and is handed on as such, so the caller gets a grabber
    // object in both cases.
    if (displayserver::current() == DisplayServer::X11) {
        connection = XcbConnection::open();
    }
    return std::make_unique<X11KeyGrabber>(std::move(connection), grabbableKeyCode);
}

std::unique_ptr<PermissionProbes> X11PlatformFactory::makePermissionProbes() {
    return std::make_unique<SystemPermissionProbes>();
}

std::unique_ptr<DesktopLauncher> X11PlatformFactory::makeDesktopLauncher() {
    return std::make_unique<SystemDesktopLauncher>();
}

std::unique_ptr<DesktopFocus> X11PlatformFactory::makeDesktopFocus() {
    return std::make_unique<X11DesktopFocus>();
}

// This and the other base versions are defaults for factories without such a backend; callers must
// be ready for null.
std::unique_ptr<DesktopMotion> PlatformFactory::makeDesktopMotion() {
    return nullptr;
}

std::unique_ptr<DesktopMotion> X11PlatformFactory::makeDesktopMotion() {
    return X11DesktopMotion::open();
}

std::unique_ptr<GlobalInputMonitor> X11PlatformFactory::makeGlobalInputMonitor() {
    // Raw events of XWayland would only show presses in our own windows.
    if (displayserver::current() != DisplayServer::X11) {
        return nullptr;
    }
    return std::make_unique<X11GlobalInputMonitor>();
}

std::unique_ptr<FolderWatcher> X11PlatformFactory::makeFolderWatcher() {
    return std::make_unique<InotifyFolderWatcher>();
}

std::unique_ptr<DesktopChangeMonitor> PlatformFactory::makeDesktopChangeMonitor() {
    return nullptr;
}

std::unique_ptr<DesktopChangeMonitor> X11PlatformFactory::makeDesktopChangeMonitor() {
    return X11DesktopChangeMonitor::open();
}

std::unique_ptr<SyntheticPointer> PlatformFactory::makeSyntheticPointer() {
    return nullptr;
}

std::unique_ptr<SyntheticPointer> X11PlatformFactory::makeSyntheticPointer() {
    if (displayserver::current() != DisplayServer::X11) {
        return nullptr;
    }
    auto pointer = std::make_unique<X11SyntheticPointer>();
    // Availability can only be asked of a built pointer, so it is made first and dropped again if
    // it cannot send input. The caller then sees the same null as outside X11.
    if (!pointer->isAvailable()) {
        return nullptr;
    }
    return pointer;
}

std::unique_ptr<FrontmostApplicationWatch> PlatformFactory::makeFrontmostApplicationWatch() {
    return nullptr;
}

std::unique_ptr<FrontmostApplicationWatch> X11PlatformFactory::makeFrontmostApplicationWatch() {
    if (displayserver::current() != DisplayServer::X11) {
        return nullptr;
    }
    return X11FrontmostApplicationWatch::open();
}

std::shared_ptr<AccessibilityTree> PlatformFactory::makeAccessibilityTree() {
    return nullptr;
}

std::shared_ptr<AccessibilityTree> X11PlatformFactory::makeAccessibilityTree() {
    if (displayserver::current() != DisplayServer::X11) {
        return nullptr;
    }
    // The tree gets probes of its own, separate from those that makePermissionProbes hands out.
    return std::make_shared<smartselection::DeferredAtspiAccessibilityTree>(
        std::make_shared<SystemPermissionProbes>());
}

}  // namespace klipta
