#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QObject>
#include <QString>
#include <QUuid>

#include "agent/AgentToolInstaller.h"
#include "settings/AutostartEntry.h"

namespace klipta {

// What the settings read of the agent tools and of the screenshots agents
// took. The installation and the count are read on worker threads, which may
// outlive the settings window: the state keeps the reader alive while they run.
class AgentSettingsReader {
public:
    virtual ~AgentSettingsReader() = default;

    // The agent tools' installation (it compares files); on a worker.
    virtual AgentToolInstallStatus installStatus() const = 0;
    // The folder agent screenshots are written to (the save folder's
    // "agents"), read on the main thread when a count starts.
    virtual QString screenshotFolder() const = 0;
    // Counts the agent screenshots in `folder`, on a worker: the
    // saved-screenshot scanner's listing with the prefix "Klipta-".
    virtual int countScreenshots(const QString& folder) const;
};

// The transient state the settings pages share for the life of one settings
// window: it survives page switches and is never stored. Every assignment
// announces `changed()`; pages sync from it. Main thread only.
class SettingsViewState : public QObject {
    Q_OBJECT

public:
    // `autostartEntry` may be null: the login toggle then reads "not found".
    // `agents` may be null: nothing is read of the agent tools.
    SettingsViewState(AutostartEntry* autostartEntry,
                      std::shared_ptr<const AgentSettingsReader> agents, QObject* parent = nullptr);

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

    AutostartEntry* autostartEntry() const { return autostartEntry_; }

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

    AutostartEntry* autostartEntry_;
    std::shared_ptr<const AgentSettingsReader> agents_;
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
