#pragma once

#include <exception>

#include <QString>

#include "core/BundleInfo.h"

namespace klipta {

struct AgentToolInstallStatus {
    bool bundledCLIAvailable = false;
    bool bundledSkillAvailable = false;
    bool cliInstalled = false;
    bool cliUpToDate = false;
    bool skillInstalled = false;
    bool skillUpToDate = false;
    QString cliDestinationPath;
    QString skillDestinationPath;

    friend bool operator==(const AgentToolInstallStatus&, const AgentToolInstallStatus&) = default;
};

class AgentToolInstallerError : public std::exception {
public:
    enum class Kind { installationFailed, missingBundledCLI, missingBundledSkill };

    static AgentToolInstallerError installationFailed(const QString& detail);
    static AgentToolInstallerError missingBundledCLI();
    static AgentToolInstallerError missingBundledSkill();

    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    // The Chinese text shown to the user.
    QString errorDescription() const;
    const char* what() const noexcept override { return utf8_.constData(); }

    friend bool operator==(const AgentToolInstallerError& a, const AgentToolInstallerError& b) {
        return a.kind_ == b.kind_ && a.detail_ == b.detail_;
    }

private:
    AgentToolInstallerError(Kind kind, QString detail);

    Kind kind_;
    QString detail_;
    QByteArray utf8_;
};

// Copies the command-line tool and its skill document from the bundle into
// the user's home folder, and reports whether the installed copies match.
// Holds no state; install() blocks while it copies, so run it off the GUI
// thread.
class AgentToolInstaller {
public:
    AgentToolInstaller(QString bundledCLIPath, QString bundledSkillPath, QString cliDestinationPath,
                       QString skillDestinationPath);

    // The bundle's libexec/klipta/klipta and share/klipta/skills/klipta/SKILL.md,
    // to ~/.local/bin/klipta and ~/.agents/skills/klipta/SKILL.md.
    static AgentToolInstaller forBundle(const BundleInfo& bundle, const QString& homeDirectory);

    const QString& bundledCLIPath() const { return bundledCLIPath_; }
    const QString& bundledSkillPath() const { return bundledSkillPath_; }
    const QString& cliDestinationPath() const { return cliDestinationPath_; }
    const QString& skillDestinationPath() const { return skillDestinationPath_; }

    // Only reads the file system; never fails.
    AgentToolInstallStatus status() const;
    // Installs both files (tool 0755, document 0644), each replaced in one
    // step; throws AgentToolInstallerError. A tool installed before a failing
    // document copy stays installed.
    AgentToolInstallStatus install() const;

private:
    QString bundledCLIPath_;
    QString bundledSkillPath_;
    QString cliDestinationPath_;
    QString skillDestinationPath_;
};

}  // namespace klipta
