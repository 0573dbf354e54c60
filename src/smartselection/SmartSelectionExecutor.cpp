#include "smartselection/SmartSelectionExecutor.h"

#include <QThreadPool>

#include "platform/Concurrency.h"

namespace klipta {

QThreadPool& smartSelectionWorkers() {
    // Enough for every family's bound plus the requests that wait for them;
    // idle threads expire.
    static WorkPool* const pool = new WorkPool(QStringLiteral("klipta-smart-selection"), 32);
    return *pool->threadPool();
}

bool SmartSelectionBoundedExecutor::admit(std::function<void()>& task) {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
        waiting_.push_back(std::move(task));
        return false;
    }
    ++running_;
    return true;
}

void SmartSelectionBoundedExecutor::post(std::function<void()> task) {
    if (!admit(task)) {
        return;
    }
    smartSelectionWorkers().start([self = shared_from_this(), task = std::move(task)]() mutable {
        self->runFrom(std::move(task));
    });
}

void SmartSelectionBoundedExecutor::runHere(std::function<void()> task) {
    if (!admit(task)) {
        return;
    }
    task();
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // The slot passes on with the task.
    smartSelectionWorkers().start([self = shared_from_this(), next = std::move(next)]() mutable {
        self->runFrom(std::move(next));
    });
}

void SmartSelectionBoundedExecutor::runFrom(std::function<void()> task) {
    // Keeps this thread while tasks wait, so the bound holds without another
    // round through the pool.
    while (task) {
        task();
        task = nullptr;
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            --running_;
            return;
        }
        task = std::move(waiting_.front());
        waiting_.pop_front();
    }
}

}  // namespace klipta
