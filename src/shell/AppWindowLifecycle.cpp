#include "shell/AppWindowLifecycle.h"

#include <cmath>

#include <QCursor>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include "core/Logging.h"
#include "core/WhileAlive.h"

namespace klipta {

AppWindowLifecycle::AppWindowLifecycle(DesktopFocus& focus, Scheduler& scheduler, QObject* parent)
    : QObject(parent),
      focus_(focus),
      scheduler_(scheduler),
      pointerButtonHeld_([] { return QGuiApplication::mouseButtons() != Qt::NoButton; }) {
    connect(&focus_, &DesktopFocus::applicationResignedActive, this,
            &AppWindowLifecycle::onResignedActive);
    connect(&focus_, &DesktopFocus::otherApplicationActivated, this,
            &AppWindowLifecycle::onOtherApplicationActivated);
}

AppWindowLifecycle::~AppWindowLifecycle() = default;

void AppWindowLifecycle::present(QWidget* window, std::optional<QPointF> near,
                                 bool centerOnScreen) {
    if (window == nullptr) {
        return;
    }
    logFocusState("present-begin", window);
    const quint64 revision = ++revision_;
    windows_.insert(window, QPointer<QWidget>(window));

    if (const auto front = focus_.frontmostApplication();
        front && front->pid != DesktopFocus::ownPid()) {
        returnApplication_ = front;
    }
    if (window->isMinimized()) {
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    }
    pendingWindow_ = window;
    bringWindowToFront(window, near, centerOnScreen, false);
    logFocusState("window-ordered", window);
    Q_EMIT openWindowsChanged();

    QPointer<QWidget> weakWindow(window);
    // Activation: on the next turn, once the window is ordered in.
    scheduler_.callAfter(std::chrono::milliseconds(0),
                         whileAlive(this, [this, weakWindow, revision] {
                             requestActivationWhenOrderedIn(weakWindow, revision);
                         }));
    // Lapse: a window that has not become key by then stops waiting for it.
    scheduler_.callAfter(
        kActivationLapse, whileAlive(this, [this, weakWindow, revision] {
            if (weakWindow && pendingWindow_ == weakWindow && revision_ == revision) {
                logFocusState("activation-expired", weakWindow);
                pendingWindow_.clear();
            }
        }));
}

void AppWindowLifecycle::requestActivationWhenOrderedIn(const QPointer<QWidget>& window,
                                                        quint64 revision) {
    if (!window) {
        return;
    }
    if (pendingWindow_ != window || revision_ != revision || !windows_.contains(window.data())) {
        logFocusState("activation-cancelled-before-request", window);
        return;
    }
    logFocusState("activation-request", window);
    requestApplicationActivation(revision);
    logFocusState("activation-request-returned", window);
    activatePendingWindow(nullptr);
    // The window manager answers asynchronously: try once more later.
    scheduler_.callAfter(std::chrono::milliseconds(0), whileAlive(this, [this, window, revision] {
                             if (window && pendingWindow_ == window && revision_ == revision) {
                                 activatePendingWindow(nullptr);
                             }
                         }));
}

void AppWindowLifecycle::requestApplicationActivation(quint64 revision) {
    Q_UNUSED(revision);
    // On X11 there is no application-level activation: the request goes to
    // the window manager for the window that waits for the focus.
    if (QWidget* window = pendingWindow_.data()) {
        focus_.requestActivation(window);
    }
}

void AppWindowLifecycle::activatePendingWindow(QWidget* matching) {
    logFocusState("activation-callback", matching != nullptr ? matching : pendingWindow_.data());
    // Pressed on one of our windows: the press must reach its release where
    // it began.
    QPointer<QWidget> weakMatching(matching);
    whenPointerReleased([this, weakMatching, hadMatching = matching != nullptr] {
        if (!hadMatching || weakMatching) {
            activatePendingWindowNow(weakMatching.data());
        }
    });
}

void AppWindowLifecycle::activatePendingWindowNow(QWidget* matching) {
    if (!focus_.isApplicationActive()) {
        return;
    }
    QWidget* pending = pendingWindow_.data();
    if (pending == nullptr || !pending->isVisible() ||
        (matching != nullptr && matching != pending)) {
        return;
    }
    if (focus_.isActiveWindow(pending)) {
        pendingWindow_.clear();  // already there: activating again only moves the focus about
        return;
    }
    focus_.raiseAndActivate(pending);
    logFocusState("key-window-request-returned", pending);
    if (focus_.isActiveWindow(pending)) {
        pendingWindow_.clear();
    }
}

void AppWindowLifecycle::dismiss(QWidget* window) {
    windows_.remove(window);
    if (window != nullptr && pendingWindow_ == window) {
        pendingWindow_.clear();
    }
    const quint64 revision = ++revision_;
    Q_EMIT openWindowsChanged();

    scheduler_.callAfter(
        std::chrono::milliseconds(0), whileAlive(this, [this, revision] {
            whenPointerReleased([this, revision] { handBackFocusIfLast(revision); });
        }));
}

// When the last window has gone, the application the user came from gets
// the focus back (if we still had it and that application still runs).
void AppWindowLifecycle::handBackFocusIfLast(quint64 revision) {
    if (revision_ != revision) {
        return;
    }
    for (auto it = windows_.begin(); it != windows_.end();) {
        it = it.value().isNull() ? windows_.erase(it) : std::next(it);
    }
    if (!windows_.isEmpty()) {
        return;
    }
    const bool wasActive = focus_.isApplicationActive();
    const auto taken = returnApplication_;
    returnApplication_.reset();
    if (wasActive && taken && focus_.isRunning(*taken)) {
        focus_.activate(*taken);
    }
}

void AppWindowLifecycle::whenPointerReleased(std::function<void()> step,
                                             std::chrono::milliseconds waited) {
    // Only presses on our own windows are seen here, and their release comes
    // to the window they began in; a state stuck by a window that went away
    // under the pointer stops holding anything back after the lapse.
    if (!pointerButtonHeld_() || waited >= kActivationLapse) {
        step();
        return;
    }
    scheduler_.callAfter(kPointerReleasePoll,
                         whileAlive(this, [this, step = std::move(step), waited]() mutable {
                             whenPointerReleased(std::move(step), waited + kPointerReleasePoll);
                         }));
}

bool AppWindowLifecycle::restoreWindow() {
    // The frontmost of the recorded windows on screen, as the desktop stacks
    // them (the order they were made in says nothing about that).
    QList<QWidget*> shown;
    for (const QPointer<QWidget>& recorded : std::as_const(windows_)) {
        if (recorded && recorded->isVisible()) {
            shown.append(recorded.data());
        }
    }
    const QList<QWidget*> ordered = focus_.frontToBack(shown);
    QWidget* candidate = !ordered.isEmpty() ? ordered.first()
                         : !shown.isEmpty() ? shown.first()
                                            : nullptr;
    if (candidate == nullptr) {
        // Only windows that were ordered out: take any that still exists.
        for (const QPointer<QWidget>& recorded : std::as_const(windows_)) {
            if (recorded) {
                candidate = recorded.data();
                break;
            }
        }
    }
    if (candidate == nullptr) {
        return false;
    }
    present(candidate, std::nullopt, false);
    return true;
}

bool AppWindowLifecycle::hasOpenWindows() const {
    for (const QPointer<QWidget>& recorded : windows_) {
        if (recorded) {
            return true;
        }
    }
    return false;
}

void AppWindowLifecycle::bringWindowToFront(QWidget* window, std::optional<QPointF> near,
                                            bool centerOnScreen, bool activateApp) {
    if (centerOnScreen) {
        if (QScreen* screen = activeScreen(near)) {
            window->move(centeredOrigin(screen->availableGeometry(), window->frameSize()));
        } else {
            window->move(0, 0);
        }
    }
    window->ensurePolished();
    if (window->layout() != nullptr) {
        window->layout()->activate();
    }
    if (activateApp) {
        focus_.requestActivation(window);
    }
    focus_.raiseAndActivate(window);
}

void AppWindowLifecycle::logFocusState(const char* tag, const QWidget* window) const {
    if (!lcWindowFocus().isDebugEnabled()) {
        return;
    }
    const QWidget* logged = window != nullptr ? window : pendingWindow_.data();
    const auto front = focus_.frontmostApplication();
    const bool visible = logged != nullptr && logged->isVisible();
    const bool key = logged != nullptr && focus_.isActiveWindow(logged);
    qCDebug(lcWindowFocus,
            "%s revision=%lld active=%d frontPID=%lld ownPID=%lld pending=%d "
            "visible=%d key=%d main=%d",
            tag, static_cast<long long>(revision_), focus_.isApplicationActive() ? 1 : 0,
            static_cast<long long>(front ? front->pid : -1),
            static_cast<long long>(DesktopFocus::ownPid()), pendingWindow_ ? 1 : 0, visible ? 1 : 0,
            key ? 1 : 0, key ? 1 : 0);
}

void AppWindowLifecycle::onResignedActive() {
    logFocusState("app-resigned-active", nullptr);
    returnApplication_.reset();
    pendingWindow_.clear();
}

void AppWindowLifecycle::onOtherApplicationActivated(qint64 pid) {
    if (pid == DesktopFocus::ownPid()) {
        return;
    }
    if (pendingWindow_) {
        qCInfo(lcWindowFocus, "other-app-activated pid=%lld; cancelling pending focus",
               static_cast<long long>(pid));
        logFocusState("before-foreign-activation-cancellation", nullptr);
    }
    // The user chose another application: neither the pending focus nor the
    // hand-back on dismissal applies any more.
    pendingWindow_.clear();
    returnApplication_.reset();
}

QScreen* activeScreen(std::optional<QPointF> near) {
    const QList<QScreen*> screens = QGuiApplication::screens();
    // Asking where the pointer is waits for the X server; with one screen
    // the answer is known without it.
    if (!near && screens.size() == 1) {
        return screens.first();
    }
    const QPoint location = near ? QPoint(static_cast<int>(std::floor(near->x())),
                                          static_cast<int>(std::floor(near->y())))
                                 : QCursor::pos();
    for (QScreen* screen : screens) {
        if (screen->geometry().contains(location)) {
            return screen;
        }
    }
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        return primary;
    }
    return screens.isEmpty() ? nullptr : screens.first();
}

bool isFrameOnAnyVisibleScreen(const QRectF& frame, const QList<QRectF>& visibleFrames) {
    if (!(frame.width() > 0) || !(frame.height() > 0)) {
        return false;
    }
    const double needWidth = std::min(frame.width() / 2, 120.0);
    const double needHeight = std::min(frame.height() / 2, 80.0);
    for (const QRectF& visible : visibleFrames) {
        const QRectF overlap = visible.intersected(frame);
        if (overlap.width() >= needWidth && overlap.height() >= needHeight) {
            return true;
        }
    }
    return false;
}

bool isWindowOnAnyVisibleScreen(const QWidget* window) {
    QList<QRectF> frames;
    for (QScreen* screen : QGuiApplication::screens()) {
        frames.append(QRectF(screen->availableGeometry()));
    }
    return isFrameOnAnyVisibleScreen(QRectF(window->frameGeometry()), frames);
}

QPoint centeredOrigin(const QRectF& visibleFrame, const QSizeF& size) {
    return QPoint(static_cast<int>(std::round(visibleFrame.center().x() - size.width() / 2)),
                  static_cast<int>(std::round(visibleFrame.center().y() - size.height() / 2)));
}

}  // namespace klipta
