/*
 * Judges how an installation stands against the bundle, words the install button and badge from
 * that, and runs the installer on the I/O pool. The judging functions are pure and build on
 * bundleComplete and installPhase. readStatus and install each move an installer into a worker and
 * give back a future; install turns exceptions into text in its outcome.
 */
#include "settings/AgentTools.h"

#include "core/ErrorText.h"
#include "platform/Concurrency.h"

namespace klipta {

namespace agenttools {

AgentInstallPhase installPhase(const AgentToolInstallStatus& status) {
    if (!status.cliInstalled || !status.skillInstalled) {
        return AgentInstallPhase::notInstalled;
    }
    // An incomplete bundle never counts as an update: with an outdated tool but no bundled
    // document, the phase stays installed.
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

QFuture<AgentToolInstallStatus> readStatus(AgentToolInstaller installer) {
    return pools::io().run([installer = std::move(installer)] { return installer.status(); });
}

QFuture<InstallOutcome> install(AgentToolInstaller installer) {
    return pools::io().run([installer = std::move(installer)]() -> InstallOutcome {
        QString error;
        try {
            return {installer.install(), std::nullopt};
        } catch (const AgentToolInstallerError& failure) {
            // The installer's own error keeps its wording; anything else is caught below and
            // wrapped as installationFailed, so both kinds reach the caller as text.
            error = failure.errorDescription();
        } catch (...) {
            // The system's text of a failed file call: never a
            // library's own words.
            error = AgentToolInstallerError::installationFailed(
                        errortext::forUser(std::current_exception(), QStringLiteral("未知错误")))
                        .errorDescription();
        }
        // Reached only after a failure, since success returns from inside the try; the status
        // needs a fresh read because install() returned none.
        return {installer.status(), error};
    });
}

}  // namespace agenttools

}  // namespace klipta
