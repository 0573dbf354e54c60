#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QString>

#include "agent/AgentToolInstaller.h"

namespace klipta {

// Where the installed tool and document stand against the bundle's copies.
enum class AgentInstallPhase { notInstalled, updateAvailable, installed };

namespace agenttools {

AgentInstallPhase installPhase(const AgentToolInstallStatus& status);
// Both the tool and the document are in the bundle, so an install can work.
bool bundleComplete(const AgentToolInstallStatus& status);
QString installButtonTitle(AgentInstallPhase phase, bool installing);
// The install button is the accent one whenever pressing it would change
// something: nothing installed yet, or an update waiting.
bool installButtonProminent(const AgentToolInstallStatus& status);
bool installButtonEnabled(const AgentToolInstallStatus& status, bool installing);
QString installBadgeText(AgentInstallPhase phase);
// A path with the home folder written "~".
QString abbreviatedPath(const QString& path, const QString& home);

}  // namespace agenttools

// The agent tools as the labs page shows them: the installer's status, the
// outcome of the last install, and the number of agent screenshots, with
// the work that changes them. It belongs to the settings window, so that
// its state outlives the pages that show it. Installing, counting and
// clearing run on the thread pool; their results come back on this object's
// thread. Counts are ordered: a count that finishes after a newer one was
// asked for, or after a clear, is dropped.
class AgentToolsModel : public QObject {
    Q_OBJECT

public:
    struct Feedback {
        QString text;
        bool isError = false;
        friend bool operator==(const Feedback&, const Feedback&) = default;
    };

    struct Services {
        AgentToolInstaller installer;
        // The folder agent captures are written to; read whenever needed, so
        // that it follows the save folder.
        std::function<QString()> agentFolder;
        // The agent screenshots in a folder; any thread.
        std::function<int(const QString& folder)> countScreenshots;
        // Moves every agent screenshot in a folder to the trash and counts
        // what is left; any thread.
        std::function<int(const QString& folder)> trashScreenshots;
        // Shows a folder in the file manager.
        std::function<void(const QString& folder)> openFolder;
    };

    // The real listing, trash and file manager around `installer`.
    static Services systemServices(AgentToolInstaller installer,
                                   std::function<QString()> agentFolder);

    explicit AgentToolsModel(Services services, QObject* parent = nullptr);

    const AgentToolInstallStatus& installStatus() const { return status_; }
    const std::optional<Feedback>& installFeedback() const { return feedback_; }
    bool isInstalling() const { return installing_; }
    int screenshotCount() const { return count_; }
    bool isClearing() const { return clearing_; }
    QString agentFolder() const;
    const AgentToolInstaller& installer() const { return services_.installer; }

    // Reads the installer's status again.
    void refreshInstallStatus();
    // Installs the tool and the document; ignored while an install runs.
    void install();
    void refreshScreenshotCount();
    // Ignored while a clear runs; no confirmation.
    void clearScreenshots();
    // Creates the folder when needed (a failure is ignored) and opens it.
    void openAgentFolder();

Q_SIGNALS:
    void changed();

private:
    Services services_;
    AgentToolInstallStatus status_;
    std::optional<Feedback> feedback_;
    bool installing_ = false;
    int count_ = 0;
    bool clearing_ = false;
    // Raised for every count asked for and at the end of every clear; a
    // result carrying an older value is stale.
    quint64 countGeneration_ = 0;
};

}  // namespace klipta
