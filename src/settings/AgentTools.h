#pragma once

#include <optional>

#include <QFuture>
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

// What an install ended with: the installation as it then is, and the
// installer's text when it failed.
struct InstallOutcome {
    AgentToolInstallStatus status;
    std::optional<QString> error;
};

// The installation read on a worker: telling whether the copies are up to
// date compares whole files, which must never hold up the interface (a slow
// disk, a file swapped for something else).
QFuture<AgentToolInstallStatus> readStatus(AgentToolInstaller installer);
// Installs on a worker. After a failure the installation is read again
// there, so that what was copied before it shows.
QFuture<InstallOutcome> install(AgentToolInstaller installer);

}  // namespace agenttools

}  // namespace klipta
