#include "core/PermissionManager.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include "platform/ProcessWait.h"

namespace klipta {

namespace {

constexpr int kMonitorIntervalMs = 1000;

}  // namespace

PermissionManager::PermissionManager(Environment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    Q_ASSERT(env_.probes && env_.launcher);
    refresh();
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Coming back from the desktop's settings should show the new state
        // even when no window is monitoring.
        connect(app, &QGuiApplication::applicationStateChanged, this,
                [this](Qt::ApplicationState state) {
                    if (state == Qt::ApplicationActive) {
                        scheduleRefresh();
                    }
                });
    }
}

PermissionManager::~PermissionManager() = default;

void PermissionManager::setHasRequestedScreenRecording(bool requested) {
    if (hasRequestedScreenRecording_ != requested) {
        hasRequestedScreenRecording_ = requested;
        Q_EMIT hasRequestedScreenRecordingChanged(requested);
    }
}

void PermissionManager::setHasRequestedAccessibility(bool requested) {
    if (hasRequestedAccessibility_ != requested) {
        hasRequestedAccessibility_ = requested;
        Q_EMIT hasRequestedAccessibilityChanged(requested);
    }
}

namespace {

bool screenRecordingOf(PermissionProbes& probes) {
    return probes.displayServer() == DisplayServer::X11 && probes.canReadRootWindow();
}

bool accessibilityOf(PermissionProbes& probes) {
    // XTest on XWayland cannot reach the windows of a Wayland session.
    return probes.displayServer() == DisplayServer::X11 && probes.hasXTest() &&
           probes.atSpiState() == AtSpiState::enabled;
}

}  // namespace

bool PermissionManager::readScreenRecording() {
    return screenRecordingOf(*env_.probes);
}

bool PermissionManager::readAccessibility() {
    return accessibilityOf(*env_.probes);
}

PermissionGrants PermissionManager::readGrants(PermissionProbes& probes) {
    return {screenRecordingOf(probes), accessibilityOf(probes)};
}

void PermissionManager::publishScreenRecording(bool granted) {
    screenRecordingGranted_ = granted;
    Q_EMIT screenRecordingGrantedChanged(granted);
}

void PermissionManager::publishAccessibility(bool granted) {
    accessibilityGranted_ = granted;
    Q_EMIT accessibilityGrantedChanged(granted);
}

void PermissionManager::refresh() {
    apply(readGrants(*env_.probes));
}

void PermissionManager::apply(const PermissionGrants& grants) {
    if (grants.screenRecording != screenRecordingGranted_) {
        publishScreenRecording(grants.screenRecording);
    }
    if (grants.accessibility != accessibilityGranted_) {
        publishAccessibility(grants.accessibility);
    }
}

void PermissionManager::scheduleRefresh() {
    QMetaObject::invokeMethod(this, &PermissionManager::refresh, Qt::QueuedConnection);
}

QUuid PermissionManager::beginMonitoring() {
    const QUuid token = QUuid::createUuid();
    monitorTokens_.insert(token);
    refresh();
    if (monitorTimer_ == nullptr) {
        monitorTimer_ = new QTimer(this);
        monitorTimer_->setInterval(kMonitorIntervalMs);
        connect(monitorTimer_, &QTimer::timeout, this, &PermissionManager::scheduleRefresh);
        monitorTimer_->start();
    }
    return token;
}

void PermissionManager::endMonitoring(const QUuid& token) {
    monitorTokens_.remove(token);
    if (monitorTokens_.isEmpty() && monitorTimer_ != nullptr) {
        monitorTimer_->stop();
        monitorTimer_->deleteLater();
        monitorTimer_ = nullptr;
    }
}

bool PermissionManager::requestScreenRecording() {
    bool granted = readScreenRecording();
    if (!granted) {
        setHasRequestedScreenRecording(true);
        // Nothing to prompt for on X11: the request is a second look.
        granted = readScreenRecording();
    }
    publishScreenRecording(granted);
    return granted;
}

bool PermissionManager::requestAccessibility() {
    if (readAccessibility()) {
        publishAccessibility(true);
        return true;
    }
    setHasRequestedAccessibility(true);
    bool granted = false;
    // Switching assistive technologies on helps only where XTest can drive
    // the input; elsewhere the session is left as it is.
    if (env_.probes->displayServer() == DisplayServer::X11 && env_.probes->hasXTest()) {
        granted = env_.probes->enableAtSpi() == AtSpiState::enabled;
    }
    publishAccessibility(granted);
    return granted;
}

void PermissionManager::openPrivacyPane(const QString& anchor) {
    DesktopLauncher& launcher = *env_.launcher;
    const std::optional<LaunchCommand> command = privacysettings::command(
        anchor, launcher.currentDesktops(),
        [&launcher](const QString& name) { return launcher.findExecutable(name); });
    if (command) {
        launcher.startDetached(*command);
    }
}

void PermissionManager::relaunchApp() {
    if (!env_.runsFromBundle || env_.executablePath.isEmpty()) {
        return;
    }
    const LaunchCommand command{env_.executablePath,
                                {processwait::kWaitForPidOption, QString::number(env_.processId)}};
    // Quitting without a successor would leave the user with no application
    // at all, so this instance stays when the new one does not start.
    if (!env_.launcher->startDetached(command)) {
        qWarning("Relaunch failed: could not start %s", qPrintable(env_.executablePath));
        return;
    }
    if (env_.terminate) {
        QMetaObject::invokeMethod(this, env_.terminate, Qt::QueuedConnection);
    }
}

void PermissionManager::revealAppInFileManager() {
    if (!env_.executablePath.isEmpty()) {
        env_.launcher->revealInFileManager(env_.executablePath);
    }
}

}  // namespace klipta
