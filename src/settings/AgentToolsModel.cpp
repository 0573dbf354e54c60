/*
 * Keeps the state behind the agent tools settings and updates it from work done on the thread
 * pool. An operation copies what its worker needs, and the result comes back to set fields and
 * emit changed(). installing_ and clearing_ turn away overlapping requests, while countGeneration_
 * settles which of several overlapping counts may be shown. Counting, trashing and opening go
 * through the Services functions, which systemServices fills with real ones. The free functions at
 * the top only turn a status or a path into something to show.
 */
#include "settings/AgentToolsModel.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QtConcurrent>

#include "core/FutureContinuation.h"
#include "quickbar/SavedScreenshotScanner.h"

namespace klipta {

namespace {

const QString kAgentCapturePrefix = QStringLiteral("Klipta-");

}  // namespace

namespace agenttools {

AgentInstallPhase installPhase(const AgentToolInstallStatus& status) {
    if (!status.cliInstalled || !status.skillInstalled) {
        return AgentInstallPhase::notInstalled;
    }
    // The up-to-date flags matter only with a complete bundle; without one, a stale copy is still
    // reported as installed, as no install could refresh it.
    if (bundleComplete(status) && !(status.cliUpToDate && status.skillUpToDate)) {
        return AgentInstallPhase::updateAvailable;
    }
    return AgentInstallPhase::installed;
}

bool bundleComplete(const AgentToolInstallStatus& status) {
    return status.bundledCLIAvailable && status.bundledSkillAvailable;
}

QString installButtonTitle(AgentInstallPhase phase, bool installing) {
    if (installing) {
        return QStringLiteral("安装中…");
    }
    switch (phase) {
        case AgentInstallPhase::notInstalled:
            return QStringLiteral("安装");
        case AgentInstallPhase::updateAvailable:
            return QStringLiteral("更新安装");
        case AgentInstallPhase::installed:
            break;
    }
    return QStringLiteral("重新安装");
}

bool installButtonProminent(const AgentToolInstallStatus& status) {
    // An outdated copy with a complete bundle is prominent; a missing tool with an incomplete
    // bundle is not, although its phase is notInstalled.
    return bundleComplete(status) && installPhase(status) != AgentInstallPhase::installed;
}

bool installButtonEnabled(const AgentToolInstallStatus& status, bool installing) {
    return bundleComplete(status) && !installing;
}

QString installBadgeText(AgentInstallPhase phase) {
    switch (phase) {
        case AgentInstallPhase::notInstalled:
            return QStringLiteral("未安装");
        case AgentInstallPhase::updateAvailable:
            return QStringLiteral("可更新");
        case AgentInstallPhase::installed:
            break;
    }
    return QStringLiteral("已安装");
}

// Compares against the cleaned home, so a trailing slash there makes no difference; the path
// itself is not cleaned. With home "/home/u/", "/home/u/Pictures" becomes "~/Pictures".
QString abbreviatedPath(const QString& path, const QString& home) {
    const QString cleanHome = QDir::cleanPath(home);
    // An empty home would leave "/" as the prefix below and turn "/etc/x" into "~/etc/x"; a root
    // home would turn "/" into "~".
    if (cleanHome.isEmpty() || cleanHome == QLatin1String("/")) {
        return path;
    }
    if (path == cleanHome) {
        return QStringLiteral("~");
    }
    // The added slash keeps siblings apart: "/home/u2/a" does not start with "/home/u/" and is
    // returned whole.
    if (path.startsWith(cleanHome + QLatin1Char('/'))) {
        return QLatin1Char('~') + path.mid(cleanHome.size());
    }
    return path;
}

}  // namespace agenttools

AgentToolsModel::Services AgentToolsModel::systemServices(AgentToolInstaller installer,
                                                          std::function<QString()> agentFolder) {
    // The values follow the field order of Services; the three empty functions are filled in
    // below.
    Services services{std::move(installer), std::move(agentFolder), {}, {}, {}};
    services.countScreenshots = [](const QString& folder) {
        return int(SavedScreenshotScanner::scan(folder, kAgentCapturePrefix).size());
    };
    services.trashScreenshots = [](const QString& folder) {
        for (const SavedScreenshotItem& item :
             SavedScreenshotScanner::scan(folder, kAgentCapturePrefix)) {
            // A file that cannot be moved stays and is counted below.
            QFile::moveToTrash(item.path);
        }
        // A second scan gives the result: with five captures of which two cannot be moved it
        // returns 2, plus any capture written in between.
        return int(SavedScreenshotScanner::scan(folder, kAgentCapturePrefix).size());
    };
    services.openFolder = [](const QString& folder) {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    };
    return services;
}

// The status is read through services_, as the parameter has been moved from by then; this relies
// on services_ being declared before status_. The read runs on the constructing thread.
AgentToolsModel::AgentToolsModel(Services services, QObject* parent)
    : QObject(parent), services_(std::move(services)), status_(services_.installer.status()) {
}

QString AgentToolsModel::agentFolder() const {
    return services_.agentFolder ? services_.agentFolder() : QString();
}

// Reads on the caller's thread; a repeated read that finds nothing new stays silent.
void AgentToolsModel::refreshInstallStatus() {
    const AgentToolInstallStatus status = services_.installer.status();
    if (status != status_) {
        status_ = status;
        Q_EMIT changed();
    }
}

void AgentToolsModel::install() {
    if (installing_) {
        return;
    }
    // Set before the worker starts, so a second call returns above until the result handler clears
    // it.
    installing_ = true;
    feedback_.reset();
    Q_EMIT changed();
    // The worker owns its copy of the installer and hands back the status or
    // the installer's text.
    struct Outcome {
        std::optional<AgentToolInstallStatus> status;
        QString error;
    };
    const AgentToolInstaller installer = services_.installer;
    futures::onFinished(
        this, QtConcurrent::run([installer]() -> Outcome {
            try {
                return {installer.install(), {}};
            } catch (const AgentToolInstallerError& error) {
                // The missing status is what tells the handler below that the install failed.
                return {std::nullopt, error.errorDescription()};
            } catch (const std::exception& error) {
                return {std::nullopt,
                        AgentToolInstallerError::installationFailed(QString::fromUtf8(error.what()))
                            .errorDescription()};
            }
        }),
        [this](const Outcome& outcome) {
            if (outcome.status) {
                status_ = *outcome.status;
                feedback_ = Feedback{QStringLiteral("已安装 CLI 与 Skill 到本机路径。"), false};
            } else {
                // Whatever was copied before the failure shows.
                status_ = services_.installer.status();
                feedback_ = Feedback{outcome.error, true};
            }
            // Cleared before the signal, so that a slot asking isInstalling() already sees the
            // end.
            installing_ = false;
            Q_EMIT changed();
        });
}

void AgentToolsModel::refreshScreenshotCount() {
    // On a new model two requests carry 1 and 2; should the first land last, 1 no longer matches
    // the counter and its value is dropped.
    const quint64 generation = ++countGeneration_;
    const QString folder = agentFolder();
    // Function and folder are copied, so the worker does not touch the model. The function must be
    // set: unlike agentFolder and openFolder, it is not checked for being empty.
    auto count = services_.countScreenshots;
    futures::onFinished(this, QtConcurrent::run([count, folder] { return count(folder); }),
                        [this, generation](int value) {
                            if (generation != countGeneration_ || value == count_) {
                                return;
                            }
                            count_ = value;
                            Q_EMIT changed();
                        });
}

void AgentToolsModel::clearScreenshots() {
    if (clearing_) {
        return;
    }
    clearing_ = true;
    Q_EMIT changed();
    const QString folder = agentFolder();
    auto trash = services_.trashScreenshots;
    futures::whenFinished(this, QtConcurrent::run([trash, folder] { return trash(folder); }),
                          [this](QFuture<int> done) {
                              const auto outcome = futures::outcomeOf(done);
                              // What the clear saw last is newer than any
                              // count still running.
                              ++countGeneration_;
                              // Without a value the old count stays, but clearing_ is still reset
                              // below, so another clear can start.
                              if (outcome.value) {
                                  count_ = *outcome.value;
                              }
                              clearing_ = false;
                              Q_EMIT changed();
                          });
}

void AgentToolsModel::openAgentFolder() {
    const QString folder = agentFolder();
    // An unset folder function also ends here, since agentFolder() then returns an empty string.
    if (folder.isEmpty()) {
        return;
    }
    QDir().mkpath(folder);
    if (services_.openFolder) {
        services_.openFolder(folder);
    }
}

}  // namespace klipta
