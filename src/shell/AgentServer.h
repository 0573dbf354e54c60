#pragma once

#include <memory>
#include <vector>

#include "agent/AgentHosting.h"
#include "agent/AgentServiceState.h"
#include "shell/AppCoordinator.h"

namespace klipta {

// The agent socket server over the application's objects: it listens at its
// endpoint between start() and stop(), answers on the main thread, and
// reports each file an agent capture wrote. An endpoint the environment
// switched off never starts.
class AgentServer final : public AgentServerHost {
    Q_OBJECT

public:
    // `inputs` gets its socket path from `endpoint`; the service's reports
    // are this object's captured() and captureEnded(). `state` (may be null, must outlive this
    // object) is told whether the server listens, and why not.
    AgentServer(AgentServiceInputs inputs, agenthosting::AgentEndpoint endpoint,
                AgentServiceState* state = nullptr, QObject* parent = nullptr);
    ~AgentServer() override;

    bool start() override;
    void stop() override;

private:
    AgentServiceInputs inputs_;
    const agenthosting::AgentEndpoint endpoint_;
    AgentServiceState* state_;
    std::unique_ptr<agenthosting::RunningAgentServer> running_;
    // Stopped servers that still answer what they admitted before the stop;
    // kept until they are done, or until this object goes.
    std::vector<std::unique_ptr<agenthosting::RunningAgentServer>> stopped_;
};

}  // namespace klipta
