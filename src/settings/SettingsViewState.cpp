#include "settings/SettingsViewState.h"

#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "quickbar/SavedScreenshotScanner.h"

namespace klipta {

SettingsViewState::SettingsViewState(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)) {
    refreshLoginStatus();
    refreshAgentInstallStatus();
}

void SettingsViewState::setLoginStatus(AutostartStatus status) {
    assign(loginStatus_, status);
}
void SettingsViewState::setLoginError(const QString& text) {
    assign(loginError_, text);
}
void SettingsViewState::setImageError(const QString& text) {
    assign(imageError_, text);
}
void SettingsViewState::setDraggingImageID(std::optional<QUuid> id) {
    assign(draggingImageID_, id);
}
void SettingsViewState::setHoveredImageID(std::optional<QUuid> id) {
    assign(hoveredImageID_, id);
}
void SettingsViewState::setShowDiagnostics(bool show) {
    assign(showDiagnostics_, show);
}
void SettingsViewState::setAgentInstallStatus(const AgentToolInstallStatus& status) {
    ++installStatusGeneration_;
    assign(agentInstallStatus_, status);
}
void SettingsViewState::setAgentInstallFeedback(std::optional<std::pair<QString, bool>> feedback) {
    assign(agentInstallFeedback_, std::move(feedback));
}
void SettingsViewState::setInstallingAgentTools(bool installing) {
    assign(isInstallingAgentTools_, installing);
}
void SettingsViewState::setAgentScreenshotCount(int count) {
    assign(agentScreenshotCount_, count);
}
void SettingsViewState::setClearingAgentScreenshots(bool clearing) {
    assign(isClearingAgentScreenshots_, clearing);
}

void SettingsViewState::refreshLoginStatus() {
    setLoginStatus(services_.autostartEntry != nullptr ? services_.autostartEntry->status()
                                                       : AutostartStatus::notFound);
}

void SettingsViewState::refreshAgentInstallStatus() {
    if (!services_.agentInstallStatus) {
        return;
    }
    const quint64 generation = ++installStatusGeneration_;
    futures::onFinished(this, pools::io().run(services_.agentInstallStatus),
                        [this, generation](const AgentToolInstallStatus& status) {
                            if (generation == installStatusGeneration_) {
                                assign(agentInstallStatus_, status);
                            }
                        });
}

void SettingsViewState::refreshAgentScreenshotCount() {
    if (!services_.agentScreenshotFolder) {
        return;
    }
    const QString folder = services_.agentScreenshotFolder();
    const quint64 generation = ++countGeneration_;
    std::function<int(const QString&)> counter = services_.countScreenshots;
    if (!counter) {
        counter = [](const QString& path) {
            return static_cast<int>(
                SavedScreenshotScanner::scan(path, QStringLiteral("Klipta-")).size());
        };
    }
    QFuture<int> count = pools::io().run([folder, counter] { return counter(folder); });
    futures::onFinished(this, count, [this, generation](int value) {
        if (generation == countGeneration_) {
            setAgentScreenshotCount(value);
        }
    });
}

void SettingsViewState::finishClearingAgentScreenshots(int remaining) {
    ++countGeneration_;
    setAgentScreenshotCount(remaining);
    setClearingAgentScreenshots(false);
}

}  // namespace klipta
