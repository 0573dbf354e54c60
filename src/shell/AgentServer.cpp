#include "shell/AgentServer.h"

#include <QPointer>

namespace klipta {

AgentServer::AgentServer(AgentServiceInputs inputs, agenthosting::AgentEndpoint endpoint,
                         QObject* parent)
    : AgentServerHost(parent), inputs_(std::move(inputs)), endpoint_(std::move(endpoint)) {
    // The service may outlive this object while connections still hold it.
    inputs_.onDidCapture = [self = QPointer<AgentServer>(this)](const QString& path) {
        if (self) {
            Q_EMIT self->captured(path);
        }
    };
    inputs_.onCaptureEnded = [self = QPointer<AgentServer>(this)] {
        if (self) {
            Q_EMIT self->captureEnded();
        }
    };
}

AgentServer::~AgentServer() {
    stop();
}

bool AgentServer::start() {
    if (!running_) {
        running_ = agenthosting::startAgentServer(inputs_, endpoint_);
    }
    return running_ != nullptr;
}

void AgentServer::stop() {
    if (running_) {
        running_->server->stop();
        running_.reset();
    }
}

}  // namespace klipta
