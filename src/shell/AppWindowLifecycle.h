#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QHash>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "core/Scheduler.h"
#include "platform/DesktopFocus.h"
#include "preview/PreviewWindowPresenter.h"

class QScreen;

namespace klipta {

// The one presenter of the application's own windows (settings, welcome,
// permission guide, preview). A tray application is normally not the active
// one, so presenting a window orders it in, asks the window manager for the
// focus, makes it key once the application is active and gives up after 2 s.
// When the last window goes, the focus returns to the application that was in
// front before. Every deferred step carries the revision it was made for and
// does nothing once a newer present or dismiss has happened.
class AppWindowLifecycle : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kActivationLapse{2000};
    // How often a focus move that waits for the pointer's release looks again.
    static constexpr std::chrono::milliseconds kPointerReleasePoll{30};

    AppWindowLifecycle(DesktopFocus& focus, Scheduler& scheduler, QObject* parent = nullptr);
    ~AppWindowLifecycle() override;

    void present(QWidget* window, std::optional<QPointF> near = std::nullopt,
                 bool centerOnScreen = false);
    void dismiss(QWidget* window);
    bool restoreWindow();
    void activatePendingWindow(QWidget* matching = nullptr);
    bool hasOpenWindows() const;

    // Puts the window on the screen near `near` (centred when asked), in front.
    void bringWindowToFront(QWidget* window, std::optional<QPointF> near, bool centerOnScreen,
                            bool activateApp);

    void logFocusState(const char* tag, const QWidget* window = nullptr) const;

    // The other application to hand the focus back to; callers that start a
    // capture from one of our windows clear it.
    std::optional<DesktopFocus::Application> returnApplication() const {
        return returnApplication_;
    }
    void clearReturnApplication() { returnApplication_.reset(); }

    // Whether a pointer button is held on one of the application's windows;
    // the toolkit's answer unless a test gives another.
    void setPointerButtonHeld(std::function<bool()> held) { pointerButtonHeld_ = std::move(held); }

    QWidget* pendingWindow() const { return pendingWindow_.data(); }
    quint64 revision() const { return revision_; }
    DesktopFocus& focus() const { return focus_; }

Q_SIGNALS:
    // Whether any window is open may have changed (the status menu follows it).
    void openWindowsChanged();

private:
    void requestActivationWhenOrderedIn(const QPointer<QWidget>& window, quint64 revision);
    void requestApplicationActivation(quint64 revision);
    void activatePendingWindowNow(QWidget* matching);
    void handBackFocusIfLast(quint64 revision);
    // Runs `step` once no pointer button is held (at once when none is), or
    // after the activation lapse whatever the pointer does.
    void whenPointerReleased(std::function<void()> step,
                             std::chrono::milliseconds waited = std::chrono::milliseconds(0));
    void onResignedActive();
    void onOtherApplicationActivated(qint64 pid);

    DesktopFocus& focus_;
    Scheduler& scheduler_;
    QHash<const QWidget*, QPointer<QWidget>> windows_;
    QPointer<QWidget> pendingWindow_;
    std::optional<DesktopFocus::Application> returnApplication_;
    quint64 revision_ = 0;
    std::function<bool()> pointerButtonHeld_;
};

// Preview windows come and go through the application's lifecycle: in
// front, and the focus handed back when they close. The preview has centred
// itself in the usable frame of its monitor already; the lifecycle's own
// centring would use the toolkit's work area instead.
class LifecyclePreviewPresenter final : public PreviewWindowPresenter {
public:
    explicit LifecyclePreviewPresenter(AppWindowLifecycle& lifecycle) : lifecycle_(lifecycle) {}

    void present(QWidget* window, std::optional<QPointF> anchor) override {
        lifecycle_.present(window, anchor, false);
    }
    void dismiss(QWidget* window) override { lifecycle_.dismiss(window); }
    void activatePendingWindow(QWidget* window) override {
        lifecycle_.activatePendingWindow(window);
    }
    void clearReturnApplication() override { lifecycle_.clearReturnApplication(); }

private:
    AppWindowLifecycle& lifecycle_;
};

// The screen to place a window on: the one under `near` (or under the mouse
// pointer when none), else the primary, else the first; null without screens.
QScreen* activeScreen(std::optional<QPointF> near = std::nullopt);

// Whether enough of `frame` lies on one of `visibleFrames`: at least the
// smaller of half its width and 120 points across, and of half its height and
// 80 points down. Empty frames are never visible.
bool isFrameOnAnyVisibleScreen(const QRectF& frame, const QList<QRectF>& visibleFrames);
bool isWindowOnAnyVisibleScreen(const QWidget* window);

// The origin that centres a box of `size` in `visibleFrame`, each coordinate
// rounded to whole points with halves away from zero.
QPoint centeredOrigin(const QRectF& visibleFrame, const QSizeF& size);

}  // namespace klipta
