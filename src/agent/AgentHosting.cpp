/*
 * Decides whether and where the agent socket server runs, then builds the capture service and the
 * server in front of it. A suppressed endpoint ends the start before anything is created. Requests
 * arrive on the server's worker threads, hop to the service's thread through a queued call, and
 * are answered through the reply they carry. A start that throws AgentIPCError is logged, handed
 * to the caller on request and turned into a null result.
 */
#include "agent/AgentHosting.h"

#include <cstring>
#include <unistd.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QtGlobal>

namespace klipta::agenthosting {

bool isSuppressedByEnvironment(const AgentSocketConfig::Environment& environment) {
    const auto disable = environment.find("KLIPTA_DISABLE_AGENT_IPC");
    // An unset variable, "0" or "true" all leave the server on.
    return disable != environment.end() && disable->second == "1";
}

std::string socketPathFor(const AgentSocketConfig::Environment& environment) {
    return AgentSocketConfig::defaultSocketPath(environment, ::getuid());
}

AgentEndpoint AgentEndpoint::fromEnvironment(const AgentSocketConfig::Environment& environment) {
    // The path is filled in even when suppressed, so it can still be shown.
    return {socketPathFor(environment), isSuppressedByEnvironment(environment)};
}

AgentEndpoint AgentEndpoint::current() {
    return fromEnvironment(AgentSocketConfig::processEnvironment());
}

void logStartFailure(const AgentIPCError& error) {
    qWarning("Klipta Agent IPC server failed to start: %s", error.what());
}

QString startFailureText(const AgentIPCError& error) {
    // Cases that break out instead of returning fall to the generic sentence at the end, which
    // appends the English description.
    switch (error.kind()) {
        case AgentIPCError::Kind::socketPathTooLong:
            return QStringLiteral(
                       "本地服务未能启动：socket 路径超过 %1 字节。请缩短 KLIPTA_SOCKET。")
                .arg(AgentSocketConfig::kMaxPathBytes);
        case AgentIPCError::Kind::socketPathInUse:
            switch (error.blocker()) {
                case AgentIPCError::Blocker::notASocket:
                    return QStringLiteral(
                        "本地服务未能启动：该路径上已有一个不是 socket "
                        "的文件。请确认它是什么并移走，"
                        "然后关闭再打开此开关。");
                case AgentIPCError::Blocker::otherUsersSocket:
                    return QStringLiteral("本地服务未能启动：该路径上的 socket 属于其他用户。");
                case AgentIPCError::Blocker::listeningServer:
                    return QStringLiteral(
                        "本地服务未能启动：另一个程序（可能是另一个 Klipta）已在该路径监听。");
                case AgentIPCError::Blocker::unprobeable:
                    return QStringLiteral("本地服务未能启动：无法检查该路径上的 socket（%1）。")
                        .arg(QString::fromLocal8Bit(std::strerror(error.errorNumber())));
            }
            break;
        case AgentIPCError::Kind::syscallFailed:
            return QStringLiteral("本地服务未能启动：%1 失败（%2）。")
                .arg(QString::fromStdString(error.operation()),
                     QString::fromLocal8Bit(std::strerror(error.errorNumber())));
        case AgentIPCError::Kind::requestTooLarge:
            break;
    }
    return QStringLiteral("本地服务未能启动：") + QString::fromStdString(error.description());
}

AgentIPCServer::Handler mainThreadHandler(std::shared_ptr<AgentCaptureService> service) {
    return [service](AgentRequest request, AgentIPCServer::Reply reply) {
        // Queued, so the worker's call returns without waiting for the main thread. Stopping the
        // server waits for running handler calls, and a blocking hop would deadlock when the stop
        // comes from the main thread.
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
                                                     const AgentEndpoint& endpoint,
                                                     std::optional<AgentIPCError>* failure) {
    // `failure` stays untouched here, which lets a caller tell suppression from a failed start.
    if (endpoint.suppressed) {
        return nullptr;
    }
    inputs.socketPath = endpoint.socketPath;
    auto running = std::make_unique<RunningAgentServer>();
    // Copied before `inputs` is moved into the service, because the server needs the path too.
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
    // The handler holds a second reference to the service, so the service lives at least as long
    // as the server can call it.
    running->server = std::make_unique<AgentIPCServer>(path, mainThreadHandler(running->service));
    try {
        running->server->start();
    } catch (const AgentIPCError& error) {
        logStartFailure(error);
        if (failure != nullptr) {
            *failure = error;
        }
        // Dropping `running` destroys the server before the service, in reverse order of their
        // declaration.
        return nullptr;
    }
    return running;
}

}  // namespace klipta::agenthosting
