/*
 * Builds and shows three top-level windows and ties each to a permission-monitoring session and to
 * the window lifecycle. A show method makes its window if there is none yet, starts monitoring
 * unless a token is already held, and presents the window. Ending runs through one cleanup method
 * per window, reached either from the window's close event or from a path that hides the window
 * and calls the cleanup itself. Cleanup gives the token back and resets it, so a held token also
 * marks a window as open. Captures the views ask for leave as signals, after the window concerned
 * has been closed.
 */
#include "shell/AppWindows.h"

#include <QCloseEvent>
#include <QDir>
#include <QPropertyAnimation>
#include <QScreen>
#include <QVBoxLayout>

#include "core/Animations.h"
#include "core/CapturePreferences.h"
#include "core/FutureContinuation.h"
#include "core/PermissionManager.h"
#include "core/WelcomeState.h"
#include "shell/AppWindowLifecycle.h"

namespace klipta {

namespace {

// A top-level window of the application. Closing it (not hiding it) tells
// its owner, as a window delegate's will-close would.
class ShellWindow final : public QWidget {
public:
    explicit ShellWindow(std::function<void(QWidget*)> onClose) : onClose_(std::move(onClose)) {}

    // Null: the content comes later.
    void setContent(QWidget* content) {
        if (content == nullptr) {
            return;
        }
        // A widget keeps the layout it has and refuses a second one, so the old layout goes first.
        // Deleting it leaves the laid-out widgets alive as children, which the loop below then
        // removes.
        delete layout();
        // deleteLater leaves the child list untouched during the loop, and lets old content finish
        // a signal handler that led here. The new content must not be a child of this window yet,
        // or it would be scheduled for deletion too.
        for (QObject* child : children()) {
            if (auto* widget = qobject_cast<QWidget*>(child)) {
                widget->deleteLater();
            }
        }
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        // An ignored event means the window stays open, so nothing is reported. Hiding sends no
        // close event, which is why the paths that hide a window call its cleanup themselves.
        if (event->isAccepted() && onClose_) {
            onClose_(this);
        }
    }

private:
    std::function<void(QWidget*)> onClose_;
};

}  // namespace

AppWindows::AppWindows(CapturePreferences& preferences, PermissionManager& permissions,
                       SettingsStore& defaults, BundleInfo bundle, AppWindowLifecycle& lifecycle,
                       std::unique_ptr<SettingsViewFactory> views,
                       smartselection::ModelManaging* smartModelManager, QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      permissions_(permissions),
      bundle_(std::move(bundle)),
      lifecycle_(lifecycle),
      views_(std::move(views)),
      smartModelManager_(smartModelManager),
      welcomeState_(std::make_unique<WelcomeState>(defaults)) {
    // A first showSettings without a section opens on this one.
    settingsNavigation_.setSelection(SettingsSection::general);
}

AppWindows::~AppWindows() {
    // The windows have no parent, so they are deleted here. This happens in the destructor body,
    // while the members their contents point to, such as settingsNavigation_, still exist. A
    // window already gone reads as null, and deleting null does nothing.
    delete settingsWindow_.data();
    delete welcomeWindow_.data();
    delete permissionWindow_.data();
}

QWidget* AppWindows::makeWindow(const QString& title, QSize size, std::optional<QSize> minimumSize,
                                QWidget* content) {
    // The windows die with this object, so their close reports need no guard.
    auto* window = new ShellWindow([this](QWidget* closing) { windowWillClose(closing); });
    window->setWindowTitle(title);
    window->setContent(content);
    if (minimumSize) {
        window->setMinimumSize(*minimumSize);
        window->resize(size);
    } else {
        // No minimize or maximize button, and equal minimum and maximum
        // sizes, so that the window manager offers no resizing either.
        window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                               Qt::WindowCloseButtonHint);
        window->setFixedSize(size);
    }
    QScreen* screen = activeScreen();
    window->move(screen != nullptr ? centeredOrigin(screen->availableGeometry(), size)
                                   : QPoint(0, 0));
    return window;
}

void AppWindows::presentWithFade(QWidget* window, bool center) {
    // Read before the window is presented, while it still tells whether the window was hidden. One
    // already on screen is presented again without flashing to transparent.
    const bool fade = !window->isVisible() && animations::enabled();
    if (fade) {
        window->setWindowOpacity(0.0);
    }
    lifecycle_.present(window, std::nullopt, center);
    if (fade) {
        // No start value is given, so the animation runs from the opacity at its start, the 0.0
        // set above, to 1.0 in 140 ms. It belongs to the window and so cannot outlive it.
        auto* animation = new QPropertyAnimation(window, "windowOpacity", window);
        animation->setDuration(140);
        animation->setEasingCurve(QEasingCurve::OutCubic);
        animation->setEndValue(1.0);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    }
}

// ---------------------------------------------------------------------------
// Settings

void AppWindows::showSettings(std::optional<SettingsSection> section, GlobalHotKeys* hotKeys) {
    // Without a section the selection stays as it was last left.
    if (section) {
        settingsNavigation_.setSelection(section);
    }
    // The context is filled once, when the window is made. A later call reuses that content, so
    // its hotKeys argument does not reach it, nor does an agent state set afterwards.
    if (!settingsWindow_) {
        // The window first: its content attaches its dialogs to it.
        settingsWindow_ =
            makeWindow(QStringLiteral("设置"), kSettingsSize, kSettingsMinimumSize, nullptr);
        SettingsViewContext context;
        context.preferences = &preferences_;
        context.permissions = &permissions_;
        context.hotKeys = hotKeys;
        context.navigation = &settingsNavigation_;
        context.smartModelManager = smartModelManager_;
        context.agentService = agentServiceState_;
        context.parentWindow = settingsWindow_;
        context.offersSmartSelectionTrial = true;
        context.bundledCLIPath = bundle_.helperToolPath();
        context.bundledSkillPath = bundle_.skillDocumentPath();
        context.cliDestinationPath = QDir::homePath() + QStringLiteral("/.local/bin/klipta");
        context.skillDestinationPath =
            QDir::homePath() + QStringLiteral("/.agents/skills/klipta/SKILL.md");
        SettingsWindowContent* content = views_->makeSettingsView(context);
        connect(content, &SettingsWindowContent::smartSelectionRequested, this,
                [this] { Q_EMIT captureRequested(CaptureOperationKind::smart(false)); });
        // The cast holds because settingsWindow_ is assigned from makeWindow alone, which always
        // creates a ShellWindow.
        static_cast<ShellWindow*>(settingsWindow_.data())->setContent(content);
    }
    // Showing an open window again must not begin a second session: the one token kept here could
    // end just one of them.
    if (!settingsMonitorToken_) {
        settingsMonitorToken_ = permissions_.beginMonitoring();
    }
    // Centred the first time, and again if the window would be off every screen, as after a
    // monitor is unplugged. Otherwise it stays where the user left it.
    const bool center = !hasShownSettingsOnce_ || !isWindowOnAnyVisibleScreen(settingsWindow_);
    hasShownSettingsOnce_ = true;
    presentWithFade(settingsWindow_, center);
}

// Runs for a close by the user and for closeAll. The signal goes out on every run, even when the
// window was already hidden, so receivers must bear hearing it more than once.
void AppWindows::cleanupSettingsLifecycle() {
    if (settingsWindow_) {
        lifecycle_.dismiss(settingsWindow_);
    }
    if (settingsMonitorToken_) {
        permissions_.endMonitoring(*settingsMonitorToken_);
        settingsMonitorToken_.reset();
    }
    Q_EMIT settingsClosed();
}

// ---------------------------------------------------------------------------
// Welcome

void AppWindows::showWelcome() {
    if (permissionWindow_) {
        permissionWindow_->hide();
    }
    cleanupPermissionLifecycle();
    // A restart asked for earlier did not end the process if this runs, so closing the window
    // counts as a dismissal again.
    restartingWelcome_ = false;
    welcomeState_->begin();

    if (!welcomeWindow_) {
        WelcomeWindowContent* content = views_->makeWelcomeView(&permissions_, &preferences_);
        connect(content, &WelcomeWindowContent::startRequested, this, &AppWindows::welcomeStarted);
        // The token stands for an open welcome session; a skip arriving after it ended does
        // nothing.
        connect(content, &WelcomeWindowContent::skipRequested, this, [this] {
            if (welcomeMonitorToken_) {
                closeWelcome();
            }
        });
        connect(content, &WelcomeWindowContent::restartRequested, this,
                &AppWindows::welcomeRestarted);
        welcomeWindow_ =
            makeWindow(QStringLiteral("欢迎使用 Klipta"), kWelcomeSize, std::nullopt, content);
    }
    if (!welcomeMonitorToken_) {
        welcomeMonitorToken_ = permissions_.beginMonitoring();
    }
    lifecycle_.present(welcomeWindow_, std::nullopt, true);
}

// Screen capture is all a first capture needs; accessibility is not asked for.
void AppWindows::welcomeStarted() {
    // Decided on a fresh reading, waited for without blocking the window.
    futures::whenReady(this, permissions_.refresh(),
                       [this](const QFuture<PermissionGrants>&) { welcomeStartChecked(); });
}

void AppWindows::welcomeStartChecked() {
    // Without the grant the window stays open and the progress unchanged, so the user can grant it
    // and press start again.
    if (!permissions_.screenRecordingGranted()) {
        return;
    }
    // Recorded before closeWelcome, whose cleanup calls dismiss() on the same state.
    welcomeState_->setProgress(WelcomeState::Progress::completed);
    lifecycle_.clearReturnApplication();
    // The window may have been closed while the refresh was awaited. Then just the closing is
    // skipped; the capture is still requested.
    if (welcomeMonitorToken_) {
        closeWelcome();
    }
    Q_EMIT captureRequested(CaptureOperationKind::region());
}

void AppWindows::welcomeRestarted() {
    if (!bundle_.isBundle()) {
        return;
    }
    // Set before the relaunch: if the window closes on the way out, cleanup skips dismiss() and
    // the progress set below stays in place for the next run.
    restartingWelcome_ = true;
    welcomeState_->setProgress(WelcomeState::Progress::inProgress);
    permissions_.relaunchApp();
}

void AppWindows::closeWelcome() {
    if (welcomeWindow_) {
        welcomeWindow_->hide();
    }
    cleanupWelcomeLifecycle();
}

void AppWindows::cleanupWelcomeLifecycle() {
    // Closing counts as a dismissal unless the application is restarting from this window or
    // terminating.
    if (!restartingWelcome_ && !isTerminating_) {
        welcomeState_->dismiss();
    }
    if (welcomeWindow_) {
        lifecycle_.dismiss(welcomeWindow_);
    }
    if (welcomeMonitorToken_) {
        permissions_.endMonitoring(*welcomeMonitorToken_);
        welcomeMonitorToken_.reset();
    }
}

// ---------------------------------------------------------------------------
// Permission guide

void AppWindows::showPermissionGuide(PermissionGuideReason reason,
                                     std::optional<CaptureOperationKind> pendingKind) {
    if (welcomeMonitorToken_) {
        closeWelcome();
    }

    // A pending region capture, for example, gets the fallback button; a scrolling capture, or a
    // guide opened with no capture pending, does not.
    const bool offersFallback = pendingKind && !pendingKind->isScrolling();
    // Made anew on each call, unlike the settings and welcome contents, because the reason and the
    // pending capture are bound into it. The connections below go when the replaced content is
    // deleted.
    PermissionGuideWindowContent* content =
        views_->makePermissionGuideView(&permissions_, reason, offersFallback);
    if (offersFallback) {
        // A copy is changed, so that continuing still requests the capture with its own background
        // setting.
        CaptureOperationKind fallback = *pendingKind;
        fallback.forceNoBackground = true;
        connect(content, &PermissionGuideWindowContent::fallbackRequested, this,
                [this, fallback] { guideFallback(fallback); });
    }
    connect(content, &PermissionGuideWindowContent::continueRequested, this,
            [this, pendingKind] { guideContinued(pendingKind); });
    connect(content, &PermissionGuideWindowContent::dismissRequested, this,
            &AppWindows::closePermissionGuide);
    if (!permissionWindow_) {
        permissionWindow_ = makeWindow(QStringLiteral("Klipta 权限引导"), kPermissionGuideSize,
                                       std::nullopt, content);
    } else {
        static_cast<ShellWindow*>(permissionWindow_.data())->setContent(content);
        permissionWindow_->resize(kPermissionGuideSize);
    }
    if (!permissionMonitorToken_) {
        permissionMonitorToken_ = permissions_.beginMonitoring();
    }
    presentWithFade(permissionWindow_, true);
}

void AppWindows::guideFallback(CaptureOperationKind fallback) {
    lifecycle_.clearReturnApplication();
    closePermissionGuide();
    Q_EMIT captureRequested(fallback);
}

void AppWindows::guideContinued(std::optional<CaptureOperationKind> pendingKind) {
    // The return application is cleared just when a capture follows, and before closing, since
    // closing dismisses the window through the lifecycle. Without a pending capture it is left
    // alone.
    if (pendingKind) {
        lifecycle_.clearReturnApplication();
    }
    closePermissionGuide();
    if (pendingKind) {
        Q_EMIT captureRequested(*pendingKind);
    }
}

void AppWindows::closePermissionGuide() {
    if (permissionWindow_) {
        permissionWindow_->hide();
    }
    cleanupPermissionLifecycle();
}

void AppWindows::cleanupPermissionLifecycle() {
    if (permissionWindow_) {
        lifecycle_.dismiss(permissionWindow_);
    }
    if (permissionMonitorToken_) {
        permissions_.endMonitoring(*permissionMonitorToken_);
        permissionMonitorToken_.reset();
    }
}

// ---------------------------------------------------------------------------
// Closing

void AppWindows::closeAll() {
    if (settingsWindow_) {
        settingsWindow_->hide();
        cleanupSettingsLifecycle();
    }
    // Tested by token rather than by window: the window is kept after closing, and cleaning up a
    // closed one would call dismiss() on the welcome state again.
    if (welcomeMonitorToken_) {
        closeWelcome();
    }
    if (permissionWindow_) {
        closePermissionGuide();
    }
}

void AppWindows::windowWillClose(QWidget* window) {
    if (window == nullptr) {
        return;
    }
    // The closing window is not deleted, so these pointers stay set and the next show reuses it.
    if (window == settingsWindow_) {
        cleanupSettingsLifecycle();
    } else if (window == permissionWindow_) {
        cleanupPermissionLifecycle();
    } else if (window == welcomeWindow_) {
        cleanupWelcomeLifecycle();
    }
}

}  // namespace klipta
