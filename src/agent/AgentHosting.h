#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QString>

#include "agent/AgentCaptureService.h"
#include "agent/AgentIPCServer.h"
#include "agent/wire/AgentSocketConfig.h"

// What the application shell needs to host the agent interface: when the
// server may run, where it listens, how requests reach the main thread, and
// one call that builds and starts server and service together.
namespace klipta::agenthosting {

// True when the environment keeps the server off: KLIPTA_DISABLE_AGENT_IPC
// set to exactly "1".
bool isSuppressedByEnvironment(const AgentSocketConfig::Environment& environment);

// The socket path for this process's real user.
std::string socketPathFor(const AgentSocketConfig::Environment& environment);

// Where this process's agent server listens and whether the environment lets
// it run at all, read once from the environment. The server, the settings'
// Labs page and the shell all take it from here.
struct AgentEndpoint {
    std::string socketPath;
    bool suppressed = false;

    static AgentEndpoint fromEnvironment(const AgentSocketConfig::Environment& environment);
    // From the process environment.
    static AgentEndpoint current();
};

// "Klipta Agent IPC server failed to start: <description>" on the process log.
void logStartFailure(const AgentIPCError& error);

// Why the server did not start, for the settings (Chinese): what stands at
// the path, or which call failed and why.
QString startFailureText(const AgentIPCError& error);

// A server handler that carries each request to the main thread and answers
// through `service`, which it holds strongly. A request still queued when the
// application quits is dropped and its connection closed without an answer.
AgentIPCServer::Handler mainThreadHandler(std::shared_ptr<AgentCaptureService> service);

// A running server and the service behind it; destroying it stops the
// server (removing its socket file when it is still the one it bound).
struct RunningAgentServer {
    std::shared_ptr<AgentCaptureService> service;
    std::unique_ptr<AgentIPCServer> server;
};

// Builds the service from `inputs` (its socket path is filled in here) and
// the server, and starts it at `endpoint`. Nothing when the endpoint is
// suppressed, or when the start fails (logged, and kept in `failure` when
// given). Main thread.
std::unique_ptr<RunningAgentServer> startAgentServer(
    AgentServiceInputs inputs, const AgentEndpoint& endpoint,
    std::optional<AgentIPCError>* failure = nullptr);
// The same at the endpoint `environment` names.
std::unique_ptr<RunningAgentServer> startAgentServer(
    AgentServiceInputs inputs, const AgentSocketConfig::Environment& environment);

}  // namespace klipta::agenthosting
