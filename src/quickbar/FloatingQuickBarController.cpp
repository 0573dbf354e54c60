/*
 * Runs the quick bar's window: it fades the bar in and out, opens and closes its drawer, and turns
 * keys, presses elsewhere and loss of focus into those actions. The toggles, perform() and the
 * panel's signals lead to show(), hide() and setActiveDrawer(), which write the new state into
 * `viewModel_` and set the window's geometry. Delayed steps go through the scheduler and are
 * guarded by two counters: show() and hide() raise both, a drawer change raises only
 * `expansionToken_`. A delayed step that finds its counter moved on does nothing.
 */
#include "quickbar/FloatingQuickBarController.h"

#include <QApplication>
#include <QEasingCurve>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QVariantAnimation>
#include <QWindow>

#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "quickbar/QuickBarLayout.h"
#include "quickbar/QuickBarView.h"

namespace klipta {

namespace {

using Action = quickbarkeys::Action;

// The drawer's motion: fast at first, settling gently.
QEasingCurve drawerCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // QEasingCurve needs a spline to end at (1, 1). Both control points already lie at height 1,
    // which gives the steep start and the flat end.
    curve.addCubicBezierSegment(QPointF(0.22, 1.0), QPointF(0.36, 1.0), QPointF(1.0, 1.0));
    return curve;
}

}  // namespace

FloatingQuickBarController::FloatingQuickBarController(CapturePreferences& preferences,
                                                       QuickBarEnvironment environment,
                                                       QObject* parent)
    : QuickBarController(parent), preferences_(preferences), environment_(std::move(environment)) {
    Q_ASSERT(environment_.scheduler != nullptr);
    // A gallery without a scheduler of its own shares the bar's. This has to come before the store
    // is made from `environment_.gallery`.
    if (environment_.gallery.scheduler == nullptr) {
        environment_.gallery.scheduler = environment_.scheduler;
    }
    galleryStore_ = std::make_unique<SavedScreenshotStore>(preferences_, environment_.gallery);
    // The monitor is optional. Without it, presses and keys that go to other applications are not
    // seen, and losing the focus is what still dismisses the bar.
    if (environment_.inputMonitor) {
        connect(environment_.inputMonitor.get(), &GlobalInputMonitor::buttonPressed, this,
                &FloatingQuickBarController::onGlobalButton);
        connect(environment_.inputMonitor.get(), &GlobalInputMonitor::keyPressed, this,
                &FloatingQuickBarController::onGlobalKey);
    }
}

FloatingQuickBarController::~FloatingQuickBarController() {
    removeMonitors();
    cancelFocusLoss();
    cancelToken(fadeOutTask_);
    cancelToken(drawerTask_);
    // The panel is created without a parent, so it is deleted by hand, and here in the body, while
    // the view model and the store it was built on still exist.
    delete panel_.data();
}

// The panel counts as visible throughout its fade-out too, until it is really hidden at the end.
bool FloatingQuickBarController::isPanelVisible() const {
    return panel_ && panel_->isVisible();
}

void FloatingQuickBarController::toggle() {
    if (isPanelVisible()) {
        hide(true);
    } else {
        show(std::nullopt);
    }
}

void FloatingQuickBarController::toggleGallery() {
    if (isPanelVisible()) {
        if (viewModel_.activeDrawer() == QuickBarDrawer::gallery) {
            // With the gallery already open the whole bar goes, whereas toggleDrawer() closes only
            // the drawer.
            hide(true);
        } else {
            setActiveDrawer(QuickBarDrawer::gallery, true);
        }
        return;
    }
    show(QuickBarDrawer::gallery);
}

void FloatingQuickBarController::notifyAgentCapture(const QString& path) {
    // A capture that arrives while the gallery is not on show can be passed over, because opening
    // that drawer refreshes the store.
    if (isPanelVisible() && viewModel_.activeDrawer() == QuickBarDrawer::gallery) {
        galleryStore_->handleExternalCapture(path);
    }
}

void FloatingQuickBarController::toggleDrawer(QuickBarDrawer drawer) {
    setActiveDrawer(
        viewModel_.activeDrawer() == drawer ? std::nullopt : std::optional<QuickBarDrawer>(drawer),
        true);
}

// Clears the token as well, so that a second call does not cancel a task that is already gone. The
// delayed steps reset their own token for the same reason.
void FloatingQuickBarController::cancelToken(std::optional<Scheduler::Token>& token) {
    if (token) {
        environment_.scheduler->cancel(*token);
        token.reset();
    }
}

void FloatingQuickBarController::cancelFocusLoss() {
    cancelToken(focusLossTask_);
}

bool FloatingQuickBarController::isKey() const {
    if (!panel_) {
        return false;
    }
    // The environment's own test goes first where there is one; Qt's view of the active window is
    // the fallback.
    return environment_.isActiveWindow ? environment_.isActiveWindow(panel_)
                                       : panel_->isActiveWindow();
}

void FloatingQuickBarController::measureTopBar() {
    const QSize measured = QuickBarView::measureTopBar(preferences_);
    // A measurement with an empty side is ignored and the last usable size stays.
    if (measured.width() > 0 && measured.height() > 0) {
        collapsedSize_ = QSizeF(measured);
    }
}

std::optional<QRectF> FloatingQuickBarController::panelScreen() const {
    if (!environment_.visibleFrameNear) {
        return std::nullopt;
    }
    // The screen is the one around the panel's centre, so a drawer opens where the bar stands.
    // Without a panel there is no point to give, and the environment picks the screen.
    if (panel_) {
        return environment_.visibleFrameNear(QRectF(panel_->geometry()).center());
    }
    return environment_.visibleFrameNear(std::nullopt);
}

void FloatingQuickBarController::setPanelFrame(const QRectF& frame) {
    // The casts cut fractions off instead of rounding: a width of 640.8 becomes 640. The
    // comparison is made on the cut values, so a change below one pixel may cause no geometry call
    // at all.
    const QRect rect(static_cast<int>(frame.x()), static_cast<int>(frame.y()),
                     static_cast<int>(frame.width()), static_cast<int>(frame.height()));
    if (panel_->geometry() != rect) {
        panel_->setGeometry(rect);
    }
}

void FloatingQuickBarController::show(std::optional<QuickBarDrawer> drawer) {
    cancelFocusLoss();
    // Raising both counters disarms what earlier calls left behind. The end of a drawer change is
    // not cancelled here; it finds `expansionToken_` changed and returns before it can resize the
    // panel.
    ++visibilityToken_;
    ++expansionToken_;
    cancelToken(fadeOutTask_);
    // The gallery's listing, and the decodes of its first cards, run on
    // other threads while the panel is built and laid out.
    const std::optional<QuickBarDrawer> previous = viewModel_.activeDrawer();
    transitionDrawerLifecycle(previous, drawer);
    ensurePanel();
    // Asked without a point even when a panel exists, unlike in panelScreen(), so that a new
    // showing is not tied to the screen the bar stood on last.
    const std::optional<QRectF> screen =
        environment_.visibleFrameNear ? environment_.visibleFrameNear(std::nullopt) : std::nullopt;
    measureTopBar();

    // No drawer counts as the gallery, the taller one.
    const double height = QuickBarLayout::drawerHeight(drawer.value_or(QuickBarDrawer::gallery),
                                                       collapsedSize_, screen);
    viewModel_.setDrawerHeight(height);
    viewModel_.setActiveDrawer(drawer);
    viewModel_.setPresentedDrawer(drawer);
    // The keyboard starts on the control that belongs to the open drawer, or on the window capture
    // when there is none.
    if (!drawer) {
        viewModel_.setFocusedItem(QuickBarItem::captureWindow);
    } else if (*drawer == QuickBarDrawer::gallery) {
        viewModel_.setFocusedItem(QuickBarItem::gallery);
    } else {
        viewModel_.setFocusedItem(QuickBarItem::backgroundPicker);
    }

    const QSizeF size = QuickBarLayout::targetSize(drawer, height, collapsedSize_, screen);
    // A drawer animation still running would overwrite the sizes set below at its next step.
    if (drawerAnimation_ != nullptr) {
        drawerAnimation_->stop();
    }
    viewModel_.setDrawerAnimating(false);
    viewModel_.setVisualSize(size);
    panel_->resize(size.toSize());
    // Comes after the resize, since the origin is worked out from the panel's size.
    position(screen);
    installMonitors();

    // Transparent before it is shown, so that the bar does not flash up at full strength; fadeTo()
    // then starts from this 0.
    panel_->setWindowOpacity(0);
    panel_->show();
    panel_->raise();
    panel_->activateWindow();
    // Both hooks are optional and run after show(), when the panel has a native window to act on.
    if (environment_.keepOutOfTaskbar) {
        environment_.keepOutOfTaskbar(panel_);
    }
    if (environment_.requestActivation) {
        environment_.requestActivation(panel_);
    }
    fadeTo(1, kFadeIn, QEasingCurve::OutCubic);
}

void FloatingQuickBarController::hide(bool animated) {
    cancelFocusLoss();
    const quint64 token = ++visibilityToken_;
    ++expansionToken_;
    // Keys and presses are let go at the start of the fade and not at its end, so the bar no
    // longer takes input while it disappears.
    removeMonitors();
    // The drawer's work ends now; what it shows stays while the bar fades.
    transitionDrawerLifecycle(viewModel_.activeDrawer(), std::nullopt);
    cancelToken(fadeOutTask_);
    // The panel may be hidden already or never have been made, so only the state is put back and
    // `panel_` is not touched.
    if (!isPanelVisible()) {
        resetDrawerState();
        return;
    }
    if (!animated) {
        if (fadeAnimation_ != nullptr) {
            fadeAnimation_->stop();
        }
        panel_->hide();
        resetDrawerState();
        return;
    }
    fadeTo(0, kFadeOut, QEasingCurve::InCubic);
    QPointer<FloatingQuickBarController> self(this);
    // The hiding hangs on a scheduled task and not on the animation's end, so it also comes when
    // animations are off and fadeTo() has set the opacity at once.
    fadeOutTask_ = environment_.scheduler->callAfter(kFadeOut, [self, token] {
        // If this hide took number 5 and a show() during the fade made it 6, the panel stays up
        // and its drawer state is kept.
        if (!self || self->visibilityToken_ != token) {
            return;
        }
        self->fadeOutTask_.reset();
        if (self->panel_) {
            self->panel_->hide();
        }
        self->resetDrawerState();
    });
}

// Puts back the view model only. The drawer's running work has to be ended first through
// transitionDrawerLifecycle(), as hide() does, and sizes are left to the next show().
void FloatingQuickBarController::resetDrawerState() {
    viewModel_.setDrawerAnimating(false);
    viewModel_.setActiveDrawer(std::nullopt);
    viewModel_.setPresentedDrawer(std::nullopt);
    viewModel_.setFocusedItem(QuickBarItem::captureWindow);
    viewModel_.setBackgroundFocusedItem(std::nullopt);
}

// Needs `panel_` to be set. One animation object, made at the first fade, serves both directions.
void FloatingQuickBarController::fadeTo(double opacity, std::chrono::milliseconds duration,
                                        const QEasingCurve& curve) {
    if (fadeAnimation_ != nullptr) {
        fadeAnimation_->stop();
    }
    if (!animations::enabled()) {
        panel_->setWindowOpacity(opacity);
        return;
    }
    if (fadeAnimation_ == nullptr) {
        fadeAnimation_ = new QVariantAnimation(this);
        connect(fadeAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            if (panel_) {
                panel_->setWindowOpacity(v.toDouble());
            }
        });
    }
    // Starts from the opacity now on screen, so a fade cut short turns round without a jump:
    // hiding at 0.6 runs from 0.6 to 0.
    fadeAnimation_->setStartValue(panel_->windowOpacity());
    fadeAnimation_->setEndValue(opacity);
    fadeAnimation_->setDuration(static_cast<int>(duration.count()));
    fadeAnimation_->setEasingCurve(curve);
    fadeAnimation_->start();
}

void FloatingQuickBarController::setActiveDrawer(std::optional<QuickBarDrawer> drawer,
                                                 bool animated) {
    if (!isPanelVisible()) {
        return;
    }
    const std::optional<QuickBarDrawer> current = viewModel_.activeDrawer();
    // Past this check the two differ, so at least one is set. That is what allows `*current` to be
    // read below wherever `drawer` is empty.
    if (drawer == current) {
        return;
    }
    const quint64 token = ++expansionToken_;
    cancelFocusLoss();
    viewModel_.setDrawerAnimating(animated);
    measureTopBar();
    const std::optional<QRectF> screen = panelScreen();
    // A closing drawer keeps its own height while it collapses.
    const QuickBarDrawer sized = drawer ? *drawer : *current;
    const double height = QuickBarLayout::drawerHeight(sized, collapsedSize_, screen);

    viewModel_.setActiveDrawer(drawer);
    transitionDrawerLifecycle(current, drawer);
    if (drawer) {
        // The active drawer is the one chosen, the presented drawer the one still drawn. On
        // closing, the first is emptied at once and the second only in `finish`, so the content
        // stays while it collapses.
        viewModel_.setPresentedDrawer(drawer);
        // Opened from the bare bar, the drawer gets its full height at once and only the visible
        // size grows over it. Between two drawers the height is left alone here, so that
        // animateDrawer() can move it from the old value to the new.
        if (!current) {
            viewModel_.setDrawerHeight(height);
        }
    } else {
        // The keyboard focus returns to the control of the closed drawer.
        viewModel_.setFocusedItem(*current == QuickBarDrawer::gallery
                                      ? QuickBarItem::gallery
                                      : QuickBarItem::backgroundPicker);
    }

    const QSizeF target = QuickBarLayout::targetSize(drawer, height, collapsedSize_, screen);
    const QRectF frame(panel_->geometry());
    const QRectF targetFrame = QuickBarLayout::frameKeepingTop(frame, target, screen);
    if (!isKey()) {
        panel_->activateWindow();
    }
    // The window takes at once the room of both the old and the new content;
    // only the content animates inside it.
    const QSizeF envelope(std::max(frame.width(), target.width()),
                          std::max(frame.height(), target.height()));
    // From a 600 x 60 bar to a 600 x 400 target the window is 400 high at once. On the way back it
    // stays 400 high until `finish` makes it 60, so moving content is not cut off.
    setPanelFrame(QuickBarLayout::frameKeepingTop(frame, envelope, screen));

    const std::chrono::milliseconds duration = drawer ? kDrawerOpen : kDrawerClose;
    animateDrawer(height, target, animated ? duration : std::chrono::milliseconds(0));

    // The end of an earlier drawer change must not run any more: it would set the window to that
    // change's frame.
    cancelToken(drawerTask_);
    QPointer<FloatingQuickBarController> self(this);
    const auto finish = [self, token, drawer, targetFrame] {
        if (!self || self->expansionToken_ != token || !self->panel_) {
            return;
        }
        self->drawerTask_.reset();
        self->viewModel_.setDrawerAnimating(false);
        if (!drawer) {
            self->viewModel_.setPresentedDrawer(std::nullopt);
        }
        self->setPanelFrame(targetFrame);
    };
    if (animated) {
        // The window shrinks to its target only after the animation and a further kDrawerSettle,
        // so that a last late step still has room.
        drawerTask_ = environment_.scheduler->callAfter(duration + kDrawerSettle, finish);
    } else {
        finish();
    }
}

void FloatingQuickBarController::animateDrawer(double height, const QSizeF& size,
                                               std::chrono::milliseconds duration) {
    if (drawerAnimation_ != nullptr) {
        drawerAnimation_->stop();
    }
    // Without animation the final values are set directly, and the caller's `finish` sees the same
    // state as after an animated change.
    if (!animations::enabled() || duration.count() == 0) {
        viewModel_.setDrawerHeight(height);
        viewModel_.setVisualSize(size);
        return;
    }
    // The animation runs a plain fraction from 0 to 1, so that height and size, which have
    // different ranges, move in step on one curve.
    if (drawerAnimation_ == nullptr) {
        drawerAnimation_ = new QVariantAnimation(this);
        drawerAnimation_->setStartValue(0.0);
        drawerAnimation_->setEndValue(1.0);
        drawerAnimation_->setEasingCurve(drawerCurve());
    }
    // The old connection still carries the start and goal of the last change; left in place, it
    // would write its values at each step as well.
    disconnect(drawerAnimation_, &QVariantAnimation::valueChanged, this, nullptr);
    // The start is what the view model shows now, even halfway through a change that was stopped.
    // From a height of 200 to 400, a fraction of 0.5 gives 300.
    const double fromHeight = viewModel_.drawerHeight();
    const QSizeF fromSize = viewModel_.visualSize();
    connect(drawerAnimation_, &QVariantAnimation::valueChanged, this,
            [this, fromHeight, fromSize, height, size](const QVariant& value) {
                const double t = value.toDouble();
                viewModel_.setDrawerHeight(fromHeight + (height - fromHeight) * t);
                viewModel_.setVisualSize(fromSize + (size - fromSize) * t);
            });
    drawerAnimation_->setDuration(static_cast<int>(duration.count()));
    drawerAnimation_->start();
}

// Ends the work of the drawer being left, then starts that of the one entered; switching from one
// drawer to the other runs both halves. Nothing happens when the drawer stays the same, so the
// gallery is not refreshed needlessly.
void FloatingQuickBarController::transitionDrawerLifecycle(std::optional<QuickBarDrawer> from,
                                                           std::optional<QuickBarDrawer> to) {
    if (from && from == to) {
        return;
    }
    if (from) {
        if (*from == QuickBarDrawer::gallery) {
            galleryStore_->stopObserving();
        } else {
            viewModel_.setBackgroundFocusedItem(std::nullopt);
        }
    }
    if (to) {
        if (*to == QuickBarDrawer::gallery) {
            galleryStore_->refresh();
            galleryStore_->startDirectoryWatcher();
        } else {
            // The highlight starts on the background in use. It stays empty for a solid colour
            // that matches no preset, and navigateBackgroundGrid() then starts from the first
            // card.
            viewModel_.setBackgroundFocusedItem(
                BackgroundChoiceItem::currentSelection(preferences_));
        }
    }
}

QuickBarView* FloatingQuickBarController::ensurePanel() {
    // Built at the first showing and kept for later ones. `panel_` turns null if the panel is
    // destroyed elsewhere, and the next call then builds and connects a new one.
    if (panel_) {
        return panel_;
    }
    panel_ = new QuickBarView(preferences_, viewModel_, *galleryStore_);
    // The bar hides itself without animation before it asks for a capture
    // or a saved screenshot.
    connect(panel_, &QuickBarView::captureRequested, this, [this](CaptureMode mode) {
        hide(false);
        Q_EMIT captureRequested(mode);
    });
    connect(panel_, &QuickBarView::repeatRegionRequested, this, [this] {
        hide(false);
        Q_EMIT repeatRegionRequested();
    });
    connect(panel_, &QuickBarView::scrollCaptureRequested, this, [this] {
        hide(false);
        Q_EMIT scrollCaptureRequested();
    });
    connect(panel_, &QuickBarView::drawerToggleRequested, this,
            &FloatingQuickBarController::toggleDrawer);
    connect(panel_, &QuickBarView::previewRequested, this, [this](const SavedScreenshotItem& item) {
        hide(false);
        // The store keeps paths as the file system's bytes, which are decoded here for the
        // signal's QString.
        Q_EMIT savedScreenshotOpenRequested(QFile::decodeName(item.path), false);
    });
    connect(panel_, &QuickBarView::settingsRequested, this,
            &FloatingQuickBarController::settingsRequested);
    connect(panel_, &QuickBarView::closeRequested, this, [this] { hide(true); });
    connect(panel_, &QuickBarView::topBarSizeChanged, this,
            &FloatingQuickBarController::handleTopBarSizeChange);
    connect(panel_, &QuickBarView::activeWindowChanged, this, [this](bool key) {
        if (!key) {
            windowDidResignKey();
        }
    });
    measureTopBar();
    const QSizeF collapsed = QuickBarLayout::collapsedSize(collapsedSize_);
    viewModel_.setVisualSize(collapsed);
    panel_->resize(collapsed.toSize());
    return panel_;
}

void FloatingQuickBarController::position(const std::optional<QRectF>& screen) {
    if (!screen) {
        return;  // the window manager places it
    }
    const QPointF origin =
        QuickBarLayout::shownOrigin(QSizeF(panel_->size()), collapsedSize_, *screen);
    panel_->move(origin.toPoint());
}

void FloatingQuickBarController::handleTopBarSizeChange(const QSizeF& size) {
    const QSizeF rounded(std::round(size.width()), std::round(size.height()));
    // A difference of at most one pixel in both directions is ignored: from 640 x 48, a report of
    // 641 x 48 changes nothing and 642 x 48 is taken. The window thus does not follow rounding
    // differences.
    if (std::abs(rounded.width() - collapsedSize_.width()) <= 1 &&
        std::abs(rounded.height() - collapsedSize_.height()) <= 1) {
        return;
    }
    // Stored before the visibility check, so that a size reported while the bar is hidden or
    // animating is not lost.
    collapsedSize_ = rounded;
    if (!isPanelVisible() || viewModel_.isDrawerAnimating()) {
        return;  // the next show or drawer change uses it
    }
    const std::optional<QRectF> screen = panelScreen();
    const QSizeF target = QuickBarLayout::targetSize(
        viewModel_.activeDrawer(), viewModel_.drawerHeight(), collapsedSize_, screen);
    viewModel_.setVisualSize(target);
    setPanelFrame(QuickBarLayout::frameKeepingTop(QRectF(panel_->geometry()), target, screen));
}

void FloatingQuickBarController::windowDidResignKey() {
    cancelFocusLoss();
    const quint64 token = visibilityToken_;
    QPointer<FloatingQuickBarController> self(this);
    auto check = [self, token] {
        if (!self) {
            return;
        }
        self->focusLossTask_.reset();
        // All three are looked at again, because the bar may have been hidden, shown anew or given
        // the focus back since it was lost.
        if (self->visibilityToken_ == token && self->isPanelVisible() && !self->isKey()) {
            self->hide(true);
        }
    };
    // One turn of the event loop first, so that work already queued (a
    // drawer change that takes the focus back) runs before the check.
    focusLossTask_ = environment_.scheduler->callAfter(std::chrono::milliseconds(0), [self, check] {
        if (!self) {
            return;
        }
        if (self->viewModel_.isDrawerAnimating()) {
            // While a drawer moves, the focus gets kFocusLossGrace to return before the check. The
            // second task takes the same member as the first, so cancelFocusLoss() stops whichever
            // of them is waiting.
            self->focusLossTask_ = self->environment_.scheduler->callAfter(kFocusLossGrace, check);
            return;
        }
        check();
    });
}

void FloatingQuickBarController::installMonitors() {
    // show() may run on a bar that is already up; removing first keeps the monitor's start() and
    // stop() in pairs.
    removeMonitors();
    qApp->installEventFilter(this);
    if (environment_.inputMonitor) {
        environment_.inputMonitor->start();
    }
    monitorsInstalled_ = true;
}

void FloatingQuickBarController::removeMonitors() {
    // Makes repeated calls harmless, as when the destructor runs after a hide().
    if (!monitorsInstalled_) {
        return;
    }
    qApp->removeEventFilter(this);
    if (environment_.inputMonitor) {
        environment_.inputMonitor->stop();
    }
    monitorsInstalled_ = false;
}

bool FloatingQuickBarController::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Qt offers a key as ShortcutOverride before it looks for shortcuts. Accepting that event
    // keeps a shortcut from firing and lets the key come as a KeyPress, and only the KeyPress
    // performs the action, so one press does not act twice.
    if ((type == QEvent::KeyPress || type == QEvent::ShortcutOverride) && isPanelVisible()) {
        auto* key = static_cast<QKeyEvent*>(event);
        const Action action = quickbarkeys::actionFor(keyState(), key->key(), key->modifiers());
        if (action != Action::pass) {
            // Taken before any widget or shortcut sees it.
            event->accept();
            if (type == QEvent::KeyPress) {
                perform(action);
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// The same lookup as in eventFilter(), for a key handed in directly. False means that the key was
// left alone, because the bar is hidden or the key has no action in the present state.
bool FloatingQuickBarController::handleKey(int key, Qt::KeyboardModifiers modifiers) {
    if (!isPanelVisible()) {
        return false;
    }
    const Action action = quickbarkeys::actionFor(keyState(), key, modifiers);
    if (action == Action::pass) {
        return false;
    }
    perform(action);
    return true;
}

quickbarkeys::State FloatingQuickBarController::keyState() const {
    // The last value says whether the gallery holds anything. The state is put together anew for
    // each key, so the lookup sees the drawer and focus as they are now.
    return {viewModel_.activeDrawer(), viewModel_.focusedItem(), !galleryStore_->items().isEmpty()};
}

void FloatingQuickBarController::onGlobalButton(int button) {
    // The wheel's notches (4 to 7) and the middle button never dismiss.
    if (button != 1 && button != 3) {
        return;
    }
    QPointer<FloatingQuickBarController> self(this);
    // The check runs in a later turn of the event loop, so visibility, pointer and windows are
    // read afresh there. Without a pointer location from the environment, a press never dismisses
    // the bar.
    environment_.scheduler->callAfter(std::chrono::milliseconds(0), [self] {
        if (!self || !self->isPanelVisible() || !self->environment_.pointerLocation) {
            return;
        }
        const QPoint point = self->environment_.pointerLocation().toPoint();
        // A press in the panel or in another of the application's windows
        // (the preview, the settings) is not a click elsewhere.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // The frame geometry includes title bar and borders, so taking hold of the settings
            // window by its title does not hide the bar.
            if (window->isVisible() && window->frameGeometry().contains(point)) {
                return;
            }
        }
        self->hide(true);
    });
}

void FloatingQuickBarController::onGlobalKey(int key, Qt::KeyboardModifiers modifiers) {
    // Keys typed into the application's own windows arrive through the event
    // filter; these are the ones other applications receive.
    if (QGuiApplication::focusWindow() != nullptr) {
        return;
    }
    QPointer<FloatingQuickBarController> self(this);
    environment_.scheduler->callAfter(std::chrono::milliseconds(0), [self, key, modifiers] {
        if (!self || !self->isPanelVisible()) {
            return;
        }
        // A lookup of its own, apart from the one for the application's own keys, because these
        // were typed while another application had the focus.
        const Action action = quickbarkeys::globalActionFor(self->keyState(), key, modifiers);
        if (action != Action::pass) {
            self->perform(action);
        }
    });
}

// The three ways a key can arrive, through eventFilter(), handleKey() and onGlobalKey(), meet
// here, so an action behaves the same whichever way it came.
void FloatingQuickBarController::perform(Action action) {
    switch (action) {
        case Action::pass:
            break;
        case Action::hide:
            hide(true);
            break;
        case Action::closeDrawer:
            setActiveDrawer(std::nullopt, true);
            break;
        case Action::openSettings:
            // Does not hide the bar itself, unlike the actions that start a capture.
            Q_EMIT settingsRequested();
            break;
        case Action::activateFocusedItem:
            activateFocusedQuickBarItem();
            break;
        case Action::focusNext:
            moveQuickBarFocus(1);
            break;
        case Action::focusPrevious:
            moveQuickBarFocus(-1);
            break;
        case Action::openBackgroundDrawer:
            setActiveDrawer(QuickBarDrawer::background, true);
            break;
        case Action::openGalleryDrawer:
            setActiveDrawer(QuickBarDrawer::gallery, true);
            break;
        case Action::activateFocusedBackground:
            activateFocusedBackgroundItem();
            break;
        case Action::backgroundUp:
            navigateBackgroundGrid(GridNavigationDirection::up);
            break;
        case Action::backgroundDown:
            navigateBackgroundGrid(GridNavigationDirection::down);
            break;
        case Action::backgroundLeft:
            navigateBackgroundGrid(GridNavigationDirection::left);
            break;
        case Action::backgroundRight:
            navigateBackgroundGrid(GridNavigationDirection::right);
            break;
        case Action::galleryUp:
            galleryStore_->navigate(GridNavigationDirection::up);
            break;
        case Action::galleryDown:
            galleryStore_->navigate(GridNavigationDirection::down);
            break;
        case Action::galleryLeft:
            galleryStore_->navigate(GridNavigationDirection::left);
            break;
        case Action::galleryRight:
            galleryStore_->navigate(GridNavigationDirection::right);
            break;
        case Action::galleryCopy: {
            // The bar hides only when the store calls back, and the controller may be gone by
            // then, hence the QPointer instead of a bare `this`.
            QPointer<FloatingQuickBarController> self(this);
            galleryStore_->copySelected([self] {
                if (self) {
                    self->hide(true);
                }
            });
            break;
        }
        case Action::galleryPreview:
            previewSelectedScreenshot();
            break;
        case Action::galleryReveal:
            galleryStore_->revealSelectedInFileManager();
            break;
        case Action::galleryTrash:
            galleryStore_->trashSelected();
            break;
    }
}

void FloatingQuickBarController::previewSelectedScreenshot() {
    // Read before hide(), which ends the gallery's work and resets the drawer; the path is still
    // needed for the signal afterwards.
    const auto item = galleryStore_->selectedItem();
    if (!item) {
        return;
    }
    hide(false);
    Q_EMIT savedScreenshotOpenRequested(QFile::decodeName(item->path), false);
}

void FloatingQuickBarController::moveQuickBarFocus(int step) {
    viewModel_.setFocusedItem(quickbaritems::moved(
        viewModel_.focusedItem(), quickbaritems::orderedItems(preferences_), step));
}

void FloatingQuickBarController::activateFocusedQuickBarItem() {
    const QList<QuickBarItem> items = quickbaritems::orderedItems(preferences_);
    std::optional<QuickBarItem> item = viewModel_.focusedItem();
    // The focus can be empty or rest on a control that the settings no longer list. The first
    // control then takes the focus and is activated by the same key press.
    if (!item || !items.contains(*item)) {
        if (items.isEmpty()) {
            return;
        }
        item = items.first();
        viewModel_.setFocusedItem(item);
    }
    switch (*item) {
        case QuickBarItem::captureWindow:
            // Hidden without a fade before the signal goes out, so that the bar is not still
            // fading when the capture begins.
            hide(false);
            Q_EMIT captureRequested(CaptureMode::window);
            break;
        case QuickBarItem::captureRegion:
            hide(false);
            Q_EMIT captureRequested(CaptureMode::region);
            break;
        case QuickBarItem::captureRepeatRegion:
            hide(false);
            Q_EMIT repeatRegionRequested();
            break;
        case QuickBarItem::captureScroll:
            hide(false);
            Q_EMIT scrollCaptureRequested();
            break;
        case QuickBarItem::backgroundPicker:
            toggleDrawer(QuickBarDrawer::background);
            break;
        case QuickBarItem::fusionToggle:
            preferences_.setUseRealBackdropFusion(!preferences_.useRealBackdropFusion());
            break;
        case QuickBarItem::gallery:
            toggleDrawer(QuickBarDrawer::gallery);
            break;
        case QuickBarItem::settings:
            Q_EMIT settingsRequested();
            break;
    }
}

void FloatingQuickBarController::navigateBackgroundGrid(GridNavigationDirection direction) {
    const QList<BackgroundChoiceItem> choices = BackgroundChoiceItem::allItems(preferences_);
    if (choices.isEmpty()) {
        return;
    }
    const std::optional<BackgroundChoiceItem> current =
        viewModel_.backgroundFocusedItem() ? viewModel_.backgroundFocusedItem()
                                           : BackgroundChoiceItem::currentSelection(preferences_);
    // indexOf() gives -1 for a highlighted picture that has since been removed, and the maximum
    // turns that into 0, the card for no background. An empty `current` starts there as well.
    const int c = current ? std::max(0, static_cast<int>(choices.indexOf(*current))) : 0;
    const int target = gridNavigationTarget(c, static_cast<int>(choices.size()),
                                            viewModel_.backgroundGridColumnCount(), direction);
    // Moves the highlight only; the settings change when activateFocusedBackgroundItem() applies
    // it.
    viewModel_.setBackgroundFocusedItem(choices[target]);
    viewModel_.raiseBackgroundNavNonce();
}

void FloatingQuickBarController::activateFocusedBackgroundItem() {
    const auto focused = viewModel_.backgroundFocusedItem();
    // The list is built again because the highlighted picture may have left the library since; an
    // item no longer offered is not applied.
    if (!focused || !BackgroundChoiceItem::allItems(preferences_).contains(*focused)) {
        return;
    }
    focused->apply(preferences_);
}

}  // namespace klipta
