#include "agent/AgentHosting.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QtGlobal>

#include "core/CapturePreferences.h"
#include "core/PermissionManager.h"

namespace klipta::agenthosting {

bool isSuppressedByEnvironment(const AgentSocketConfig::Environment& environment) {
    const auto disable = environment.find("KLIPTA_DISABLE_AGENT_IPC");
    return disable != environment.end() && disable->second == "1";
}

std::string socketPathFor(const AgentSocketConfig::Environment& environment) {
    return AgentSocketConfig::defaultSocketPath(environment, ::getuid());
}

AgentEndpoint AgentEndpoint::fromEnvironment(const AgentSocketConfig::Environment& environment) {
    return {socketPathFor(environment), isSuppressedByEnvironment(environment)};
}

AgentEndpoint AgentEndpoint::current() {
    return fromEnvironment(AgentSocketConfig::processEnvironment());
}

void logStartFailure(const AgentIPCError& error) {
    qWarning("Klipta Agent IPC server failed to start: %s", error.what());
}

AgentServiceInputs serviceInputs(PermissionManager& permissions,
                                 std::shared_ptr<PermissionProbes> probes,
                                 CapturePreferences& preferences,
                                 std::shared_ptr<ScreenService> screen) {
    AgentServiceInputs inputs;
    inputs.screen = std::move(screen);
    inputs.readPermissions = [probes = std::move(probes)] {
        const PermissionGrants grants = PermissionManager::readGrants(*probes);
        return AgentPermissionState{grants.screenRecording, grants.accessibility};
    };
    inputs.publishPermissions =
        [record = QPointer<PermissionManager>(&permissions)](const AgentPermissionState& state) {
            if (record) {
                record->apply({state.screenRecordingGranted, state.accessibilityGranted});
            }
        };
    inputs.saveDirectory = [settings = QPointer<CapturePreferences>(&preferences)] {
        return settings ? settings->resolvedSaveDirectory() : QString();
    };
    return inputs;
}

AgentIPCServer::Handler mainThreadHandler(std::shared_ptr<AgentCaptureService> service) {
    return [service](AgentRequest request, AgentIPCServer::Reply reply) {
        QMetaObject::invokeMethod(
            service.get(),
            [service, request = std::move(request), reply = std::move(reply)] {
                service->handle(request, reply);
            },
            Qt::QueuedConnection);
    };
}

std::unique_ptr<RunningAgentServer> startAgentServer(
    AgentServiceInputs inputs, const AgentSocketConfig::Environment& environment) {
    return startAgentServer(std::move(inputs), AgentEndpoint::fromEnvironment(environment));
}

std::unique_ptr<RunningAgentServer> startAgentServer(AgentServiceInputs inputs,
                                                     const AgentEndpoint& endpoint) {
    if (endpoint.suppressed) {
        return nullptr;
    }
    inputs.socketPath = endpoint.socketPath;
    auto running = std::make_unique<RunningAgentServer>();
    const std::string path = inputs.socketPath;
    // Connection threads may drop the last reference; the QObject must die on
    // its own thread.
    running->service = std::shared_ptr<AgentCaptureService>(
        new AgentCaptureService(std::move(inputs)), [](AgentCaptureService* service) {
            if (QThread::currentThread() == service->thread()) {
                delete service;
            } else {
                service->deleteLater();
            }
        });
    running->server = std::make_unique<AgentIPCServer>(path, mainThreadHandler(running->service));
    try {
        running->server->start();
    } catch (const AgentIPCError& error) {
        logStartFailure(error);
        return nullptr;
    }
    return running;
}

}  // namespace klipta::agenthosting
