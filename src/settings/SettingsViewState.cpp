/*
 * Holds the values the settings pages share and refreshes them from the login entry and the agent
 * tools. Setters store and emit `changed()` even when the value is the same. The login status is
 * read within the call, while the installation and the screenshot count are read on the I/O pool
 * and come back through a continuation. Each of those two reads has its own generation counter,
 * which decides whether a result still counts when it arrives.
 */
#include "settings/SettingsViewState.h"

#include "core/FutureContinuation.h"
#include "platform/Concurrency.h"
#include "quickbar/SavedScreenshotScanner.h"

namespace klipta {

int AgentSettingsReader::countScreenshots(const QString& folder) const {
    return static_cast<int>(SavedScreenshotScanner::scan(folder, QStringLiteral("Klipta-")).size());
}

SettingsViewState::SettingsViewState(AutostartEntry* autostartEntry,
                                     std::shared_ptr<const AgentSettingsReader> agents,
                                     QObject* parent)
    : QObject(parent), autostartEntry_(autostartEntry), agents_(std::move(agents)) {
    // The login status is known when the constructor returns, but the installation keeps its
    // default until the worker reports. The count is not started here.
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
    // Makes running reads stale: one started as generation 3 finds 4 on return and is dropped.
    ++installStatusGeneration_;
    assign(agentInstallStatus_, status);
}
void SettingsViewState::setAgentInstallFeedback(std::optional<std::pair<QString, bool>> feedback) {
    assign(agentInstallFeedback_, std::move(feedback));
}
void SettingsViewState::setInstallingAgentTools(bool installing) {
    assign(isInstallingAgentTools_, installing);
}
// Unlike the installation setter, this leaves the generation alone, so a count still running can
// replace the value.
void SettingsViewState::setAgentScreenshotCount(int count) {
    assign(agentScreenshotCount_, count);
}
void SettingsViewState::setClearingAgentScreenshots(bool clearing) {
    assign(isClearingAgentScreenshots_, clearing);
}

void SettingsViewState::refreshLoginStatus() {
    setLoginStatus(autostartEntry_ != nullptr ? autostartEntry_->status()
                                              : AutostartStatus::notFound);
}

void SettingsViewState::refreshAgentInstallStatus() {
    if (!agents_) {
        return;
    }
    const quint64 generation = ++installStatusGeneration_;
    // The job captures its own shared pointer to the reader and not `this`, so it touches no
    // member from the worker.
    futures::onFinished(this,
                        pools::io().run([agents = agents_] { return agents->installStatus(); }),
                        [this, generation](const AgentToolInstallStatus& status) {
                            if (generation == installStatusGeneration_) {
                                assign(agentInstallStatus_, status);
                            }
                        });
}

void SettingsViewState::refreshAgentScreenshotCount() {
    if (!agents_) {
        return;
    }
    const QString folder = agents_->screenshotFolder();
    const quint64 generation = ++countGeneration_;
    QFuture<int> count =
        pools::io().run([folder, agents = agents_] { return agents->countScreenshots(folder); });
    futures::onFinished(this, count, [this, generation](int value) {
        if (generation == countGeneration_) {
            setAgentScreenshotCount(value);
        }
    });
}

void SettingsViewState::finishClearingAgentScreenshots(int remaining) {
    // Must advance before the count is set, so that no older count passes the check. `changed()`
    // then fires twice, first with the new count while clearing still reads true.
    ++countGeneration_;
    setAgentScreenshotCount(remaining);
    setClearingAgentScreenshots(false);
}

}  // namespace klipta
