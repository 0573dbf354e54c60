#pragma once

#include <memory>

#include <QStringList>

#include "core/PermissionManager.h"
#include "platform/DesktopLauncher.h"
#include "platform/PermissionProbes.h"
#include "settings/PermissionRequests.h"

namespace klipta::test {

// The two grants, short enough for tables of cases.
inline constexpr auto screen = PermissionKind::screenRecording;
inline constexpr auto assistive = PermissionKind::accessibility;

// A session whose grants the test decides and changes.
struct SessionFacts {
    bool screen = false;
    bool accessibility = false;
    // What asking for assistive technologies leads to.
    bool accessibilityAfterRequest = false;
    int accessibilityRequests = 0;
    // How often the screen was read: every check of the screen grant.
    int screenReads = 0;
};

class FactsProbes final : public PermissionProbes {
public:
    explicit FactsProbes(std::shared_ptr<SessionFacts> facts) : facts_(std::move(facts)) {}
    DisplayServer displayServer() override { return DisplayServer::X11; }
    bool canReadRootWindow() override {
        ++facts_->screenReads;
        return facts_->screen;
    }
    bool hasXTest() override { return true; }
    AtSpiState atSpiState() override {
        return facts_->accessibility ? AtSpiState::enabled : AtSpiState::disabled;
    }
    AtSpiState enableAtSpi() override {
        ++facts_->accessibilityRequests;
        facts_->accessibility = facts_->accessibilityAfterRequest;
        return atSpiState();
    }

private:
    std::shared_ptr<SessionFacts> facts_;
};

// Records what the application starts; the desktop's settings program is
// always there.
class RecordingLauncher final : public DesktopLauncher {
public:
    explicit RecordingLauncher(std::shared_ptr<QList<LaunchCommand>> started)
        : started_(std::move(started)) {}
    QString findExecutable(const QString& name) const override {
        return QStringLiteral("/usr/bin/") + name;
    }
    QStringList currentDesktops() const override { return {QStringLiteral("GNOME")}; }
    bool startDetached(const LaunchCommand& command) override {
        started_->append(command);
        return true;
    }
    void revealInFileManager(const QString&) override {}

private:
    std::shared_ptr<QList<LaunchCommand>> started_;
};

// A permission manager over a fake session: `facts` are the grants the
// session reports, `started` what was launched (settings programs, the
// relaunched application).
struct FakePermissions {
    std::shared_ptr<SessionFacts> facts = std::make_shared<SessionFacts>();
    std::shared_ptr<QList<LaunchCommand>> started = std::make_shared<QList<LaunchCommand>>();
    int terminations = 0;
    std::unique_ptr<PermissionManager> manager;

    FakePermissions(bool screen, bool accessibility, bool runsFromBundle = true) {
        facts->screen = screen;
        facts->accessibility = accessibility;
        PermissionManager::Environment env;
        env.probes = std::make_unique<FactsProbes>(facts);
        env.launcher = std::make_unique<RecordingLauncher>(started);
        env.runsFromBundle = runsFromBundle;
        env.executablePath = QStringLiteral("/opt/klipta/bin/klipta-app");
        env.processId = 4242;
        env.terminate = [this] { ++terminations; };
        manager = std::make_unique<PermissionManager>(std::move(env));
    }

    PermissionManager& operator*() { return *manager; }
    PermissionManager* operator->() { return manager.get(); }

    // How many programs other than the application itself were started:
    // the desktop's settings opened.
    qsizetype settingsOpened() const {
        qsizetype n = 0;
        for (const LaunchCommand& command : *started) {
            n += command.program != QLatin1String("/opt/klipta/bin/klipta-app");
        }
        return n;
    }
    bool relaunched() const {
        for (const LaunchCommand& command : *started) {
            if (command.program == QLatin1String("/opt/klipta/bin/klipta-app")) {
                return true;
            }
        }
        return false;
    }
};

}  // namespace klipta::test
