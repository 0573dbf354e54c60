/*
 * Stores all three values before emitting changed(), so a slot reads one consistent state; an
 * identical repeat emits nothing.
 */
#include "agent/AgentServiceState.h"

namespace klipta {

void AgentServiceState::set(Status status, const QString& socketPath, const QString& failure) {
    if (status == status_ && socketPath == socketPath_ && failure == failure_) {
        return;
    }
    status_ = status;
    socketPath_ = socketPath;
    failure_ = failure;
    Q_EMIT changed();
}

}  // namespace klipta
