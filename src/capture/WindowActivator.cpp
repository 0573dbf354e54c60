/*
 * Brings a window's application forward in steps, each reading the window list afresh because the
 * step before may have changed it. Whether the application owned the active window is settled
 * first, and that answer governs both the activation and the final wait. The raise depends only on
 * the caller's permission and comes after the activation, which may have picked another window.
 */
#include "capture/WindowActivator.h"

#include <chrono>
#include <cmath>

#include "core/Logging.h"

namespace klipta::WindowActivator {
namespace {

// The first listed window of the process that fits wins; without one, nothing is raised. The
// comparison is strict: for an expected x of 100, 103.5 matches and 104 does not.
void raiseMatchingWindow(ScreenService& screen, std::int32_t pid, const QRectF& expected) {
    for (const CapturableWindow& w : screen.onScreenWindows()) {
        if (w.ownerPID != pid) {
            continue;
        }
        if (std::abs(w.frame.x() - expected.x()) < 4 && std::abs(w.frame.y() - expected.y()) < 4 &&
            std::abs(w.frame.width() - expected.width()) < 4 &&
            std::abs(w.frame.height() - expected.height()) < 4) {
            screen.raiseWindow(w.windowID);
            return;
        }
    }
}

// The window an activation of the application brings forward: its
// frontmost normal window, which need not be `window` itself. X11 activates
// windows, not applications, so activating `window` would raise it too.
std::uint32_t applicationFrontWindow(ScreenService& screen, const CapturableWindow& window) {
    // Used only when the process lists no window on layer 0; if it lists none at all, the given
    // window's own id is returned.
    std::optional<std::uint32_t> anyLayer;
    for (const CapturableWindow& w : screen.onScreenWindows()) {
        if (w.ownerPID != window.ownerPID) {
            continue;
        }
        if (w.layer == 0) {
            return w.windowID;
        }
        if (!anyLayer) {
            anyLayer = w.windowID;
        }
    }
    return anyLayer.value_or(window.windowID);
}

}  // namespace

void activateBestEffort(ScreenService& screen, const CapturableWindow& window,
                        std::optional<QRectF> expectedFrame, int settleMilliseconds, bool mayRaise,
                        Cancellation stop) {
    const std::int32_t pid = window.ownerPID;
    if (pid <= 0) {
        return;  // no owning application to bring forward
    }
    // Stays false when no window is active or the active one is not listed, so the application is
    // then activated.
    bool wasActive = false;
    if (const auto active = screen.activeWindow()) {
        for (const CapturableWindow& w : screen.onScreenWindows()) {
            if (w.windowID == *active) {
                wasActive = w.ownerPID == pid;
                break;
            }
        }
    }
    if (!wasActive) {
        const std::uint32_t front = applicationFrontWindow(screen, window);
        qCDebug(lcWindowFocus) << "activating pid" << pid << "through its window" << front;
        screen.activateWindow(front);
    }
    if (mayRaise) {
        raiseMatchingWindow(screen, pid, expectedFrame.value_or(window.frame));
    }
    if (!wasActive && settleMilliseconds > 0) {
        sleepUnlessCancelled(std::chrono::milliseconds(settleMilliseconds), stop);
    }
}

}  // namespace klipta::WindowActivator
