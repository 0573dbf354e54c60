#pragma once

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

}  // namespace agenttools

}  // namespace klipta
