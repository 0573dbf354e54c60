#pragma once

#include <QObject>
#include <QString>

namespace klipta {

// Whether the agent socket server listens, and if not why, as the
// application shell knows it: the settings show this rather than the switch
// alone, which says only what the user asked for. Main thread.
class AgentServiceState : public QObject {
    Q_OBJECT

public:
    enum class Status {
        // Not started (the switch is off, or the server is not up yet).
        stopped,
        listening,
        // KLIPTA_DISABLE_AGENT_IPC=1 keeps the server from starting.
        keptOffByEnvironment,
        // Starting failed; failure() says why.
        failed,
    };

    using QObject::QObject;

    Status status() const { return status_; }
    // Where the server listens, or was to listen; empty while stopped.
    const QString& socketPath() const { return socketPath_; }
    // Why the start failed, for a person (Chinese); empty unless failed.
    const QString& failure() const { return failure_; }

    // Announces every change.
    void set(Status status, const QString& socketPath = {}, const QString& failure = {});

Q_SIGNALS:
    void changed();

private:
    Status status_ = Status::stopped;
    QString socketPath_;
    QString failure_;
};

}  // namespace klipta
