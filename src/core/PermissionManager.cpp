#include "core/PermissionManager.h"

#include <optional>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>

#include "core/FutureContinuation.h"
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

// Whether switching assistive technologies on can help: only where XTest
// can drive the input of this session.
bool mayEnableAtSpi(const PermissionFacts& facts) {
    return facts.displayServer == DisplayServer::X11 && facts.xtest;
}

// A promise whose future the caller gets, ended with `value` later.
template <typename T>
std::shared_ptr<QPromise<T>> startedPromise() {
    auto promise = std::make_shared<QPromise<T>>();
    promise->start();
    return promise;
}

template <typename T>
void fulfil(QPromise<T>& promise, T value) {
    promise.addResult(std::move(value));
    promise.finish();
}

// A request's answer: publishing it also ends the future with it.
struct RequestAnswer {
    QFuture<bool> future;
    std::function<void(bool)> publish;
};

template <typename Publish>
RequestAnswer answerPublishedBy(Publish publishGrant) {
    auto answer = startedPromise<bool>();
    return {answer->future(), [answer, publishGrant](bool granted) {
                publishGrant(granted);
                fulfil(*answer, granted);
            }};
}

}  // namespace

PermissionGrants PermissionManager::readGrants(PermissionProbes& probes) {
    return {screenRecordingOf(probes), accessibilityOf(probes)};
}

PermissionGrants PermissionManager::grantsOf(const PermissionFacts& facts) {
    const bool x11 = facts.displayServer == DisplayServer::X11;
    return {x11 && facts.rootReadable, x11 && facts.xtest && facts.atSpi == AtSpiState::enabled};
}

void PermissionManager::publishScreenRecording(bool granted) {
    screenRecordingGranted_ = granted;
    Q_EMIT screenRecordingGrantedChanged(granted);
}

void PermissionManager::publishAccessibility(bool granted) {
    accessibilityGranted_ = granted;
    Q_EMIT accessibilityGrantedChanged(granted);
}

QFuture<PermissionGrants> PermissionManager::refresh() {
    if (!reading_) {
        reading_ = startedPromise<PermissionGrants>();
        const QFuture<PermissionGrants> future = reading_->future();
        startReading();
        return future;
    }
    // The reading under way may have asked the session before the caller's
    // reason to look again (a grant just given): one more follows it, for
    // everyone who asks meanwhile.
    if (!nextReading_) {
        nextReading_ = startedPromise<PermissionGrants>();
    }
    return nextReading_->future();
}

void PermissionManager::startReading() {
    futures::whenReady(this, env_.probes->readFactsAsync(),
                       [this](QFuture<PermissionFacts> facts) { readingArrived(facts); });
}

void PermissionManager::readingArrived(const QFuture<PermissionFacts>& facts) {
    const Reading answered = std::move(reading_);
    reading_.reset();
    // A reading that ended without facts (the probes went away) changes
    // nothing; its waiters get the record as it stands.
    if (facts.resultCount() > 0) {
        apply(grantsOf(facts.result()));
    }
    fulfil(*answered, PermissionGrants{screenRecordingGranted_, accessibilityGranted_});
    if (!reading_ && nextReading_) {
        reading_ = std::move(nextReading_);
        nextReading_.reset();
        startReading();
    }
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
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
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

QFuture<bool> PermissionManager::requestScreenRecording() {
    const RequestAnswer answer =
        answerPublishedBy([this](bool granted) { publishScreenRecording(granted); });
    const auto& publish = answer.publish;
    futures::whenReady(
        this, env_.probes->readFactsAsync(), [this, publish](QFuture<PermissionFacts> first) {
            if (first.resultCount() > 0 && grantsOf(first.result()).screenRecording) {
                publish(true);
                return;
            }
            setHasRequestedScreenRecording(true);
            // Nothing to prompt for on X11: the request is a second look.
            futures::whenReady(
                this, env_.probes->readFactsAsync(), [publish](QFuture<PermissionFacts> second) {
                    publish(second.resultCount() > 0 && grantsOf(second.result()).screenRecording);
                });
        });
    return answer.future;
}

QFuture<bool> PermissionManager::requestAccessibility() {
    const RequestAnswer answer =
        answerPublishedBy([this](bool granted) { publishAccessibility(granted); });
    const auto& publish = answer.publish;
    futures::whenReady(
        this, env_.probes->readFactsAsync(), [this, publish](QFuture<PermissionFacts> read) {
            const std::optional<PermissionFacts> facts =
                read.resultCount() > 0 ? std::optional(read.result()) : std::nullopt;
            if (facts && grantsOf(*facts).accessibility) {
                publish(true);
                return;
            }
            setHasRequestedAccessibility(true);
            // Switching assistive technologies on helps only where XTest can
            // drive the input; elsewhere the session is left as it is.
            if (!facts || !mayEnableAtSpi(*facts)) {
                publish(false);
                return;
            }
            futures::whenReady(
                this, env_.probes->enableAtSpiAsync(), [publish](QFuture<AtSpiState> state) {
                    publish(state.resultCount() > 0 && state.result() == AtSpiState::enabled);
                });
        });
    return answer.future;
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
