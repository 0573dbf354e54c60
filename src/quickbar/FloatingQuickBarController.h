#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSizeF>

#include "core/Scheduler.h"
#include "platform/GlobalInputMonitor.h"
#include "quickbar/QuickBarKeys.h"
#include "quickbar/QuickBarServices.h"
#include "quickbar/QuickBarView.h"
#include "quickbar/QuickBarViewModel.h"
#include "quickbar/SavedScreenshotStore.h"

class QVariantAnimation;

namespace klipta {

class CapturePreferences;

// What the quick bar needs of the desktop; the application passes the real
// one, tests a fake clock, fixed screens and a fake input monitor.
struct QuickBarEnvironment {
    Scheduler* scheduler = nullptr;
    // The usable frame of the screen that holds `near` (the pointer when
    // none), else of the primary screen; none without screens.
    std::function<std::optional<QRectF>(std::optional<QPointF> near)> visibleFrameNear;
    // The pointer in global points.
    std::function<QPointF()> pointerLocation;
    // Asks the window manager to give the panel the keyboard focus, beyond
    // what the toolkit asks (a tray application is rarely the active one).
    std::function<void(QWidget*)> requestActivation;
    // Asks the window manager, after each show, to leave the panel out of
    // taskbars and pagers.
    std::function<void(QWidget*)> keepOutOfTaskbar;
    // Whether the panel has the keyboard focus; the toolkit's active window
    // when not given.
    std::function<bool(const QWidget*)> isActiveWindow;
    // Presses anywhere on the desktop; none: only the panel's own keys work
    // and a click elsewhere hides the bar only through the focus it takes.
    std::unique_ptr<GlobalInputMonitor> inputMonitor;
    SavedScreenshotStoreServices gallery;
};

// The floating quick bar: a frameless panel that stays on top, shown on the
// screen under the pointer with the keyboard focus, with its two drawers
// (backgrounds and the saved-screenshot gallery). It fades in and out, grows
// and shrinks with its drawers, hides when it loses the focus or the user
// clicks elsewhere, reads the keyboard while shown, and follows the gallery's
// folder while the gallery is open. Late work (fade-outs, drawer animations,
// the focus-loss check) carries a token and gives up once a newer show, hide
// or drawer change happened. Main thread only.
class FloatingQuickBarController final : public QuickBarController {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kFadeIn{140};
    static constexpr std::chrono::milliseconds kFadeOut{110};
    static constexpr std::chrono::milliseconds kDrawerOpen{200};
    static constexpr std::chrono::milliseconds kDrawerClose{160};
    // A drawer change is over this long after its animation.
    static constexpr std::chrono::milliseconds kDrawerSettle{20};
    // A focus loss during a drawer animation is checked again after this.
    static constexpr std::chrono::milliseconds kFocusLossGrace{250};

    FloatingQuickBarController(CapturePreferences& preferences, QuickBarEnvironment environment,
                               QObject* parent = nullptr);
    ~FloatingQuickBarController() override;

    // QuickBarController
    bool isPanelVisible() const override;
    void show(std::optional<QuickBarDrawer> drawer) override;
    void hide(bool animated) override;
    void toggleGallery() override;
    void notifyAgentCapture(const QString& path) override;

    void toggle();
    // Opens `drawer`, or closes it when it is the one open.
    void toggleDrawer(QuickBarDrawer drawer);
    void setActiveDrawer(std::optional<QuickBarDrawer> drawer, bool animated);
    void handleTopBarSizeChange(const QSizeF& size);
    // The panel stopped being the key window.
    void windowDidResignKey();

    // A key pressed while the bar shows; true when the bar took it.
    bool handleKey(int key, Qt::KeyboardModifiers modifiers);

    QuickBarViewModel& viewModel() { return viewModel_; }
    SavedScreenshotStore& galleryStore() { return *galleryStore_; }
    // The panel window; null before the first show.
    QuickBarView* panel() const { return panel_.data(); }
    QSizeF collapsedSize() const { return collapsedSize_; }
    bool isAnimatingDrawer() const { return viewModel_.isDrawerAnimating(); }
    bool areMonitorsInstalled() const { return monitorsInstalled_; }
    quint64 visibilityToken() const { return visibilityToken_; }
    quint64 expansionToken() const { return expansionToken_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QuickBarView* ensurePanel();
    void measureTopBar();
    std::optional<QRectF> panelScreen() const;
    void position(const std::optional<QRectF>& screen);
    void transitionDrawerLifecycle(std::optional<QuickBarDrawer> from,
                                   std::optional<QuickBarDrawer> to);
    void resetDrawerState();
    void installMonitors();
    void removeMonitors();
    void cancelFocusLoss();
    void cancelToken(std::optional<Scheduler::Token>& token);
    bool isKey() const;
    void setPanelFrame(const QRectF& frame);
    void fadeTo(double opacity, std::chrono::milliseconds duration, const QEasingCurve& curve);
    void animateDrawer(double height, const QSizeF& size, std::chrono::milliseconds duration);

    void perform(quickbarkeys::Action action);
    quickbarkeys::State keyState() const;
    void moveQuickBarFocus(int step);
    void activateFocusedQuickBarItem();
    void navigateBackgroundGrid(GridNavigationDirection direction);
    void activateFocusedBackgroundItem();
    void previewSelectedScreenshot();
    void onGlobalButton(int button);
    void onGlobalKey(int key, Qt::KeyboardModifiers modifiers);

    CapturePreferences& preferences_;
    QuickBarEnvironment environment_;
    QuickBarViewModel viewModel_;
    std::unique_ptr<SavedScreenshotStore> galleryStore_;
    QPointer<QuickBarView> panel_;
    QSizeF collapsedSize_{0, 0};

    bool monitorsInstalled_ = false;
    quint64 visibilityToken_ = 0;
    quint64 expansionToken_ = 0;
    std::optional<Scheduler::Token> focusLossTask_;
    std::optional<Scheduler::Token> fadeOutTask_;
    std::optional<Scheduler::Token> drawerTask_;

    QVariantAnimation* fadeAnimation_ = nullptr;
    QVariantAnimation* drawerAnimation_ = nullptr;
};

}  // namespace klipta
