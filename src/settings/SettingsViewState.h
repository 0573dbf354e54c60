#pragma once

#include <functional>
#include <optional>
#include <utility>

#include <QObject>
#include <QString>
#include <QUuid>

#include "agent/AgentToolInstaller.h"
#include "settings/AutostartEntry.h"

namespace klipta {

// The transient state the settings pages share for the life of one settings
// window: it survives page switches and is never stored. Every assignment
// announces `changed()`; pages sync from it. Main thread only.
class SettingsViewState : public QObject {
    Q_OBJECT

public:
    struct Services {
        // May be null: the login toggle then reads "not found".
        AutostartEntry* autostartEntry = nullptr;
        // Reads the agent tools' installation, on a worker thread (it
        // compares files); may be empty.
        std::function<AgentToolInstallStatus()> agentInstallStatus;
        // The folder agent screenshots are written to (the save folder's
        // "agents"), read when a count starts.
        std::function<QString()> agentScreenshotFolder;
        // Counts the agent screenshots in a folder on a worker thread; empty:
        // the saved-screenshot scanner's listing with the prefix "Klipta-".
        std::function<int(const QString& folder)> countScreenshots;
    };

    explicit SettingsViewState(Services services, QObject* parent = nullptr);

    AutostartStatus loginStatus() const { return loginStatus_; }
    void setLoginStatus(AutostartStatus status);
    const QString& loginError() const { return loginError_; }
    void setLoginError(const QString& text);

    const QString& imageError() const { return imageError_; }
    void setImageError(const QString& text);
    std::optional<QUuid> draggingImageID() const { return draggingImageID_; }
    void setDraggingImageID(std::optional<QUuid> id);
    std::optional<QUuid> hoveredImageID() const { return hoveredImageID_; }
    void setHoveredImageID(std::optional<QUuid> id);

    bool showDiagnostics() const { return showDiagnostics_; }
    void setShowDiagnostics(bool show);

    const AgentToolInstallStatus& agentInstallStatus() const { return agentInstallStatus_; }
    // A status set here (an install's outcome) wins over reads still running.
    void setAgentInstallStatus(const AgentToolInstallStatus& status);
    // The text and whether it is an error.
    const std::optional<std::pair<QString, bool>>& agentInstallFeedback() const {
        return agentInstallFeedback_;
    }
    void setAgentInstallFeedback(std::optional<std::pair<QString, bool>> feedback);
    bool isInstallingAgentTools() const { return isInstallingAgentTools_; }
    void setInstallingAgentTools(bool installing);
    int agentScreenshotCount() const { return agentScreenshotCount_; }
    void setAgentScreenshotCount(int count);
    bool isClearingAgentScreenshots() const { return isClearingAgentScreenshots_; }
    void setClearingAgentScreenshots(bool clearing);

    AutostartEntry* autostartEntry() const { return services_.autostartEntry; }

    // Reads the login entry's status again.
    void refreshLoginStatus();
    // Reads the agent tools' installation again, on a worker; only the
    // newest read is kept.
    void refreshAgentInstallStatus();
    // Counts the agent screenshots on a worker. Only the newest count started
    // is kept: an older one that finishes later is dropped.
    void refreshAgentScreenshotCount();
    // Ends a clear of the agent screenshots with what it counted last. A
    // count still running started before the files went, so it is dropped.
    void finishClearingAgentScreenshots(int remaining);

Q_SIGNALS:
    void changed();

private:
    template <typename T>
    void assign(T& member, T value) {
        member = std::move(value);
        Q_EMIT changed();
    }

    Services services_;
    AutostartStatus loginStatus_ = AutostartStatus::notFound;
    QString loginError_;
    QString imageError_;
    bool showDiagnostics_ = false;
    std::optional<QUuid> draggingImageID_;
    std::optional<QUuid> hoveredImageID_;
    AgentToolInstallStatus agentInstallStatus_;
    std::optional<std::pair<QString, bool>> agentInstallFeedback_;
    bool isInstallingAgentTools_ = false;
    int agentScreenshotCount_ = 0;
    bool isClearingAgentScreenshots_ = false;
    quint64 countGeneration_ = 0;
    quint64 installStatusGeneration_ = 0;
};

}  // namespace klipta
