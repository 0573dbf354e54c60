/*
 * Limits how many tasks run at once by counting slots under a mutex and queueing the overflow. A
 * finishing task hands its slot straight to the longest waiting one, so the count drops only when
 * the queue is empty.
 */
#include "smartselection/core/Executor.h"

#include "platform/Concurrency.h"

namespace klipta::smartselection {

WorkPool& smartSelectionWorkers() {
    return pools::calls();
}

bool BoundedExecutor::admit(std::function<void()>& task) {
    std::lock_guard lock(mutex_);
    if (running_ >= limit_) {
        // The task is moved away here, so the caller must not use it after false.
        waiting_.push_back(std::move(task));
        return false;
    }
    ++running_;
    return true;
}

std::function<void()> BoundedExecutor::nextOrRelease() {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) {
        --running_;
        return {};
    }
    std::function<void()> next = std::move(waiting_.front());
    waiting_.pop_front();
    return next;
}

void BoundedExecutor::startOnWorker(std::function<void()> task) {
    // The captured shared pointer keeps the executor alive until its tasks finish, so it must be
    // owned by a std::shared_ptr.
    smartSelectionWorkers().start([self = shared_from_this(), task = std::move(task)]() mutable {
        self->runFrom(std::move(task));
    });
}

void BoundedExecutor::post(std::function<void()> task) {
    if (admit(task)) {
        startOnWorker(std::move(task));
    }
}

void BoundedExecutor::runHere(std::function<void()> task) {
    if (!admit(task)) {
        return;
    }
    task();
    // The slot passes on with the next waiting task.
    if (std::function<void()> next = nextOrRelease()) {
        startOnWorker(std::move(next));
    }
}

void BoundedExecutor::runFrom(std::function<void()> task) {
    // Keeps this thread while tasks wait, so the bound holds without another
    // round through the pool.
    while (task) {
        task();
        task = nextOrRelease();
    }
}

}  // namespace klipta::smartselection
