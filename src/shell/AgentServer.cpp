/*
 * Runs the agent server in start/stop cycles and reports each outcome to the shared state object.
 * start() builds a fresh server from the stored inputs and endpoint; stop() takes it out of
 * service but keeps it in the stopped list. Both calls first sweep that list, so a server leaves
 * it once its last connections are done.
 */
#include "shell/AgentServer.h"

namespace klipta {

AgentServer::AgentServer(AgentServiceInputs inputs, agenthosting::AgentEndpoint endpoint,
                         AgentServiceState* state, QObject* parent)
    : AgentServerHost(parent),
      inputs_(std::move(inputs)),
      endpoint_(std::move(endpoint)),
      state_(state) {
}

AgentServer::~AgentServer() {
    stop();
}

bool AgentServer::start() {
    // A second start() keeps the running server and reports nothing to the state again.
    if (running_) {
        return true;
    }
    std::erase_if(stopped_, [](const auto& stopped) {
        return !stopped->server->isServingStoppedConnections();
    });
    std::optional<AgentIPCError> failure;
    running_ = agenthosting::startAgentServer(inputs_, endpoint_, &failure);
    if (running_) {
        // The service may outlive this object while connections still hold
        // it: its reports end with this object.
        AgentCaptureService* service = running_->service.get();
        connect(service, &AgentCaptureService::captured, this, &AgentServerHost::captured);
        connect(service, &AgentCaptureService::captureEnded, this, &AgentServerHost::captureEnded);
    }
    if (state_ != nullptr) {
        const QString path = QString::fromStdString(endpoint_.socketPath);
        if (running_) {
            state_->set(AgentServiceState::Status::listening, path);
        } else if (endpoint_.suppressed) {
            state_->set(AgentServiceState::Status::keptOffByEnvironment, path);
        } else {
            state_->set(AgentServiceState::Status::failed, path,
                        failure ? agenthosting::startFailureText(*failure) : QString());
        }
    }
    return running_ != nullptr;
}

void AgentServer::stop() {
    std::erase_if(stopped_, [](const auto& stopped) {
        return !stopped->server->isServingStoppedConnections();
    });
    if (running_) {
        running_->server->stop();
        // Pushed after the sweep above, so even a server with no connections left stays until the
        // next start() or stop().
        stopped_.push_back(std::move(running_));
    }
    if (state_ != nullptr) {
        state_->set(AgentServiceState::Status::stopped);
    }
}

}  // namespace klipta
