#pragma once

#include <QString>

#include "agent/AgentHosting.h"
#include "core/PermissionManager.h"
#include "platform/PermissionProbes.h"

namespace klipta::bench {

// The grants as the session's probes read them, and a fixed save folder: what
// the application tells the agent service, without the application.
class SessionForAgents final : public AgentApplication {
public:
    explicit SessionForAgents(QString saveFolder) : saveFolder_(std::move(saveFolder)) {}
    AgentPermissionState readPermissions() override {
        const PermissionGrants grants = PermissionManager::readGrants(probes_);
        return AgentPermissionState{grants.screenRecording, grants.accessibility};
    }
    void publishPermissions(const AgentPermissionState&) override {}
    QString saveDirectory() const override { return saveFolder_; }
    bool isInteractiveCaptureBusy() const override { return false; }

private:
    SystemPermissionProbes probes_;
    const QString saveFolder_;
};

}  // namespace klipta::bench
